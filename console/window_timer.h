#pragma once
// The window's timer Timer1: a QObject (so it has its designer name and a
// place among the window's objects) over a session::CycleTimer, which does
// the timing (session/cycle_timer.h). The window's Timer1 is the session's
// polling timer; a WindowTimer made on its own has a cycle timer of its own.

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>

#include "console/deadline_waker.h"
#include "session/cycle_timer.h"

namespace console {

class WindowTimer : public QObject {
  Q_OBJECT

 public:
  // A timer of its own, on a waker from `wakers` (empty: the system's most
  // precise one).
  explicit WindowTimer(QObject* parent = nullptr, const DeadlineWakerFactory& wakers = {});
  // The face of `timer`, which must outlive it. Its ticks run OnTimer.
  WindowTimer(session::CycleTimer& timer, QObject* parent);
  ~WindowTimer() override;
  WindowTimer(const WindowTimer&) = delete;
  WindowTimer& operator=(const WindowTimer&) = delete;

  [[nodiscard]] bool Enabled() const { return timer_.Enabled(); }
  // Starting a running timer, or stopping a stopped one, changes nothing.
  void SetEnabled(bool enabled) { timer_.SetEnabled(enabled); }
  void Start() { timer_.Start(); }
  void Stop() { timer_.Stop(); }
  // Stops and starts a running timer, so its next tick comes one full
  // interval from now; a stopped timer stays stopped.
  void RestartIfRunning() { timer_.RestartIfRunning(); }

  [[nodiscard]] std::uint32_t Interval() const { return timer_.Interval(); }
  // A different interval on a running timer restarts its countdown.
  void SetInterval(std::uint32_t ms) { timer_.SetInterval(ms); }

  // Milliseconds until the next tick; -1 when none will come (stopped, or
  // interval 0).
  [[nodiscard]] int RemainingMs() const { return timer_.RemainingMs(); }

  // Runs on every tick.
  std::function<void()> OnTimer;

 private:
  std::unique_ptr<session::CycleTimer> own_;
  session::CycleTimer& timer_;
};

}  // namespace console
