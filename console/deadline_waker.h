#pragma once
// Wakes the window thread once at a deadline, as close to it as the system
// allows, and never before it. A Qt timer waits in whole milliseconds,
// rounded up, so it comes up to a millisecond late; on Linux a timerfd in
// the event loop's poll set wakes within tens of microseconds. Either way
// nothing spins: the thread sleeps in its event loop until then.

#include <QObject>
#include <chrono>
#include <functional>
#include <memory>

namespace console {

class DeadlineWaker {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~DeadlineWaker() = default;
  // Replaces any deadline set before.
  virtual void WakeAt(Clock::time_point deadline) = 0;
  virtual void Cancel() = 0;
  // The time the deadlines are on: the steady clock, unless a test runs the
  // window on a clock of its own.
  [[nodiscard]] virtual Clock::time_point Now() const { return Clock::now(); }
  // Runs on the window thread, at or after the deadline.
  std::function<void()> OnWake;
};

// Makes a window timer's waker; `parent` owns its Qt objects. An empty one
// stands for MakeDeadlineWaker.
using DeadlineWakerFactory = std::function<std::unique_ptr<DeadlineWaker>(QObject* parent)>;

// The most precise waker the system has; `parent` owns its Qt objects.
[[nodiscard]] std::unique_ptr<DeadlineWaker> MakeDeadlineWaker(QObject* parent);
// A Qt precise timer: works everywhere, up to a millisecond late.
[[nodiscard]] std::unique_ptr<DeadlineWaker> MakeQtDeadlineWaker(QObject* parent);

}  // namespace console
