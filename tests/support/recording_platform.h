#pragma once
// The platform services as a test stand-in that records every call.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/pattern_clock.h"
#include "core/platform_services.h"

namespace kline_test {

// Test stand-in: records every call, in order, as a line of text, e.g.
// "timeBeginPeriod 1", "Sleep 20", "SleepEx 23", "timeEndPeriod 1",
// "SleepUntil +16.375" (ms from the call).
// Time is virtual: a sleep moves `now_ns` (the clock's time, in ns since its
// origin, for the tests' arithmetic) to its end, found as the system
// platform finds it (the pattern clock under the resolution, the default
// tick outside it), and notes that end in `sleep_ends_ns`.
// Fakes of the serial link append their own lines ("SETBREAK", "CLRBREAK",
// "Write 81 11 F1 81 04") through Note(), so one log shows the whole pattern.
// `on_sleep`, when set, runs inside every sleep (after it is logged), e.g. to
// let a test feed bytes that "arrive" while the window thread sleeps.
class RecordingPlatform : public core::PlatformServices {
 public:
  void Sleep(std::uint32_t ms) override;
  void SleepEx(std::uint32_t ms) override;
  void TimeBeginPeriod(std::uint32_t ms) override;
  void TimeEndPeriod(std::uint32_t ms) override;
  [[nodiscard]] core::Time Now() const override {
    return core::Time(std::chrono::duration_cast<core::Duration>(std::chrono::nanoseconds(now_ns)));
  }
  void SleepUntil(core::Time deadline) override;
  void BeginPatternPriority(PriorityRequest request = PriorityRequest::kMayWaitForBroker) override {
    if (priority_depth++ == 0) priority_requests.push_back(request);
  }
  void EndPatternPriority() override { --priority_depth; }

  void Note(std::string line) { log.push_back(std::move(line)); }

  std::vector<std::string> log;
  // Runs inside every sleep, after it is logged and the clock has reached its
  // end: a test may move `now_ns` further to play a sleep that overshoots.
  std::function<void(std::uint32_t ms)> on_sleep;
  int resolution_depth = 0;                        // begun minus ended
  int priority_depth = 0;                          // the same for the pattern priority (not logged)
  std::vector<PriorityRequest> priority_requests;  // each outermost Begin's
  std::int64_t now_ns = 0;
  std::vector<std::int64_t> sleep_ends_ns;

 private:
  void SleepMs(std::uint32_t ms);
  core::PatternClock clock_;
};

}  // namespace kline_test
