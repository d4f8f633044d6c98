#pragma once
// The serial component's hand-over to the window thread on Qt: each posted
// piece of work becomes a queued call on the event loop of `context`'s
// thread, run in the order posted. Work still queued when `context` is
// destroyed is dropped with it.

#include <QObject>

#include "core/window_queue.h"

namespace console {

class QtWindowQueue : public core::WindowThreadQueue {
 public:
  explicit QtWindowQueue(QObject* context) : context_(context) {}
  // Any thread.
  void Post(std::function<void()> work) override;

 private:
  QObject* context_;
};

}  // namespace console
