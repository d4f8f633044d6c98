#pragma once
// The window thread's queue as a plain queue that the test drains by hand.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

#include "core/window_queue.h"

namespace kline_test {

// A plain queue for tests and headless tools: the owner drains it by hand on
// the thread that plays the window thread.
class PlainWindowQueue : public core::WindowThreadQueue {
 public:
  void Post(std::function<void()> work) override;

  // Runs everything posted so far (and what that posts meanwhile is left for
  // the next call). Returns how many items ran.
  std::size_t RunPending();

  // Runs posted work as it arrives until `done()` is true or `timeout`
  // passes; returns done(). Blocks on a condition variable, never spins.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

  [[nodiscard]] std::size_t PendingCount() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> work_;
};

}  // namespace kline_test
