#pragma once
// The window's timer: ticks on the window thread every Interval ms while it
// runs. Unlike a bare QTimer, interval 0 means running but never ticking (a
// QTimer with interval 0 would fire continuously), and stopping then starting
// again always restarts the countdown from the full interval. Ticks come at
// the interval's end as closely as the system allows (console/deadline_waker.h):
// the cyclic interval is a least gap, and every late tick stretches a cycle.

#include <QObject>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "console/deadline_waker.h"

namespace console {

class WindowTimer : public QObject {
  Q_OBJECT

 public:
  explicit WindowTimer(QObject* parent = nullptr, const DeadlineWakerFactory& wakers = {});

  [[nodiscard]] bool Enabled() const { return enabled_; }
  // Starting a running timer, or stopping a stopped one, changes nothing.
  void SetEnabled(bool enabled);
  void Start() { SetEnabled(true); }
  void Stop() { SetEnabled(false); }
  // Stops and starts a running timer, so its next tick comes one full
  // interval from now; a stopped timer stays stopped.
  void RestartIfRunning();

  [[nodiscard]] std::uint32_t Interval() const { return interval_; }
  // A different interval on a running timer restarts its countdown.
  void SetInterval(std::uint32_t ms);

  // Milliseconds until the next tick; -1 when none will come (stopped, or
  // interval 0).
  [[nodiscard]] int RemainingMs() const;

  // Runs on every tick.
  std::function<void()> OnTimer;

 private:
  void Arm();
  void Wake();

  std::unique_ptr<DeadlineWaker> waker_;
  DeadlineWaker::Clock::time_point deadline_;
  bool enabled_ = false;
  std::uint32_t interval_ = 1000;
};

}  // namespace console
