#pragma once
// The one hand-over from the serial component's threads to the window thread.
// Post() may be called from any thread; the work runs later on the window
// thread, in the order posted, when that thread handles its messages (its
// event loop, or a handler that pumps messages while it waits).

#include <functional>

namespace core {

class WindowThreadQueue {
 public:
  virtual ~WindowThreadQueue() = default;
  virtual void Post(std::function<void()> work) = 0;
};

}  // namespace core
