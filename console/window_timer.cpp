#include "console/window_timer.h"

namespace console {

WindowTimer::WindowTimer(QObject* parent, const DeadlineWakerFactory& wakers)
    : QObject(parent),
      own_(std::make_unique<session::CycleTimer>(wakers ? wakers(this) : MakeDeadlineWaker(this))),
      timer_(*own_) {
  timer_.OnTimer = [this] {
    if (OnTimer) OnTimer();
  };
}

WindowTimer::WindowTimer(session::CycleTimer& timer, QObject* parent) : QObject(parent), timer_(timer) {
  timer_.OnTimer = [this] {
    if (OnTimer) OnTimer();
  };
}

// A face goes before the timer it shows: its ticks then run nothing.
WindowTimer::~WindowTimer() {
  if (!own_) timer_.OnTimer = nullptr;
}

}  // namespace console
