#pragma once
// Each wake-up measured against the windows of ISO 14230-2 (fast init) and
// ISO 9141-2 (5-baud init), from the line trace.
//
// Where a time comes from matters:
// - measured at the tester: when the break ioctls returned and when a write
//   was handed to the device (its last byte due at the line rate). These are
//   the tester's own clock, off by the driver's queueing only.
// - received: when a chunk reached the reader, each byte's end counted back
//   at the line rate. A USB adapter holds bytes up to its latency timer (16 ms
//   by default on FTDI) before the reader sees them, so received times can be
//   late by that much, and bytes of one batch look back to back (P1 reads 0).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "init/pattern_timing.h"
#include "trace/line_trace.h"

namespace init {

struct WindowCheck {
  std::string name;       // "TiniL", "W1", "bit 3" ...
  bool present = false;   // false: what it needs never happened (no reply ...)
  double value_ms = 0;
  double min_ms = 0;
  double max_ms = 0;
  bool at_tester = true;  // false: a received time (adapter latency applies)
  std::string note;       // e.g. the sync byte's likely cause
  // The time the tester was set to make, where it made it, and how far the
  // standard lets it stray from that.
  std::optional<double> set_ms;
  double allowance_ms = 1.0;

  [[nodiscard]] bool in_window() const { return present && value_ms >= min_ms && value_ms <= max_ms; }
  // Outside the window because it was set so (23 ms for a TiniL of 25 +- 1),
  // not because it strayed: -1 set shorter than the standard, +1 longer, 0
  // neither. The operator's choice, no failure.
  [[nodiscard]] int SetOutside() const;
  [[nodiscard]] bool ok() const { return in_window() || SetOutside() != 0; }
};

struct WakeupAnalysis {
  trace::TraceWakeup kind = trace::TraceWakeup::kFastInit;
  std::vector<WindowCheck> checks;
  bool sync_ok = true;  // 5-baud: the sync byte was 55

  [[nodiscard]] bool all_ok() const;
  // One line: "fast init: TiniL 25.02 ms ok [24..26] tester; ...".
  [[nodiscard]] std::string Text() const;
};

// `events` from the wake-up's own event on (the first must be kWakeup);
// `rate` the line rate in baud; `set`, where known, the pattern's phases as
// set and measured (the tester's own times are then checked against the set
// ones as well as against the standard's windows).
[[nodiscard]] WakeupAnalysis AnalyseWakeup(const std::vector<trace::TraceEvent>& events, std::uint32_t rate,
                                           const PatternTiming* set = nullptr);

// What a sync byte other than 55 most likely means.
[[nodiscard]] std::string SyncByteCause(std::uint8_t value);

}  // namespace init
