#pragma once
// The platform services on virtual time: Sleep and SleepEx move the virtual
// clock instead of waiting, with the system platform's rule for where a
// sleep ends (the fine 1 ms resolution while requested, else the next
// 15.625 ms timer tick; core::SleepDeadlineNs). The thread that constructs it
// drives the clock (VirtualClock::Driver) while it lives; give it to the code
// under test in place of core::SystemPlatform().

#include <cstdint>
#include <string>
#include <vector>

#include "core/platform_services.h"
#include "tests/support/virtual_clock.h"

namespace kline_test {

class VirtualPlatform final : public core::PlatformServices {
 public:
  explicit VirtualPlatform(VirtualClock& clock) : clock_(clock), driver_(clock) {}

  void Sleep(std::uint32_t ms) override { SleepMs(ms); }
  void SleepEx(std::uint32_t ms) override { SleepMs(ms); }
  void TimeBeginPeriod(std::uint32_t) override { ++resolution_depth_; }
  void TimeEndPeriod(std::uint32_t) override {
    if (resolution_depth_ > 0) --resolution_depth_;
  }

  // The pattern deadlines and the handshake's waits read and wait on the
  // virtual clock too.
  [[nodiscard]] core::Time Now() const override { return clock_.Now(); }
  void SleepUntil(core::Time deadline) override { clock_.SleepUntil(deadline); }

  [[nodiscard]] VirtualClock& clock() const { return clock_; }
  [[nodiscard]] int resolution_depth() const { return resolution_depth_; }

 private:
  void SleepMs(std::uint32_t ms) { clock_.SleepUntil(core::SleepDeadline(clock_.Now(), ms, resolution_depth_ > 0)); }

  VirtualClock& clock_;
  VirtualClock::Driver driver_;
  int resolution_depth_ = 0;
};

}  // namespace kline_test
