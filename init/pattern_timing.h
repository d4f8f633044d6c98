#pragma once
// How long each phase of a wake-up pattern really lasted, worked out from the
// clock read right after each break operation and just before the start
// request is handed to the line. The host cannot stop the machine from
// stalling the thread for milliseconds, but it can always notice: a phase
// more than kPhaseToleranceMs off its set value is reported to the operator.
//
// WakeupHost::PatternTimed receives one of these after every complete
// pattern; the line trace reads the phases from it as they are.

#include <cstdint>
#include <string>
#include <vector>

namespace init {

inline constexpr double kPhaseToleranceMs = 0.5;

struct PhaseTiming {
  std::string name;   // "low phase", "high phase"; "start bit", "bit 0" .. "bit 7"
  std::int32_t set_ms = 0;  // the spin edit's value as the sequence read it
  double measured_ms = 0;
};

struct PatternTiming {
  std::string pattern;  // "fast init" or "5-baud"
  std::vector<PhaseTiming> phases;  // in the order they were made
  // The pattern ran at real-time priority; when false its timing was best
  // effort (the system refused the priority).
  bool realtime = false;
};

// "fast init: low phase 26.9 ms, set 25" for every phase more than
// kPhaseToleranceMs off, joined by "; " after one pattern name; empty when
// every phase held.
[[nodiscard]] std::string PhaseWarning(const PatternTiming& timing);

// How far the standard lets a phase stray, ms: ISO 14230-2 holds TiniL and
// TWuP to 1 ms either side, ISO 9141-2 the 5-baud bits to 5 % of the bit.
[[nodiscard]] double StandardAllowanceMs(const PatternTiming& timing, const PhaseTiming& phase);

// The phases that strayed from their set times by more than the standard
// allows: the machine stalled the pattern, which no setting explains (a set
// time outside the standard, 23 ms for TiniL, is the operator's choice).
// "low phase 34.2 ms, set 23", joined by "; "; empty when every phase held.
[[nodiscard]] std::string StalledPhases(const PatternTiming& timing);

}  // namespace init
