#pragma once
// The simulator's time base: the tester's monotonic time points
// (core/clock.h), millisecond helpers, and the clock seam the simulated line
// reads and waits on.
//
// The program runs the line on the steady clock (SteadyLineClock). Tests give
// the line a virtual clock instead (tests/support/virtual_clock.h), on which
// a 200 ms bit time passes in microseconds, exactly and the same every time.

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/clock.h"

namespace sim {

using Clock = std::chrono::steady_clock;
using Time = core::Time;
using Duration = core::Duration;

[[nodiscard]] Duration Ms(double ms);
[[nodiscard]] double ToMs(Duration d);

// What the simulated line needs of a clock: the tester's monotonic clock,
// and waits on it. The line calls every member with its own mutex held (the
// one `lock` holds in WaitUntil), and waits only through WaitUntil, so a
// clock that is not the steady one sees every wait.
class LineClock : public core::MonotonicClock {
 public:
  // Releases `lock` and waits until NotifyAll(cv) or until `deadline`
  // (Time::max(): none); holds `lock` again on return. May return early:
  // the caller checks its condition again.
  virtual void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Time deadline) = 0;
  // Wakes every thread waiting on `cv`.
  virtual void NotifyAll(std::condition_variable& cv) = 0;

  // For a clock that holds its time while threads working the line are
  // busy; the steady clock ignores them.
  // A thread is on its way to the line (the reader of a device just opened,
  // the writer with a queued write): the time holds until Forget.
  virtual void Expect() {}
  // `count` expected threads have come (having joined first) or will not
  // come after all (a close, a cancel).
  virtual void Forget(int /*count*/) {}
  // The calling thread works the line from now on, until Leave or until the
  // thread ends.
  virtual void Join() {}
  // The calling thread has left the line (it now waits elsewhere).
  virtual void Leave() {}
};

// The steady clock, waiting with the condition variable's own timed wait.
[[nodiscard]] LineClock& SteadyLineClock();

}  // namespace sim
