// The Windows system platform, run under Wine by scripts/windows (and on
// Windows). Wine shows the order and the deadlines, not how close to them a
// sleep ends: only "never before its deadline" is checked, the closeness is
// a figure for a benchmark on real Windows.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "core/platform_services.h"

// After the tester's headers: windows.h defines SETDTR, SETBREAK ... as macros.
#include <windows.h>

namespace core {
namespace {

TEST(Win32Platform, PatternSleepsEndAtTheirChainedDeadlinesNeverBefore) {
  auto& os = SystemPlatform();
  const Time before = os.Now();
  os.TimeBeginPeriod(1);
  std::chrono::milliseconds total{0};
  for (const std::uint32_t ms : {20u, 5u, 1u, 3u}) {
    os.Sleep(ms);
    total += std::chrono::milliseconds(ms);
    // The chain starts at the begin, which came after `before`, and a stall
    // only moves the rest of it later.
    EXPECT_GE(os.Now(), before + total) << "after " << ms << " ms";
  }
  os.SleepEx(2);
  total += std::chrono::milliseconds(2);
  EXPECT_GE(os.Now(), before + total);
  os.TimeEndPeriod(1);
}

TEST(Win32Platform, SleepUntilIsNotShortAndReturnsAtOnceForAPastDeadline) {
  auto& os = SystemPlatform();
  const Time deadline = os.Now() + std::chrono::milliseconds(3);
  os.SleepUntil(deadline);
  EXPECT_GE(os.Now(), deadline);
  os.SleepUntil(deadline - std::chrono::seconds(1));  // must not block
}

TEST(Win32Platform, PatternPriorityIsRaisedAndGivenBackOnTheCallingThreadOnly) {
  auto& os = SystemPlatform();
  const int original = GetThreadPriority(GetCurrentThread());
  os.BeginPatternPriority();
  os.BeginPatternPriority();  // nested
  EXPECT_TRUE(os.PatternRealtime());
  EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_TIME_CRITICAL);
  bool other_raised = true;
  std::thread([&] {
    os.EndPatternPriority();  // not begun here: changes nothing
    other_raised = os.PatternRealtime();
  }).join();
  EXPECT_FALSE(other_raised);
  os.EndPatternPriority();
  EXPECT_TRUE(os.PatternRealtime());
  os.EndPatternPriority();
  EXPECT_FALSE(os.PatternRealtime());
  EXPECT_EQ(GetThreadPriority(GetCurrentThread()), original);
}

}  // namespace
}  // namespace core
