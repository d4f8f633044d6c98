#include "sim/sim_time.h"

namespace sim {
namespace {

class SteadyClock final : public LineClock {
 public:
  [[nodiscard]] Time Now() const override { return Clock::now(); }
  void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Time deadline) override {
    if (deadline == Time::max()) {
      cv.wait(lock);
    } else {
      cv.wait_until(lock, deadline);
    }
  }
  void NotifyAll(std::condition_variable& cv) override { cv.notify_all(); }
};

}  // namespace

Duration Ms(double ms) {
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double, std::milli>(ms));
}

double ToMs(Duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

LineClock& SteadyLineClock() {
  static SteadyClock clock;
  return clock;
}

}  // namespace sim
