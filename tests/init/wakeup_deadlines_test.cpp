// Where the wake-up patterns' sleeps end and what the phase check makes of
// it, on the recording platform's virtual clock: deadlines counted from the
// pattern's start, a late step absorbed up to the catch-up cap and a stall
// beyond it lengthening only its own phase; the 5-baud answers' W4 and P3.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/platform_services.h"
#include "init/fast_init.h"
#include "init/five_baud_init.h"
#include "init/range_check_error.h"
#include "tests/init/fake_wakeup_host.h"
#include "tests/support/recording_platform.h"

namespace init {
namespace {

using testing::FakeWakeupHost;

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kUs = 1'000;

std::vector<double> Measured(const PatternTiming& timing) {
  std::vector<double> ms;
  for (const auto& phase : timing.phases) ms.push_back(phase.measured_ms);
  return ms;
}

TEST(WakeupDeadlines, FastInitSleepsEndOnTheSetTimesFromThePatternsStart) {
  const struct {
    std::int32_t low, high;
  } settings[] = {{23, 23}, {25, 25}, {0, 10}, {30, 50}};
  for (const auto& s : settings) {
    SCOPED_TRACE(std::to_string(s.low) + " / " + std::to_string(s.high));
    kline_test::RecordingPlatform platform;
    platform.now_ns = 1000 * kMs;
    FakeWakeupHost host(platform);
    host.low_time = s.low;
    host.high_time = s.high;
    FastInit(host, platform);
    const std::int64_t t0 = 1000 * kMs;
    EXPECT_EQ(platform.sleep_ends_ns,
              (std::vector<std::int64_t>{t0 + 20 * kMs, t0 + (20 + s.low) * kMs, t0 + (20 + s.low + s.high) * kMs}));
    EXPECT_EQ(host.write_ns, (std::vector<std::int64_t>{t0 + (20 + s.low + s.high) * kMs}));
    // The start request still goes at the pattern's priority; nothing after.
    EXPECT_EQ(host.write_priority, std::vector<int>{1});
    EXPECT_EQ(platform.priority_depth, 0);
    ASSERT_EQ(host.timings.size(), 1U);
    EXPECT_EQ(Measured(host.timings[0]), (std::vector<double>{double(s.low), double(s.high)}));
    EXPECT_EQ(PhaseWarning(host.timings[0]), "");
  }
}

// A sleep that ends late (the recorder plays it by moving the clock on):
// within the cap the next deadline stays put and the following phase is
// that much shorter; beyond it the chain restarts, so only the phase the
// stall hit is longer, and the check reports it.
TEST(WakeupDeadlines, FastInitLateSleepsWithinAndBeyondTheCatchUpCap) {
  const struct {
    const char* name;
    std::size_t late_sleep;  // 0 lead-in, 1 low, 2 high
    std::int64_t late_ns;
    std::vector<double> phases;  // low, high
    std::string warning;
  } cases[] = {
      {"lead-in 0.3 ms late: the low phase absorbs it", 0, 300 * kUs, {24.7, 25}, ""},
      {"lead-in 3 ms late: restarts, phases whole", 0, 3 * kMs, {25, 25}, ""},
      {"low sleep 0.4 ms late: the high phase absorbs it", 1, 400 * kUs, {25.4, 24.6}, ""},
      {"low sleep stalled 1.9 ms: only the low phase is long", 1, 1900 * kUs, {26.9, 25},
       "fast init: low phase 26.9 ms, set 25"},
      {"high sleep stalled 3 ms", 2, 3 * kMs, {25, 28}, "fast init: high phase 28.0 ms, set 25"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kline_test::RecordingPlatform platform;
    FakeWakeupHost host(platform);
    host.low_time = 25;
    host.high_time = 25;
    std::size_t sleep = 0;
    platform.on_sleep = [&](std::uint32_t) {
      if (sleep++ == c.late_sleep) platform.now_ns += c.late_ns;
    };
    FastInit(host, platform);
    ASSERT_EQ(host.timings.size(), 1U);
    const auto measured = Measured(host.timings[0]);
    ASSERT_EQ(measured.size(), 2U);
    EXPECT_NEAR(measured[0], c.phases[0], 1e-9);
    EXPECT_NEAR(measured[1], c.phases[1], 1e-9);
    EXPECT_EQ(PhaseWarning(host.timings[0]), c.warning);
  }
}

// The operator edits the low time while the lead-in runs: the pattern and
// its check use the value read just before the low phase.
TEST(WakeupDeadlines, SpinEditIsReadAtTheMomentOfUse) {
  kline_test::RecordingPlatform platform;
  FakeWakeupHost host(platform);
  host.low_time = 23;
  platform.on_sleep = [&](std::uint32_t ms) {
    if (ms == 20) host.low_time = 25;
  };
  FastInit(host, platform);
  EXPECT_EQ(platform.sleep_ends_ns, (std::vector<std::int64_t>{20 * kMs, 45 * kMs, 68 * kMs}));
  ASSERT_EQ(host.timings.size(), 1U);
  EXPECT_EQ(host.timings[0].phases[0].set_ms, 25);
}

// A refused time ends the chain with the resolution: the next sleep is an
// ordinary one again, on the default tick, and no timing is reported.
TEST(WakeupDeadlines, NegativeTimesEndTheChainWithTheResolution) {
  const struct {
    const char* name;
    bool five_baud;
    std::int32_t low, high;
    std::vector<std::int32_t> bit_times;
  } cases[] = {
      {"fast init, negative low time", false, -1, 25, {}},
      {"fast init, negative high time", false, 25, -1, {}},
      {"5-baud, negative fourth bit time", true, 0, 0, {20, 20, 20, -20}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kline_test::RecordingPlatform platform;
    FakeWakeupHost host(platform);
    host.low_time = c.low;
    host.high_time = c.high;
    host.bit_times = c.bit_times;
    if (c.five_baud) {
      EXPECT_THROW((void)FiveBaudInit(host, platform), RangeCheckError);
    } else {
      EXPECT_THROW(FastInit(host, platform), RangeCheckError);
    }
    EXPECT_EQ(platform.resolution_depth, 0);
    EXPECT_EQ(platform.priority_depth, 0);
    EXPECT_TRUE(host.timings.empty());
    const core::Time before = platform.Now();
    platform.Sleep(1);
    EXPECT_EQ(platform.Now(), core::SleepDeadline(before, 1, false));
  }
}

// Sleep 0 is the lead-in, sleep 1 the start bit, sleep k+2 data bit k.
TEST(WakeupDeadlines, FiveBaudEdgesStayOnTheirDeadlines) {
  const struct {
    const char* name;
    std::vector<std::int32_t> bit_times;  // successive reads
    std::int64_t every_sleep_late_ns;
    int stalled_sleep;
    std::int64_t stall_ns;
    std::vector<std::int64_t> ends_ms;  // the ten sleeps' deadlines
    std::string warning;
  } cases[] = {
      {"200 ms bits", {200}, 0, -1, 0, {20, 220, 420, 620, 820, 1020, 1220, 1420, 1620, 1820}, ""},
      {"each bit time read anew", {10, 11, 12, 13, 14, 15, 16, 17, 18}, 0, -1, 0,
       {20, 30, 41, 53, 66, 80, 95, 111, 128, 146}, ""},
      {"every sleep 0.3 ms late: nothing adds up", {20}, 300 * kUs, -1, 0,
       {20, 40, 60, 80, 100, 120, 140, 160, 180, 200}, ""},
      {"a 2 ms stall in bit 2 moves the later edges and shortens none", {20}, 0, 4, 2 * kMs,
       {20, 40, 60, 80, 100, 122, 142, 162, 182, 202}, "5-baud: bit 2 22.0 ms, set 20"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kline_test::RecordingPlatform platform;
    FakeWakeupHost host(platform);
    host.bit_times = c.bit_times;
    int sleep = 0;
    platform.on_sleep = [&](std::uint32_t) {
      if (platform.resolution_depth > 0) platform.now_ns += c.every_sleep_late_ns;
      if (sleep++ == c.stalled_sleep) platform.now_ns += c.stall_ns;
    };
    (void)FiveBaudInit(host, platform);
    ASSERT_GE(platform.sleep_ends_ns.size(), 10U);
    std::vector<std::int64_t> expected;
    for (auto ms : c.ends_ms) expected.push_back(ms * kMs);
    EXPECT_EQ(std::vector<std::int64_t>(platform.sleep_ends_ns.begin(), platform.sleep_ends_ns.begin() + 10),
              expected);
    ASSERT_FALSE(host.timings.empty());
    EXPECT_EQ(host.timings[0].phases.size(), 9U);
    EXPECT_EQ(PhaseWarning(host.timings[0]), c.warning);
  }
}

// Address 33 at 20 ms bits: the pattern ends at 200 ms, and the polls sleep
// to the default 15.625 ms ticks. The inverted KW2 leaves W4 after KW2's
// chunk ended (its arrival less the 1 ms gap that ends a chunk), the session
// request P3 min after the last byte on the line, whatever poll saw them.
TEST(WakeupDeadlines, FiveBaudAnswersKeepW4AndP3) {
  const struct {
    const char* name;
    bool stamps_arrivals;
    std::int64_t arrival_lag_ns;
    std::vector<double> write_ms;  // inverted KW2, inverted address, session request
  } cases[] = {
      // KW2 arrives at 200, seen at the tick 203.125: F7 at 199 + 30. The
      // inverted address arrives at 229, seen at 234.375: CC then; the
      // session request P3 min after the later of the ECU's inverted address
      // (228) and the tester's own (234.375 + its 1 ms byte).
      {"from the chunks' arrival", true, 0, {229, 234.375, 290.375}},
      {"arrivals long past W4: at once", true, 40 * kMs, {203.125, 218.75, 274.75}},
      {"arrival unknown: from the moment the poll saw it", false, 0, {233.125, 234.375, 290.375}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kline_test::RecordingPlatform platform;
    FakeWakeupHost host(platform);
    host.bit_times = {20};
    host.stamps_arrivals = c.stamps_arrivals;
    host.arrival_lag_ns = c.arrival_lag_ns;
    host.feeds = {{0, "55 08 08"}};
    host.on_pump = [&](int pump) {
      if (pump == 1) host.Receive("F7 CC");
    };
    EXPECT_TRUE(FiveBaudInit(host, platform));
    ASSERT_EQ(host.writes, (std::vector<std::string>{"F7", "CC", "68 6A F1 10 00 D3"}));
    ASSERT_EQ(host.write_ns.size(), 3U);
    // The two answers due at a deadline go at the pattern priority, asked
    // for without waiting for a broker: the address pattern may wait, its
    // answers may not.
    EXPECT_EQ(host.write_priority, (std::vector<int>{1, 0, 1}));
    EXPECT_EQ(platform.priority_depth, 0);
    using Request = core::PlatformServices::PriorityRequest;
    EXPECT_EQ(platform.priority_requests, (std::vector<Request>{Request::kMayWaitForBroker, Request::kNow, Request::kNow}));
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_DOUBLE_EQ(static_cast<double>(host.write_ns[i]) / kMs, c.write_ms[i]) << "write " << i;
    }
  }
}

}  // namespace
}  // namespace init
