#pragma once
// The window thread's queue for a headless tester on virtual time: work
// posted by the serial component's threads wakes the driver, so RunUntil
// returns at the virtual time the awaited chunk or report came, exactly.

#include <functional>

#include "core/window_queue.h"
#include "tests/support/virtual_clock.h"

namespace kline_test {

class VirtualTimeQueue final : public core::WindowThreadQueue {
 public:
  explicit VirtualTimeQueue(VirtualClock& clock) : clock_(clock) {}

  void Post(std::function<void()> work) override {
    queue_.Post(std::move(work));
    clock_.WakeDriver();
  }

  // Driver only. Runs everything posted so far, once the line's threads have
  // done what is due now.
  std::size_t RunPending() {
    clock_.Settle();
    return queue_.RunPending();
  }

  // Runs posted work as virtual time passes until `done()` or until
  // `timeout` of virtual time has passed; returns done().
  bool RunUntil(const std::function<bool()>& done, sim::Duration timeout) {
    const sim::Time deadline = clock_.Now() + timeout;
    for (;;) {
      RunPending();
      if (done()) return true;
      if (clock_.Now() >= deadline) return false;
      if (queue_.PendingCount() == 0) clock_.SleepUntilWoken(deadline);
    }
  }

  // Lets `d` of virtual time pass, running what is posted meanwhile.
  void RunFor(sim::Duration d) {
    (void)RunUntil([] { return false; }, d);
  }

 private:
  VirtualClock& clock_;
  core::PlainWindowQueue queue_;
};

}  // namespace kline_test
