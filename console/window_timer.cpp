#include "console/window_timer.h"

#include <limits>

namespace console {

WindowTimer::WindowTimer(QObject* parent) : QObject(parent) {
  // Coarse timers may fire up to 5 % early or late; the cyclic interval is a
  // least gap, so ask for the precise kind.
  timer_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] {
    if (enabled_ && OnTimer) OnTimer();
  });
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
  timer_.stop();
  if (!enabled_ || interval_ == 0) return;
  // QTimer takes an int; beyond that the tick would never come in practice.
  const auto ms = interval_ > static_cast<std::uint32_t>(std::numeric_limits<int>::max())
                      ? std::numeric_limits<int>::max()
                      : static_cast<int>(interval_);
  timer_.start(ms);
}

}  // namespace console
