#pragma once
// A pulse pattern on the K-line, made with the break state under the 1 ms
// timer resolution. It remembers what it changed, so that a pattern cut
// short by an error (a negative time read from a spin edit) still leaves
// the line idle and the resolution withdrawn. It reads the clock right after
// every break operation, for the phase check (init/pattern_timing.h).

#include <cstdint>
#include <vector>

#include "core/platform_services.h"
#include "init/wakeup_host.h"

namespace init {

class LinePattern {
 public:
  LinePattern(WakeupHost& host, core::PlatformServices& platform)
      : host_(host), platform_(platform) {
    edge_times_.reserve(16);  // no allocation between an edge and its sleep
  }
  // Clears a break still set and withdraws a resolution still requested,
  // in that order.
  ~LinePattern();
  LinePattern(const LinePattern&) = delete;
  LinePattern& operator=(const LinePattern&) = delete;

  // Requests / withdraws the 1 ms timer resolution.
  void BeginResolution();
  void EndResolution();
  // serial::SETBREAK or serial::CLRBREAK.
  void LineState(std::uint32_t code);

  // The clock (PlatformServices::Now) right after each LineState, in order.
  [[nodiscard]] const std::vector<core::Time>& edge_times() const { return edge_times_; }
  // Whether the pattern got real-time priority, as known once the resolution
  // was requested.
  [[nodiscard]] bool realtime() const { return realtime_; }

 private:
  WakeupHost& host_;
  core::PlatformServices& platform_;
  bool resolution_held_ = false;
  bool break_set_ = false;
  bool realtime_ = false;
  std::vector<core::Time> edge_times_;
};

// Real-time priority for the thread that makes a pattern, held from before
// its first edge until its last byte is on the line, dropped on any exit.
class PatternPriority {
 public:
  explicit PatternPriority(core::PlatformServices& platform,
                           core::PlatformServices::PriorityRequest request =
                               core::PlatformServices::PriorityRequest::kMayWaitForBroker)
      : platform_(platform) {
    platform_.BeginPatternPriority(request);
  }
  ~PatternPriority() { platform_.EndPatternPriority(); }
  PatternPriority(const PatternPriority&) = delete;
  PatternPriority& operator=(const PatternPriority&) = delete;

 private:
  core::PlatformServices& platform_;
};

// Milliseconds between two clock readings.
[[nodiscard]] inline double MsBetween(core::Time from, core::Time to) { return core::Ms(to - from); }

// The longest phase a wake-up pattern takes, ms. The patterns block the
// window thread, so a mistyped time (24 days) must not freeze it; no standard
// asks for more than a few hundred ms per phase.
inline constexpr std::int32_t kMaxWakeupPhaseMs = 10000;

// A duration just read from a spin edit, as a sleep length. A negative value
// or one above kMaxWakeupPhaseMs raises RangeCheckError; a LinePattern being
// unwound then undoes itself.
[[nodiscard]] std::uint32_t CheckedDuration(std::int32_t ms);

}  // namespace init
