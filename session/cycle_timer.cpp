#include "session/cycle_timer.h"

#include <algorithm>
#include <limits>

namespace session {

CycleTimer::CycleTimer(std::unique_ptr<core::DeadlineWaker> waker) : waker_(std::move(waker)) {
  waker_->OnWake = [this] { Wake(); };
}

void CycleTimer::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  Arm();
}

void CycleTimer::RestartIfRunning() {
  if (!enabled_) return;
  SetEnabled(false);
  SetEnabled(true);
}

void CycleTimer::RestartIfRunning(core::Time since) {
  if (!enabled_) return;
  Arm(since);
}

void CycleTimer::SetInterval(std::uint32_t ms) {
  if (ms == interval_) return;
  interval_ = ms;
  Arm();
}

void CycleTimer::Arm(std::optional<core::Time> since) {
  waker_->Cancel();
  if (!enabled_ || interval_ == 0) return;
  const core::Time now = waker_->Now();
  // Ten seconds cover a window thread held up by a wake-up pattern.
  core::Time from = now;
  if (since && *since <= now && now - *since <= std::chrono::seconds(10)) from = *since;
  deadline_ = from + std::chrono::milliseconds(interval_);
  waker_->WakeAt(deadline_);
}

void CycleTimer::Wake() {
  if (!enabled_ || interval_ == 0) return;
  // The next tick one full interval after this one, unless the handler
  // stops or restarts the timer: a late tick never makes a short gap.
  deadline_ = waker_->Now() + std::chrono::milliseconds(interval_);
  waker_->WakeAt(deadline_);
  if (OnTimer) OnTimer();
}

int CycleTimer::RemainingMs() const {
  if (!enabled_ || interval_ == 0) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - waker_->Now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, std::numeric_limits<int>::max()));
}

}  // namespace session
