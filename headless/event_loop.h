#pragma once
// The thread that runs a session without a window plays the window thread:
// it takes what the link's threads post (core::WindowThreadQueue), fires the
// session's wakers (the cycle timer, the analysis delay, a frame's pause)
// at their deadlines, and waits for either without spinning.
//
// Threads: Post may be called from any thread; everything else, the wakers
// included, belongs to the thread that runs the loop.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "core/deadline_waker.h"
#include "core/window_queue.h"

namespace headless {

class EventLoop : public core::WindowThreadQueue {
 public:
  using Clock = core::DeadlineWaker::Clock;

  // Wakers for the session, on this loop's time. They must go before the loop.
  [[nodiscard]] virtual core::DeadlineWakerFactory Wakers() = 0;
  // Runs posted work and fires the wakers that come due until `done()` or
  // until `deadline`; returns done().
  virtual bool RunUntil(const std::function<bool()>& done, Clock::time_point deadline) = 0;
  // Runs what has been posted so far, no waker: the message pump a wait
  // calls while it polls (the 5-baud handshake's).
  virtual void RunPending() = 0;
  [[nodiscard]] virtual Clock::time_point Now() const = 0;
};

// The loop on the steady clock: a queue under a mutex, the wakers' deadlines,
// and a condition variable that a post or the next deadline ends the wait of.
class SystemEventLoop final : public EventLoop {
 public:
  SystemEventLoop() = default;
  SystemEventLoop(const SystemEventLoop&) = delete;
  SystemEventLoop& operator=(const SystemEventLoop&) = delete;

  void Post(std::function<void()> work) override;
  [[nodiscard]] core::DeadlineWakerFactory Wakers() override;
  bool RunUntil(const std::function<bool()>& done, Clock::time_point deadline) override;
  void RunPending() override;
  [[nodiscard]] Clock::time_point Now() const override { return Clock::now(); }

 private:
  class Waker;
  void FireDue();
  [[nodiscard]] Clock::time_point NextDeadline() const;

  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> work_;
  std::vector<Waker*> wakers_;  // the loop's thread only
};

}  // namespace headless
