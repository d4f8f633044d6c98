#pragma once
// A pulse pattern on the K-line, made with the break state under the 1 ms
// timer resolution. It remembers what it changed, so that a pattern cut
// short by an error (a negative time read from a spin edit) still leaves
// the line idle and the resolution withdrawn.

#include <cstdint>

#include "core/platform_services.h"
#include "init/wakeup_host.h"

namespace init {

class LinePattern {
 public:
  LinePattern(WakeupHost& host, core::PlatformServices& platform)
      : host_(host), platform_(platform) {}
  // Clears a break still set and withdraws a resolution still requested,
  // in that order.
  ~LinePattern();
  LinePattern(const LinePattern&) = delete;
  LinePattern& operator=(const LinePattern&) = delete;

  // Requests / withdraws the 1 ms timer resolution.
  void BeginResolution();
  void EndResolution();
  // core::SETBREAK or core::CLRBREAK.
  void LineState(std::uint32_t code);

 private:
  WakeupHost& host_;
  core::PlatformServices& platform_;
  bool resolution_held_ = false;
  bool break_set_ = false;
};

// The longest phase a wake-up pattern takes, ms. The patterns block the
// window thread, so a mistyped time (24 days) must not freeze it; no standard
// asks for more than a few hundred ms per phase.
inline constexpr std::int32_t kMaxWakeupPhaseMs = 10000;

// A duration just read from a spin edit, as a sleep length. A negative value
// or one above kMaxWakeupPhaseMs raises RangeCheckError; a LinePattern being
// unwound then undoes itself.
[[nodiscard]] std::uint32_t CheckedDuration(std::int32_t ms);

}  // namespace init
