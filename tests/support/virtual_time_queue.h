#pragma once
// The window thread's queue for a headless session on virtual time: work
// posted by the serial component's threads wakes the driver, so RunUntil
// returns at the virtual time the awaited chunk or report came, exactly. Its
// wakers (Wakers(), for a session's cycle timer and analysis delay) fire in
// RunUntil at their exact deadlines, not in RunPending: a message pump that
// a wait runs itself passes them over, as a late tick would come.

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "core/deadline_waker.h"
#include "core/window_queue.h"
#include "tests/support/virtual_clock.h"
#include "tests/support/virtual_wakers.h"

namespace kline_test {

class VirtualTimeQueue final : public core::WindowThreadQueue {
 public:
  explicit VirtualTimeQueue(VirtualClock& clock) : clock_(clock) {}
  VirtualTimeQueue(const VirtualTimeQueue&) = delete;
  VirtualTimeQueue& operator=(const VirtualTimeQueue&) = delete;

  void Post(std::function<void()> work) override {
    queue_.Post(std::move(work));
    clock_.WakeDriver();
  }

  // Wakers on this queue's virtual time. They must go before the queue.
  [[nodiscard]] core::DeadlineWakerFactory Wakers() {
    return [this] { return wakers_.Make(); };
  }

  // Driver only. Runs everything posted so far, once the line's threads have
  // done what is due now.
  std::size_t RunPending() {
    clock_.Settle();
    return queue_.RunPending();
  }

  // Runs posted work and fires the wakers due as virtual time passes until
  // `done()` or until `timeout` of virtual time has passed; returns done().
  bool RunUntil(const std::function<bool()>& done, sim::Duration timeout) {
    const sim::Time deadline = clock_.Now() + timeout;
    for (;;) {
      wakers_.FireDue();
      RunPending();
      if (done()) return true;
      if (clock_.Now() >= deadline) return false;
      if (queue_.PendingCount() == 0) clock_.SleepUntilWoken(std::min(deadline, wakers_.NextDeadline()));
    }
  }

  // Lets `d` of virtual time pass, running what is posted meanwhile.
  void RunFor(sim::Duration d) {
    (void)RunUntil([] { return false; }, d);
  }

 private:
  VirtualClock& clock_;
  core::PlainWindowQueue queue_;
  VirtualWakers wakers_{clock_};
};

}  // namespace kline_test
