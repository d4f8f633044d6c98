#pragma once
// A headless run's loop on virtual time: headless::EventLoop over the
// VirtualTimeQueue, so that a runner's waits for answers, quiet lines and
// pending replies take no wall-clock time. The thread that makes the
// VirtualPlatform drives it. Header-only: link headless with it.

#include "headless/event_loop.h"
#include "tests/support/virtual_time_queue.h"

namespace kline_test {

class VirtualEventLoop final : public headless::EventLoop {
 public:
  explicit VirtualEventLoop(VirtualClock& clock) : clock_(clock), queue_(clock) {}

  void Post(std::function<void()> work) override { queue_.Post(std::move(work)); }
  [[nodiscard]] core::DeadlineWakerFactory Wakers() override { return queue_.Wakers(); }
  bool RunUntil(const std::function<bool()>& done, Clock::time_point deadline) override {
    const sim::Time now = clock_.Now();
    return queue_.RunUntil(done, deadline > now ? deadline - now : sim::Duration::zero());
  }
  void RunPending() override { (void)queue_.RunPending(); }
  [[nodiscard]] Clock::time_point Now() const override { return clock_.Now(); }

  [[nodiscard]] VirtualTimeQueue& Queue() { return queue_; }

 private:
  VirtualClock& clock_;
  VirtualTimeQueue queue_;
};

}  // namespace kline_test
