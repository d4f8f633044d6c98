#pragma once
// Deadlines of a wake-up pattern. While the 1 ms timer resolution is held, a
// sleep of `ms` ends `ms` after the previous sleep's deadline, the chain
// anchored once, when the resolution request returned. So neither a sleep's
// own overshoot nor the break call between two sleeps lengthens the phase
// after it: the edges stay where the set times put them, counted from the
// pattern's start, and errors do not add up over the ten edges of a 5-baud
// address.
//
// A sleep asked for more than kCatchUpCap after the previous deadline (the
// thread was stalled) restarts the chain from that moment instead of catching
// up: a stall lengthens the phase it hit and shortens none after it.

#include <chrono>
#include <cstdint>

#include "core/clock.h"

namespace core {

inline constexpr Duration kCatchUpCap = std::chrono::microseconds(400);

class PatternClock {
 public:
  // Anchors the chain at `now` (monotonic).
  void Start(Time now) {
    running_ = true;
    last_deadline_ = now;
  }
  void Stop() { running_ = false; }
  [[nodiscard]] bool running() const { return running_; }

  // The deadline of a sleep of `ms` asked for at `now`.
  [[nodiscard]] Time Next(Time now, std::uint32_t ms) {
    if (now - last_deadline_ > kCatchUpCap) last_deadline_ = now;
    last_deadline_ += std::chrono::milliseconds(ms);
    return last_deadline_;
  }

 private:
  bool running_ = false;
  Time last_deadline_{};
};

}  // namespace core
