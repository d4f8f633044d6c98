#include <gtest/gtest.h>

#include <cstdint>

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
  const std::int64_t tick = kDefaultTimerTickNs;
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
    EXPECT_EQ(SleepDeadlineNs(c.now_ns, c.ms, c.fine), c.end_ns);
  }
}

// 201 polls of "Sleep 1" back to back, outside the fine resolution, last
// long enough for an ECU's sync byte: the 200 ms stop bit plus W1 of 300 ms.
TEST(SleepDeadline, TwoHundredOnePollsOutlastStopBitAndW1) {
  std::int64_t t = 123 * kMs;
  for (int i = 0; i < 201; ++i) t = SleepDeadlineNs(t, 1, false);
  EXPECT_GT(t - 123 * kMs, 500 * kMs);
}

}  // namespace
}  // namespace core
