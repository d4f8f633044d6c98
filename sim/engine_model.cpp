#include "sim/engine_model.h"

#include <algorithm>
#include <cmath>

namespace sim {
namespace {

constexpr double kCycle = 60;
constexpr std::uint8_t kSupported[] = {0x01, 0x03, 0x04, 0x05, 0x06, 0x07, 0x0B,
                                       0x0C, 0x0D, 0x0E, 0x0F, 0x11, 0x14, 0x15};

std::uint8_t Byte(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// 0 at idle, rising to 1 while driving (ramps of 10 s), back to 0 at the end.
double DriveShare(double t) {
  const double c = std::fmod(t, kCycle);
  if (c < 10) return 0;
  if (c < 20) return (c - 10) / 10;
  if (c < 50) return 1;
  return (kCycle - c) / 10;
}

}  // namespace

EngineState EngineAt(double seconds) {
  const double t = std::max(0.0, seconds);
  const double drive = DriveShare(t);
  const double wobble = std::sin(t * 0.7);  // a little unrest on top
  EngineState e;
  e.rpm = drive == 0 ? 780 : 780 + drive * 1700 + 40 * wobble;
  e.speed_kmh = drive * 60;
  e.coolant_c = 20 + std::min(70.0, t * 70 / 180);
  e.intake_c = 25 + std::min(10.0, t / 30);
  e.load_pct = 22 + drive * 28 + 2 * wobble;
  e.throttle_pct = 15 + drive * 20;
  e.map_kpa = 33 + drive * 30;
  e.timing_deg = 10 + drive * 15;
  e.short_trim_pct = 3 * std::sin(t * 2.1);
  e.long_trim_pct = 1.6;
  e.o2_volts = 0.45 + 0.4 * std::sin(t * 6.0);
  e.o2_down_volts = 0.7;
  return e;
}

std::optional<std::vector<std::uint8_t>> Mode01Data(std::uint8_t pid, double seconds,
                                                    const std::array<std::uint8_t, 4>& monitor_status) {
  const EngineState e = EngineAt(seconds);
  const auto trim = [](double pct) { return Byte(pct * 128 / 100 + 128); };
  switch (pid) {
    case 0x00: {
      std::uint32_t mask = 0;
      for (std::uint8_t p : kSupported) mask |= 1U << (32 - p);
      return std::vector<std::uint8_t>{static_cast<std::uint8_t>(mask >> 24),
                                       static_cast<std::uint8_t>(mask >> 16),
                                       static_cast<std::uint8_t>(mask >> 8),
                                       static_cast<std::uint8_t>(mask)};
    }
    case 0x01: return std::vector<std::uint8_t>(monitor_status.begin(), monitor_status.end());
    case 0x03: return std::vector<std::uint8_t>{0x02, 0x00};  // closed loop
    case 0x04: return std::vector<std::uint8_t>{Byte(e.load_pct * 255 / 100)};
    case 0x05: return std::vector<std::uint8_t>{Byte(e.coolant_c + 40)};
    case 0x06: return std::vector<std::uint8_t>{trim(e.short_trim_pct)};
    case 0x07: return std::vector<std::uint8_t>{trim(e.long_trim_pct)};
    case 0x0B: return std::vector<std::uint8_t>{Byte(e.map_kpa)};
    case 0x0C: {
      const auto quarter = static_cast<std::uint16_t>(std::lround(e.rpm * 4));
      return std::vector<std::uint8_t>{static_cast<std::uint8_t>(quarter >> 8),
                                       static_cast<std::uint8_t>(quarter)};
    }
    case 0x0D: return std::vector<std::uint8_t>{Byte(e.speed_kmh)};
    case 0x0E: return std::vector<std::uint8_t>{Byte((e.timing_deg + 64) * 2)};
    case 0x0F: return std::vector<std::uint8_t>{Byte(e.intake_c + 40)};
    case 0x11: return std::vector<std::uint8_t>{Byte(e.throttle_pct * 255 / 100)};
    case 0x14: return std::vector<std::uint8_t>{Byte(e.o2_volts * 200), trim(e.short_trim_pct)};
    case 0x15: return std::vector<std::uint8_t>{Byte(e.o2_down_volts * 200), 0xFF};
    default: return std::nullopt;
  }
}

}  // namespace sim
