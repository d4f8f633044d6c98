#include "tests/support/recording_platform.h"

#include <algorithm>
#include <cstdio>

namespace kline_test {

void RecordingPlatform::SleepMs(std::uint32_t ms) {
  now_ns = clock_.running() ? clock_.Next(now_ns, ms) : core::SleepDeadlineNs(now_ns, ms, resolution_depth > 0);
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
  std::snprintf(text, sizeof text, "SleepUntil %+.3f", static_cast<double>(deadline_ns - now_ns) / 1e6);
  Note(text);
  now_ns = std::max(now_ns, deadline_ns);
}

}  // namespace kline_test
