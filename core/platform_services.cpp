#include "core/platform_services.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

// The platform-neutral half of the seam: the sleep deadline rule and the
// recording platform. Each operating system's SystemPlatform() lives in its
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

void RecordingPlatform::SleepMs(std::uint32_t ms) {
  now_ns = clock_.running() ? clock_.Next(now_ns, ms)
                            : SleepDeadlineNs(now_ns, ms, resolution_depth > 0);
  sleep_ends_ns.push_back(now_ns);
  if (on_sleep) on_sleep(ms);
}

void RecordingPlatform::Sleep(std::uint32_t ms) {
  Note("Sleep " + std::to_string(ms));
  SleepMs(ms);
}

void RecordingPlatform::SleepEx(std::uint32_t ms) {
  Note("SleepEx " + std::to_string(ms));
  SleepMs(ms);
}

void RecordingPlatform::TimeBeginPeriod(std::uint32_t ms) {
  if (resolution_depth++ == 0) clock_.Start(now_ns);
  Note("timeBeginPeriod " + std::to_string(ms));
}

void RecordingPlatform::TimeEndPeriod(std::uint32_t ms) {
  if (--resolution_depth == 0) clock_.Stop();
  Note("timeEndPeriod " + std::to_string(ms));
}

void RecordingPlatform::SleepUntilNs(std::int64_t deadline_ns) {
  char text[48];
  std::snprintf(text, sizeof text, "SleepUntil %+.3f",
                static_cast<double>(deadline_ns - now_ns) / 1e6);
  Note(text);
  now_ns = std::max(now_ns, deadline_ns);
}

}  // namespace core
