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
#include "tests/support/virtual_wakers.h"

namespace console::testing {

class VirtualWindowTime {
 public:
  explicit VirtualWindowTime(kline_test::VirtualClock& clock) : clock_(clock) {}
  VirtualWindowTime(const VirtualWindowTime&) = delete;
  VirtualWindowTime& operator=(const VirtualWindowTime&) = delete;

  // For WindowServices::deadline_wakers. The wakers must go before this.
  [[nodiscard]] DeadlineWakerFactory Wakers() {
    return [this](QObject*) { return wakers_.Make(); };
  }

  // Handles the window's messages and fires the wakers due as virtual time
  // passes, in steps of at most 1 ms and exactly at each waker's deadline,
  // until `done()` or until `timeout` has passed; returns done().
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const sim::Time end = clock_.Now() + timeout;
    for (;;) {
      wakers_.FireDue();
      QCoreApplication::processEvents();
      if (done()) return true;
      const sim::Time now = clock_.Now();
      if (now >= end) return false;
      clock_.SleepUntil(std::min({now + std::chrono::milliseconds(1), end, wakers_.NextDeadline()}));
    }
  }
  void RunFor(std::chrono::milliseconds how_long) {
    (void)RunUntil([] { return false; }, how_long);
  }

 private:
  kline_test::VirtualClock& clock_;
  kline_test::VirtualWakers wakers_{clock_};
};

}  // namespace console::testing
