#pragma once
// Deadline wakers on a VirtualClock, for the loops that drive a test on
// virtual time (VirtualTimeQueue for a headless session, the window's
// VirtualWindowTime): each waker fires when its loop calls FireDue at or
// after its deadline, the earliest first, and NextDeadline tells the loop
// how far the clock may move before one is due. Driver's thread only.

#include <algorithm>
#include <memory>
#include <vector>

#include "core/deadline_waker.h"
#include "tests/support/virtual_clock.h"

namespace kline_test {

class VirtualWakers {
 public:
  explicit VirtualWakers(VirtualClock& clock) : clock_(clock) {}
  VirtualWakers(const VirtualWakers&) = delete;
  VirtualWakers& operator=(const VirtualWakers&) = delete;

  // A waker on this set; it must go before the set.
  [[nodiscard]] std::unique_ptr<core::DeadlineWaker> Make() { return std::make_unique<Waker>(*this); }

  // The earliest deadline armed; sim::Time::max() when none is.
  [[nodiscard]] sim::Time NextDeadline() const {
    sim::Time next = sim::Time::max();
    for (const Waker* w : wakers_) next = std::min(next, w->deadline_);
    return next;
  }

  // Fires every waker due now, the earliest first; what one runs may arm,
  // cancel or remove any.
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

 private:
  class Waker final : public core::DeadlineWaker {
   public:
    explicit Waker(VirtualWakers& set) : set_(set) { set_.wakers_.push_back(this); }
    ~Waker() override { std::erase(set_.wakers_, this); }
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;

    void WakeAt(Clock::time_point deadline) override { deadline_ = deadline; }
    void Cancel() override { deadline_ = sim::Time::max(); }
    [[nodiscard]] Clock::time_point Now() const override { return set_.clock_.Now(); }

    sim::Time deadline_ = sim::Time::max();

   private:
    VirtualWakers& set_;
  };

  VirtualClock& clock_;
  std::vector<Waker*> wakers_;
};

}  // namespace kline_test
