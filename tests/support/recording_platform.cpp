#include "tests/support/recording_platform.h"

#include <algorithm>
#include <cstdio>

namespace kline_test {

void RecordingPlatform::SleepMs(std::uint32_t ms) {
  const core::Time end =
      clock_.running() ? clock_.Next(Now(), ms) : core::SleepDeadline(Now(), ms, resolution_depth > 0);
  now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(end.time_since_epoch()).count();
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
  if (resolution_depth++ == 0) clock_.Start(Now());
  Note("timeBeginPeriod " + std::to_string(ms));
}

void RecordingPlatform::TimeEndPeriod(std::uint32_t ms) {
  if (--resolution_depth == 0) clock_.Stop();
  Note("timeEndPeriod " + std::to_string(ms));
}

void RecordingPlatform::SleepUntil(core::Time deadline) {
  const std::int64_t deadline_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
  char text[48];
  std::snprintf(text, sizeof text, "SleepUntil %+.3f", static_cast<double>(deadline_ns - now_ns) / 1e6);
  Note(text);
  now_ns = std::max(now_ns, deadline_ns);
}

}  // namespace kline_test
