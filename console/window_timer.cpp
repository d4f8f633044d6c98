#include "console/window_timer.h"

#include <algorithm>
#include <limits>

namespace console {

WindowTimer::WindowTimer(QObject* parent, const DeadlineWakerFactory& wakers)
    : QObject(parent), waker_(wakers ? wakers(this) : MakeDeadlineWaker(this)) {
  waker_->OnWake = [this] { Wake(); };
}

void WindowTimer::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  Arm();
}

void WindowTimer::RestartIfRunning() {
  if (!enabled_) return;
  SetEnabled(false);
  SetEnabled(true);
}

void WindowTimer::SetInterval(std::uint32_t ms) {
  if (ms == interval_) return;
  interval_ = ms;
  Arm();
}

void WindowTimer::Arm() {
  waker_->Cancel();
  if (!enabled_ || interval_ == 0) return;
  deadline_ = waker_->Now() + std::chrono::milliseconds(interval_);
  waker_->WakeAt(deadline_);
}

void WindowTimer::Wake() {
  if (!enabled_ || interval_ == 0) return;
  // The next tick one full interval after this one, unless the handler
  // stops or restarts the timer: a late tick never makes a short gap.
  deadline_ = waker_->Now() + std::chrono::milliseconds(interval_);
  waker_->WakeAt(deadline_);
  if (OnTimer) OnTimer();
}

int WindowTimer::RemainingMs() const {
  if (!enabled_ || interval_ == 0) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - waker_->Now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, std::numeric_limits<int>::max()));
}

}  // namespace console
