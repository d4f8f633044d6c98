#include "core/platform_services.h"

#include <chrono>
#include <thread>

// The platform-neutral half of the seam: the sleep deadline rule. Each operating system's SystemPlatform() lives in its
// own file beside this one (posix_platform_services.cpp), chosen by CMake.

namespace core {

Time SleepDeadline(Time now, std::uint32_t ms, bool fine_resolution) {
  const Time end = now + std::chrono::milliseconds(ms);
  if (fine_resolution || ms == 0) return end;
  const Duration since = end.time_since_epoch();
  return Time(((since + kDefaultTimerTick - Duration(1)) / kDefaultTimerTick) * kDefaultTimerTick);
}

Time PlatformServices::Now() const { return std::chrono::steady_clock::now(); }

void PlatformServices::SleepUntil(Time deadline) { std::this_thread::sleep_until(deadline); }

}  // namespace core
