#pragma once
// Deadlines of a wake-up pattern. While the 1 ms timer resolution is held, a
// sleep of `ms` ends `ms` after the previous sleep's deadline, the chain
// anchored once, when the resolution request returned. So neither a sleep's
// own overshoot nor the break call between two sleeps lengthens the phase
// after it: the edges stay where the set times put them, counted from the
// pattern's start, and errors do not add up over the ten edges of a 5-baud
// address.
//
// A sleep asked for more than kCatchUpCapNs after the previous deadline (the
// thread was stalled) restarts the chain from that moment instead of catching
// up: a stall lengthens the phase it hit and shortens none after it.

#include <cstdint>

namespace core {

inline constexpr std::int64_t kCatchUpCapNs = 400'000;

class PatternClock {
 public:
  // Anchors the chain at `now_ns` (monotonic).
  void Start(std::int64_t now_ns) {
    running_ = true;
    last_deadline_ns_ = now_ns;
  }
  void Stop() { running_ = false; }
  [[nodiscard]] bool running() const { return running_; }

  // The deadline of a sleep of `ms` asked for at `now_ns`.
  [[nodiscard]] std::int64_t Next(std::int64_t now_ns, std::uint32_t ms) {
    if (now_ns - last_deadline_ns_ > kCatchUpCapNs) last_deadline_ns_ = now_ns;
    last_deadline_ns_ += static_cast<std::int64_t>(ms) * 1'000'000;
    return last_deadline_ns_;
  }

 private:
  bool running_ = false;
  std::int64_t last_deadline_ns_ = 0;
};

}  // namespace core
