#include <gtest/gtest.h>

#include <string>

#include "core/platform_services.h"
#include "init/fast_init.h"
#include "init/range_check_error.h"
#include "serial/comm32.h"
#include "tests/init/fake_wakeup_host.h"
#include "tests/support/expect_throw.h"
#include "tests/support/recording_platform.h"

namespace init {
namespace {

using testing::FakeWakeupHost;
using testing::Joined;

enum class Ends { kWritten, kRangeCheck, kCannotOpen };

struct FastInitCase {
  const char* name;
  std::int32_t low;
  std::int32_t high;
  std::string start_request;
  bool port_open;
  std::string operations;  // the whole log, in order
  Ends ends;
};

TEST(FastInit, OperationSequences) {
  const FastInitCase cases[] = {
      {"defaults", 23, 23, "81 11 F1 81 04", true,
       "timeBeginPeriod 1, Sleep 20, SETBREAK, SleepEx 23, CLRBREAK, SleepEx 23, "
       "timeEndPeriod 1, Write 81 11 F1 81 04",
       Ends::kWritten},
      {"closed port is opened before the lead-in", 23, 23, "81 11 F1 81 04", false,
       "EnsurePortOpen, timeBeginPeriod 1, Sleep 20, SETBREAK, SleepEx 23, CLRBREAK, "
       "SleepEx 23, timeEndPeriod 1, Write 81 11 F1 81 04",
       Ends::kWritten},
      {"request sent as converted, no checksum added", 25, 25, "81 11 F1 81", true,
       "timeBeginPeriod 1, Sleep 20, SETBREAK, SleepEx 25, CLRBREAK, SleepEx 25, "
       "timeEndPeriod 1, Write 81 11 F1 81",
       Ends::kWritten},
      {"empty start request: pattern, then an empty write", 23, 23, "", true,
       "timeBeginPeriod 1, Sleep 20, SETBREAK, SleepEx 23, CLRBREAK, SleepEx 23, "
       "timeEndPeriod 1, Write",
       Ends::kWritten},
      {"odd-length start request", 23, 23, "81 11 F", true,
       "timeBeginPeriod 1, Sleep 20, SETBREAK, SleepEx 23, CLRBREAK, SleepEx 23, "
       "timeEndPeriod 1, Write",
       Ends::kWritten},
      {"bad pair ends the request", 23, 23, "81 1G F1", true,
       "timeBeginPeriod 1, Sleep 20, SETBREAK, SleepEx 23, CLRBREAK, SleepEx 23, "
       "timeEndPeriod 1, Write 81",
       Ends::kWritten},
      {"zero low and high times", 0, 0, "81 11 F1 81 04", true,
       "timeBeginPeriod 1, Sleep 20, SETBREAK, SleepEx 0, CLRBREAK, SleepEx 0, "
       "timeEndPeriod 1, Write 81 11 F1 81 04",
       Ends::kWritten},
      {"negative low time: break cleared, resolution withdrawn, nothing written", -1, 23,
       "81 11 F1 81 04", true, "timeBeginPeriod 1, Sleep 20, SETBREAK, CLRBREAK, timeEndPeriod 1",
       Ends::kRangeCheck},
      {"negative high time: resolution withdrawn, nothing written", 23, -23, "81 11 F1 81 04",
       true,
       "timeBeginPeriod 1, Sleep 20, SETBREAK, SleepEx 23, CLRBREAK, timeEndPeriod 1",
       Ends::kRangeCheck},
      {"both negative: stops at the low time", -5, -5, "81 11 F1 81 04", true,
       "timeBeginPeriod 1, Sleep 20, SETBREAK, CLRBREAK, timeEndPeriod 1", Ends::kRangeCheck},
      // Above the longest phase a pattern may take: refused like a negative
      // time, so a mistyped 2147483647 cannot freeze the window for days.
      {"the longest low time is still made", 10000, 23, "81 11 F1 81 04", true,
       "timeBeginPeriod 1, Sleep 20, SETBREAK, SleepEx 10000, CLRBREAK, SleepEx 23, "
       "timeEndPeriod 1, Write 81 11 F1 81 04",
       Ends::kWritten},
      {"low time above the longest phase", 10001, 23, "81 11 F1 81 04", true,
       "timeBeginPeriod 1, Sleep 20, SETBREAK, CLRBREAK, timeEndPeriod 1", Ends::kRangeCheck},
      {"high time 2147483647", 23, 2147483647, "81 11 F1 81 04", true,
       "timeBeginPeriod 1, Sleep 20, SETBREAK, SleepEx 23, CLRBREAK, timeEndPeriod 1",
       Ends::kRangeCheck},
      {"port cannot be opened: nothing on the line", 23, 23, "81 11 F1 81 04", false,
       "EnsurePortOpen", Ends::kCannotOpen},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kline_test::RecordingPlatform platform;
    FakeWakeupHost host(platform);
    host.low_time = c.low;
    host.high_time = c.high;
    host.start_request = c.start_request;
    host.open = c.port_open;
    host.fail_open = c.ends == Ends::kCannotOpen;
    (void)host.buffers.RxRaw.Append(0x11);
    (void)host.buffers.RxHex.Append("AA ");

    switch (c.ends) {
      case Ends::kWritten:
        FastInit(host, platform);
        break;
      case Ends::kRangeCheck:
        EXPECT_TRUE(kline_test::ThrowsWithMessage<std::range_error>([&] { FastInit(host, platform); },
                                                                    "Range check error"));
        break;
      case Ends::kCannotOpen:
        EXPECT_TRUE(kline_test::ThrowsWithMessage<serial::ECommsError>([&] { FastInit(host, platform); },
                                                                     "Error opening com port"));
        break;
    }
    EXPECT_EQ(Joined(platform.log), c.operations);
    EXPECT_EQ(platform.resolution_depth, 0);
    // Neither receive buffer is read or emptied.
    EXPECT_EQ(testing::HexText(host.buffers.RxRaw), "11");
    EXPECT_EQ(host.buffers.RxHex.str(), "AA ");
  }
}

// Each time is read just before its sleep: a change made while the line is
// being shaped takes effect in the same pattern.
TEST(FastInit, ReadsEachTimeJustBeforeItsSleep) {
  kline_test::RecordingPlatform platform;
  FakeWakeupHost host(platform);
  host.low_time = 1;
  host.high_time = 1;
  platform.on_sleep = [&](std::uint32_t ms) {
    if (ms == 20) host.low_time = 30;   // during the lead-in
    if (ms == 30) host.high_time = 40;  // during the low phase
  };
  FastInit(host, platform);
  EXPECT_EQ(Joined(platform.log),
            "timeBeginPeriod 1, Sleep 20, SETBREAK, SleepEx 30, CLRBREAK, SleepEx 40, "
            "timeEndPeriod 1, Write 81 11 F1 81 04");
}

// The request text is taken before the pattern; typing during the pattern
// does not change what follows it.
TEST(FastInit, ConvertsTheStartRequestBeforeThePattern) {
  kline_test::RecordingPlatform platform;
  FakeWakeupHost host(platform);
  platform.on_sleep = [&](std::uint32_t) { host.start_request = "C1 33 F1 81 66"; };
  FastInit(host, platform);
  EXPECT_EQ(host.writes, std::vector<std::string>{"81 11 F1 81 04"});
}

}  // namespace
}  // namespace init
