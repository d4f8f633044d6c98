#include "init/pattern_timing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace init {

std::string PhaseWarning(const PatternTiming& timing) {
  std::string text;
  for (const auto& phase : timing.phases) {
    if (std::fabs(phase.measured_ms - phase.set_ms) <= kPhaseToleranceMs) continue;
    char figure[96];
    std::snprintf(figure, sizeof figure, "%s %.1f ms, set %d", phase.name.c_str(),
                  phase.measured_ms, static_cast<int>(phase.set_ms));
    text += text.empty() ? timing.pattern + ": " : "; ";
    text += figure;
  }
  return text;
}

double StandardAllowanceMs(const PatternTiming& timing, const PhaseTiming& phase) {
  if (timing.pattern == "5-baud") return std::max(1.0, 0.05 * static_cast<double>(phase.set_ms));
  return 1.0;
}

std::string StalledPhases(const PatternTiming& timing) {
  std::string text;
  for (const auto& phase : timing.phases) {
    if (std::fabs(phase.measured_ms - phase.set_ms) <= StandardAllowanceMs(timing, phase)) continue;
    char figure[96];
    std::snprintf(figure, sizeof figure, "%s %.1f ms, set %d", phase.name.c_str(), phase.measured_ms,
                  static_cast<int>(phase.set_ms));
    if (!text.empty()) text += "; ";
    text += figure;
  }
  return text;
}

}  // namespace init
