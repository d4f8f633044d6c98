#pragma once
// The engine behind the simulated ECU: a short drive cycle repeated, so that
// engine speed, vehicle speed and temperatures change while the tester polls.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace sim {

struct EngineState {
  double rpm = 0;
  double speed_kmh = 0;
  double coolant_c = 0;
  double intake_c = 0;
  double load_pct = 0;
  double throttle_pct = 0;
  double map_kpa = 0;
  double timing_deg = 0;
  double short_trim_pct = 0;
  double long_trim_pct = 0;
  double o2_volts = 0;        // upstream sensor
  double o2_down_volts = 0;   // downstream sensor
};

// `seconds` since the ignition (the line's creation). The first 10 s of each
// 60 s cycle are idle at 780 rpm and standstill; then the car drives off to
// about 60 km/h and back. The coolant warms from 20 to 90 C over 3 minutes.
[[nodiscard]] EngineState EngineAt(double seconds);

// The data bytes of a mode 01 reply for `pid` (after 41 pid), nullopt for a
// PID the ECU does not support. PID 00 lists the supported ones; PID 01 is
// `monitor_status`, the lamp, the code count and the readiness monitors as
// the ECU's fault memory has them (diagnostic_memory.h).
[[nodiscard]] std::optional<std::vector<std::uint8_t>> Mode01Data(std::uint8_t pid, double seconds,
                                                                  const std::array<std::uint8_t, 4>& monitor_status);

}  // namespace sim
