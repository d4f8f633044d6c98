#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <thread>

#ifdef __linux__
#include <sys/prctl.h>
#endif

#include "core/platform_services.h"

namespace core {
namespace {

constexpr std::int64_t kMs = 1'000'000;

// Outside a requested 1 ms resolution a sleep ends on a tick of the default
// system timer; with it, when asked.
TEST(SleepDeadline, CoarseTicksUnlessTheFineResolutionIsHeld) {
  struct Case {
    const char* name;
    std::int64_t now_ns;
    std::uint32_t ms;
    bool fine;
    std::int64_t end_ns;
  };
  const std::int64_t tick = std::chrono::duration_cast<std::chrono::nanoseconds>(kDefaultTimerTick).count();
  const Case cases[] = {
      {"fine 1 ms", 5 * kMs, 1, true, 6 * kMs},
      {"fine 23 ms", 5 * kMs, 23, true, 28 * kMs},
      {"coarse 1 ms right after a tick", tick, 1, false, 2 * tick},
      {"coarse 1 ms just before a tick", tick - kMs / 2, 1, false, 2 * tick},
      {"coarse 10 ms from zero", 0, 10, false, tick},
      {"coarse ending exactly on a tick", tick - kMs, 1, false, tick},
      {"coarse 20 ms spans two ticks", 0, 20, false, 2 * tick},
      {"zero stays zero", 7 * kMs, 0, false, 7 * kMs},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto at = [](std::int64_t ns) {
      return Time(std::chrono::duration_cast<Duration>(std::chrono::nanoseconds(ns)));
    };
    EXPECT_EQ(SleepDeadline(at(c.now_ns), c.ms, c.fine), at(c.end_ns));
  }
}

// 201 polls of "Sleep 1" back to back, outside the fine resolution, last
// long enough for an ECU's sync byte: the 200 ms stop bit plus W1 of 300 ms.
TEST(SleepDeadline, TwoHundredOnePollsOutlastStopBitAndW1) {
  const Time start{std::chrono::milliseconds(123)};
  Time t = start;
  for (int i = 0; i < 201; ++i) t = SleepDeadline(t, 1, false);
  EXPECT_GT(t - start, std::chrono::milliseconds(500));
}

#ifdef __linux__
// Timer slack is a per-thread setting, so the system platform's resolution
// count is per thread too: another thread neither sees the fine slack nor can
// end it with an unmatched call, and the owner restores its own value.
TEST(SystemPlatform, ResolutionStateBelongsToTheCallingThread) {
  auto& os = SystemPlatform();
  const long original = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
  // A new thread inherits the creator's slack, so start it before the begin.
  std::promise<void> begun;
  long other_thread_slack = 0;
  std::thread other([&, begun_future = begun.get_future()]() mutable {
    begun_future.wait();
    os.TimeEndPeriod(1);  // not begun on this thread: must change nothing
    other_thread_slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
  });
  os.TimeBeginPeriod(1);
  EXPECT_LE(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), 1);  // 0 at real-time priority
  begun.set_value();
  other.join();
  EXPECT_EQ(other_thread_slack, original);
  EXPECT_LE(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), 1);  // 0 at real-time priority

  // The slack goes back before the thread's next sleep, not in the call that
  // stands between the last deadline and the start request.
  os.TimeEndPeriod(1);
  os.Sleep(0);
  EXPECT_EQ(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), original);
}
#endif

}  // namespace
}  // namespace core
