#pragma once
// The window thread's deadline wakers (core/deadline_waker.h). A Qt timer
// waits in whole milliseconds, rounded up, so it comes up to a millisecond
// late; on Linux a timerfd in the event loop's poll set wakes within tens of
// microseconds.

#include <QObject>
#include <functional>
#include <memory>

#include "core/deadline_waker.h"

namespace console {

using DeadlineWaker = core::DeadlineWaker;

// Makes a window timer's waker; `parent` owns its Qt objects. An empty one
// stands for MakeDeadlineWaker.
using DeadlineWakerFactory = std::function<std::unique_ptr<DeadlineWaker>(QObject* parent)>;

// The most precise waker the system has; `parent` owns its Qt objects.
[[nodiscard]] std::unique_ptr<DeadlineWaker> MakeDeadlineWaker(QObject* parent);
// A Qt precise timer: works everywhere, up to a millisecond late.
[[nodiscard]] std::unique_ptr<DeadlineWaker> MakeQtDeadlineWaker(QObject* parent);

}  // namespace console
