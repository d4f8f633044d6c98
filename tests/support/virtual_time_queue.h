#pragma once
// The window thread's queue for a headless session on virtual time: work
// posted by the serial component's threads wakes the driver, so RunUntil
// returns at the virtual time the awaited chunk or report came, exactly. Its
// wakers (Wakers(), for a session's cycle timer and analysis delay) fire in
// RunUntil at their exact deadlines, not in RunPending: a message pump that
// a wait runs itself passes them over, as a late tick would come.

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "core/deadline_waker.h"
#include "core/window_queue.h"
#include "tests/support/virtual_clock.h"

namespace kline_test {

class VirtualTimeQueue final : public core::WindowThreadQueue {
 public:
  explicit VirtualTimeQueue(VirtualClock& clock) : clock_(clock) {}
  VirtualTimeQueue(const VirtualTimeQueue&) = delete;
  VirtualTimeQueue& operator=(const VirtualTimeQueue&) = delete;

  void Post(std::function<void()> work) override {
    queue_.Post(std::move(work));
    clock_.WakeDriver();
  }

  // Wakers on this queue's virtual time. They must go before the queue.
  [[nodiscard]] core::DeadlineWakerFactory Wakers() {
    return [this] { return std::make_unique<Waker>(*this); };
  }

  // Driver only. Runs everything posted so far, once the line's threads have
  // done what is due now.
  std::size_t RunPending() {
    clock_.Settle();
    return queue_.RunPending();
  }

  // Runs posted work and fires the wakers due as virtual time passes until
  // `done()` or until `timeout` of virtual time has passed; returns done().
  bool RunUntil(const std::function<bool()>& done, sim::Duration timeout) {
    const sim::Time deadline = clock_.Now() + timeout;
    for (;;) {
      FireDue();
      RunPending();
      if (done()) return true;
      if (clock_.Now() >= deadline) return false;
      if (queue_.PendingCount() == 0) clock_.SleepUntilWoken(std::min(deadline, NextDeadline()));
    }
  }

  // Lets `d` of virtual time pass, running what is posted meanwhile.
  void RunFor(sim::Duration d) {
    (void)RunUntil([] { return false; }, d);
  }

 private:
  class Waker final : public core::DeadlineWaker {
   public:
    explicit Waker(VirtualTimeQueue& queue) : queue_(queue) { queue_.wakers_.push_back(this); }
    ~Waker() override { std::erase(queue_.wakers_, this); }
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;

    void WakeAt(Clock::time_point deadline) override { deadline_ = deadline; }
    void Cancel() override { deadline_ = sim::Time::max(); }
    [[nodiscard]] Clock::time_point Now() const override { return queue_.clock_.Now(); }

    sim::Time deadline_ = sim::Time::max();

   private:
    VirtualTimeQueue& queue_;
  };

  [[nodiscard]] sim::Time NextDeadline() const {
    sim::Time next = sim::Time::max();
    for (const Waker* w : wakers_) next = std::min(next, w->deadline_);
    return next;
  }

  // The earliest due waker first; what it runs may arm, cancel or remove any.
  void FireDue() {
    for (;;) {
      const sim::Time now = clock_.Now();
      auto due = std::min_element(wakers_.begin(), wakers_.end(),
                                  [](const Waker* a, const Waker* b) { return a->deadline_ < b->deadline_; });
      if (due == wakers_.end() || (*due)->deadline_ > now) return;
      Waker& w = **due;
      w.deadline_ = sim::Time::max();
      if (w.OnWake) w.OnWake();
    }
  }

  VirtualClock& clock_;
  core::PlainWindowQueue queue_;
  std::vector<Waker*> wakers_;
};

}  // namespace kline_test
