#include "core/platform_services.h"

// The platform-neutral half of the seam: the sleep deadline rule and the
// recording platform. Each operating system's SystemPlatform() lives in its
// own file beside this one (posix_platform_services.cpp), chosen by CMake.

namespace core {

std::int64_t SleepDeadlineNs(std::int64_t now_ns, std::uint32_t ms, bool fine_resolution) {
  const std::int64_t end = now_ns + static_cast<std::int64_t>(ms) * 1'000'000;
  if (fine_resolution || ms == 0) return end;
  return (end + kDefaultTimerTickNs - 1) / kDefaultTimerTickNs * kDefaultTimerTickNs;
}

void RecordingPlatform::Sleep(std::uint32_t ms) {
  Note("Sleep " + std::to_string(ms));
  if (on_sleep) on_sleep(ms);
}

void RecordingPlatform::SleepEx(std::uint32_t ms) {
  Note("SleepEx " + std::to_string(ms));
  if (on_sleep) on_sleep(ms);
}

void RecordingPlatform::TimeBeginPeriod(std::uint32_t ms) {
  ++resolution_depth;
  Note("timeBeginPeriod " + std::to_string(ms));
}

void RecordingPlatform::TimeEndPeriod(std::uint32_t ms) {
  --resolution_depth;
  Note("timeEndPeriod " + std::to_string(ms));
}

}  // namespace core
