#pragma once
// The tester's one monotonic time base across its seams: the platform's
// sleeps and pattern deadlines, the serial component's arrival stamps, the
// line trace's clock and the simulated line all read a MonotonicClock and
// pass its std::chrono time points and durations; none hands on raw
// integers. The program runs on the steady clock; a test gives a clock of its
// own (a virtual one) where the real one would make it wait.

#include <chrono>

namespace core {

using Time = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  // Thread-safe: the serial component's threads stamp with it.
  [[nodiscard]] virtual Time Now() const = 0;
};

// std::chrono::steady_clock.
[[nodiscard]] const MonotonicClock& SteadyClock();

// Milliseconds of a duration, for figures and messages.
[[nodiscard]] inline double Ms(Duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace core
