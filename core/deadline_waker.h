#pragma once
// Wakes the thread that owns it once at a deadline, as close to it as the
// system allows, and never before it. The cycle timer and the wake-up
// analysis' delay stand on it. Implementations belong to whatever runs the
// thread's loop: the window has a Qt timer and, on Linux, a timerfd in its
// event loop's poll set (console/deadline_waker.h); tests on virtual time have
// their own. Nothing spins: the thread sleeps in its loop until then.

#include <chrono>
#include <functional>
#include <memory>

namespace core {

class DeadlineWaker {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~DeadlineWaker() = default;
  // Replaces any deadline set before.
  virtual void WakeAt(Clock::time_point deadline) = 0;
  virtual void Cancel() = 0;
  // The time the deadlines are on: the steady clock, unless a test runs the
  // loop on a clock of its own.
  [[nodiscard]] virtual Clock::time_point Now() const { return Clock::now(); }
  // Runs on the owning thread, at or after the deadline.
  std::function<void()> OnWake;
};

// Makes a waker for the thread that calls it.
using DeadlineWakerFactory = std::function<std::unique_ptr<DeadlineWaker>()>;

}  // namespace core
