#include "core/platform_services.h"

#include <chrono>
#include <thread>

// The platform-neutral half of the seam: the sleep deadline rule. Each operating system's SystemPlatform() lives in its
// own file beside this one (posix_platform_services.cpp), chosen by CMake.

namespace core {

std::int64_t SleepDeadlineNs(std::int64_t now_ns, std::uint32_t ms, bool fine_resolution) {
  const std::int64_t end = now_ns + static_cast<std::int64_t>(ms) * 1'000'000;
  if (fine_resolution || ms == 0) return end;
  return (end + kDefaultTimerTickNs - 1) / kDefaultTimerTickNs * kDefaultTimerTickNs;
}

std::int64_t PlatformServices::NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void PlatformServices::SleepUntilNs(std::int64_t deadline_ns) {
  std::this_thread::sleep_until(std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::nanoseconds(deadline_ns))));
}

}  // namespace core
