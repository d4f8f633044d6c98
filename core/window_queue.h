#pragma once
// The one hand-over from the serial component's threads to the window thread.
// Post() may be called from any thread; the work runs later on the window
// thread, in the order posted, when that thread handles its messages (its
// event loop, or a handler that pumps messages while it waits).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace core {

class WindowThreadQueue {
 public:
  virtual ~WindowThreadQueue() = default;
  virtual void Post(std::function<void()> work) = 0;
};

// A plain queue for tests and headless tools: the owner drains it by hand on
// the thread that plays the window thread.
class PlainWindowQueue : public WindowThreadQueue {
 public:
  void Post(std::function<void()> work) override;

  // Runs everything posted so far (and what that posts meanwhile is left for
  // the next call). Returns how many items ran.
  std::size_t RunPending();

  // Runs posted work as it arrives until `done()` is true or `timeout`
  // passes; returns done(). Blocks on a condition variable, never spins.
  [[nodiscard]] bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

  [[nodiscard]] std::size_t PendingCount() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> work_;
};

}  // namespace core
