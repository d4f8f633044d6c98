#pragma once
// Microsecond counts as the tester's time points, for tests and figures that
// write trace events at times of their own choosing.

#include <chrono>
#include <cstdint>

#include "core/clock.h"

namespace kline_test {

// `us` microseconds after the monotonic clock's origin.
[[nodiscard]] inline core::Time AtUs(std::int64_t us) { return core::Time(std::chrono::microseconds(us)); }
// `us` microseconds after 1970-01-01 00:00 UTC.
[[nodiscard]] inline std::chrono::system_clock::time_point WallAtUs(std::int64_t us) {
  return std::chrono::system_clock::time_point(std::chrono::microseconds(us));
}

}  // namespace kline_test
