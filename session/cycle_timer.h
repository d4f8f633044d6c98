#pragma once
// The cycle timer of polling: ticks every Interval ms while it runs, on the
// thread that owns its waker. Interval 0 means running but never ticking, and
// stopping then starting again always restarts the countdown from the full
// interval. Ticks come at the interval's end as closely as the waker allows
// (core/deadline_waker.h): the cyclic interval is a least gap, and every late
// tick stretches a cycle.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include <optional>

#include "core/clock.h"
#include "core/deadline_waker.h"

namespace session {

class CycleTimer {
 public:
  explicit CycleTimer(std::unique_ptr<core::DeadlineWaker> waker);
  CycleTimer(const CycleTimer&) = delete;
  CycleTimer& operator=(const CycleTimer&) = delete;

  [[nodiscard]] bool Enabled() const { return enabled_; }
  // Starting a running timer, or stopping a stopped one, changes nothing.
  void SetEnabled(bool enabled);
  void Start() { SetEnabled(true); }
  void Stop() { SetEnabled(false); }
  // Stops and starts a running timer, so its next tick comes one full
  // interval from now; a stopped timer stays stopped.
  void RestartIfRunning();
  // The same from `since`, the moment the line showed the activity (a
  // chunk's arrival stamp), so that the time the thread took to get to it
  // does not lengthen the gap; a tick already due comes at once. A `since`
  // later than now, or long before it (another clock's), counts as now.
  void RestartIfRunning(core::Time since);

  [[nodiscard]] std::uint32_t Interval() const { return interval_; }
  // A different interval on a running timer restarts its countdown.
  void SetInterval(std::uint32_t ms);

  // Milliseconds until the next tick; -1 when none will come (stopped, or
  // interval 0).
  [[nodiscard]] int RemainingMs() const;

  // Runs on every tick.
  std::function<void()> OnTimer;

 private:
  void Arm(std::optional<core::Time> since = std::nullopt);
  void Wake();

  std::unique_ptr<core::DeadlineWaker> waker_;
  core::DeadlineWaker::Clock::time_point deadline_;
  bool enabled_ = false;
  std::uint32_t interval_ = 1000;
};

}  // namespace session
