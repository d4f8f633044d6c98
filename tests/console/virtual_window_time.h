#pragma once
// The window's own time on a kline_test::VirtualClock: the cycle timer's
// wakers fire when the virtual clock reaches their deadline, and the pump
// below lets the time pass while it handles the window's messages. The
// test's thread drives the clock (a VirtualPlatform or a Driver must live).
//
// A waker fires only in this pump, not in a message loop that a handler runs
// itself: on virtual time the window's own waits move the clock and the
// ticks they pass come when the pump runs next, as a late tick would.

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "console/deadline_waker.h"
#include "tests/support/virtual_clock.h"

namespace console::testing {

class VirtualWindowTime {
 public:
  explicit VirtualWindowTime(kline_test::VirtualClock& clock) : clock_(clock) {}
  VirtualWindowTime(const VirtualWindowTime&) = delete;
  VirtualWindowTime& operator=(const VirtualWindowTime&) = delete;

  // For WindowServices::deadline_wakers. The wakers must go before this.
  [[nodiscard]] DeadlineWakerFactory Wakers() {
    return [this](QObject*) { return std::make_unique<Waker>(*this); };
  }

  // Handles the window's messages and fires the wakers due as virtual time
  // passes, in steps of at most 1 ms and exactly at each waker's deadline,
  // until `done()` or until `timeout` has passed; returns done().
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const sim::Time end = clock_.Now() + timeout;
    for (;;) {
      FireDue();
      QCoreApplication::processEvents();
      if (done()) return true;
      const sim::Time now = clock_.Now();
      if (now >= end) return false;
      clock_.SleepUntil(std::min({now + std::chrono::milliseconds(1), end, NextDeadline()}));
    }
  }
  void RunFor(std::chrono::milliseconds how_long) {
    (void)RunUntil([] { return false; }, how_long);
  }

 private:
  class Waker final : public DeadlineWaker {
   public:
    explicit Waker(VirtualWindowTime& time) : time_(time) { time_.wakers_.push_back(this); }
    ~Waker() override { std::erase(time_.wakers_, this); }
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;

    void WakeAt(Clock::time_point deadline) override { deadline_ = deadline; }
    void Cancel() override { deadline_ = sim::Time::max(); }
    [[nodiscard]] Clock::time_point Now() const override { return time_.clock_.Now(); }

    sim::Time deadline_ = sim::Time::max();

   private:
    VirtualWindowTime& time_;
  };

  [[nodiscard]] sim::Time NextDeadline() const {
    sim::Time next = sim::Time::max();
    for (const Waker* w : wakers_) next = std::min(next, w->deadline_);
    return next;
  }

  // The earliest due waker first; a handler may arm, cancel or remove any.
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

  kline_test::VirtualClock& clock_;
  std::vector<Waker*> wakers_;
};

}  // namespace console::testing
