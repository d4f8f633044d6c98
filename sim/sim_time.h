#pragma once
// The simulator's time base: the steady clock, with millisecond helpers.

#include <chrono>

namespace sim {

using Clock = std::chrono::steady_clock;
using Time = Clock::time_point;
using Duration = Clock::duration;

[[nodiscard]] Duration Ms(double ms);
[[nodiscard]] double ToMs(Duration d);

}  // namespace sim
