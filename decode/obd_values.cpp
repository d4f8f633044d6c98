#include "decode/obd_values.h"

#include <array>
#include <cmath>
#include <cstdio>

#include "core/hex_codec.h"

namespace decode {
namespace {

struct PidInfo {
  std::string_view name;
  std::uint8_t min = 0;
  std::uint8_t max = 0;
};

// Oxygen sensors 14-1B (voltage and trim), 24-2B and 34-3B (wide range):
// numbered 1 to 8 in PID order. Where they sit (bank and sensor) depends on
// whether the ECU reports PID 13 or PID 1D.
constexpr std::array<std::string_view, 8> kO2Voltage = {
    "oxygen sensor 1 voltage", "oxygen sensor 2 voltage", "oxygen sensor 3 voltage", "oxygen sensor 4 voltage",
    "oxygen sensor 5 voltage", "oxygen sensor 6 voltage", "oxygen sensor 7 voltage", "oxygen sensor 8 voltage"};
constexpr std::array<std::string_view, 8> kO2Trim = {
    "oxygen sensor 1 fuel trim", "oxygen sensor 2 fuel trim", "oxygen sensor 3 fuel trim", "oxygen sensor 4 fuel trim",
    "oxygen sensor 5 fuel trim", "oxygen sensor 6 fuel trim", "oxygen sensor 7 fuel trim", "oxygen sensor 8 fuel trim"};
constexpr std::array<std::string_view, 8> kO2Ratio = {
    "oxygen sensor 1 equivalence ratio", "oxygen sensor 2 equivalence ratio", "oxygen sensor 3 equivalence ratio",
    "oxygen sensor 4 equivalence ratio", "oxygen sensor 5 equivalence ratio", "oxygen sensor 6 equivalence ratio",
    "oxygen sensor 7 equivalence ratio", "oxygen sensor 8 equivalence ratio"};
constexpr std::array<std::string_view, 8> kO2Current = {
    "oxygen sensor 1 current", "oxygen sensor 2 current", "oxygen sensor 3 current", "oxygen sensor 4 current",
    "oxygen sensor 5 current", "oxygen sensor 6 current", "oxygen sensor 7 current", "oxygen sensor 8 current"};

const PidInfo* Info(std::uint8_t pid) {
  static const PidInfo kUnknown{};
  static const std::array<PidInfo, 256> table = [] {
    std::array<PidInfo, 256> t{};
    const auto set = [&t](std::uint8_t p, std::string_view name, std::uint8_t min, std::uint8_t max = 0) {
      t[p] = {name, min, max == 0 ? min : max};
    };
    set(0x00, "supported PIDs 01-20", 4);
    set(0x01, "monitor status since codes were cleared", 4);
    set(0x02, "trouble code of the freeze frame", 2);
    set(0x03, "fuel system status", 2);
    set(0x04, "calculated engine load", 1);
    set(0x05, "engine coolant temperature", 1);
    set(0x06, "short term fuel trim, bank 1", 1, 2);
    set(0x07, "long term fuel trim, bank 1", 1, 2);
    set(0x08, "short term fuel trim, bank 2", 1, 2);
    set(0x09, "long term fuel trim, bank 2", 1, 2);
    set(0x0A, "fuel pressure", 1);
    set(0x0B, "intake manifold absolute pressure", 1);
    set(0x0C, "engine speed", 2);
    set(0x0D, "vehicle speed", 1);
    set(0x0E, "timing advance", 1);
    set(0x0F, "intake air temperature", 1);
    set(0x10, "air flow rate", 2);
    set(0x11, "throttle position", 1);
    set(0x12, "commanded secondary air status", 1);
    set(0x13, "oxygen sensors present (2 banks)", 1);
    for (std::uint8_t o2 = 0x14; o2 <= 0x1B; ++o2) set(o2, "oxygen sensor voltage and fuel trim", 2);
    set(0x1C, "OBD standard", 1);
    set(0x1D, "oxygen sensors present (4 banks)", 1);
    set(0x1E, "auxiliary input status", 1);
    set(0x1F, "run time since engine start", 2);
    set(0x20, "supported PIDs 21-40", 4);
    set(0x21, "distance travelled with the MIL on", 2);
    set(0x22, "fuel rail pressure (relative to manifold vacuum)", 2);
    set(0x23, "fuel rail gauge pressure", 2);
    for (std::uint8_t o2 = 0x24; o2 <= 0x2B; ++o2) set(o2, "oxygen sensor equivalence ratio and voltage", 4);
    set(0x2C, "commanded EGR", 1);
    set(0x2D, "EGR error", 1);
    set(0x2E, "commanded evaporative purge", 1);
    set(0x2F, "fuel tank level", 1);
    set(0x30, "warm-ups since codes were cleared", 1);
    set(0x31, "distance travelled since codes were cleared", 2);
    set(0x32, "evaporative system vapour pressure", 2);
    set(0x33, "absolute barometric pressure", 1);
    for (std::uint8_t o2 = 0x34; o2 <= 0x3B; ++o2) set(o2, "oxygen sensor equivalence ratio and current", 4);
    set(0x3C, "catalyst temperature, bank 1 sensor 1", 2);
    set(0x3D, "catalyst temperature, bank 2 sensor 1", 2);
    set(0x3E, "catalyst temperature, bank 1 sensor 2", 2);
    set(0x3F, "catalyst temperature, bank 2 sensor 2", 2);
    set(0x40, "supported PIDs 41-60", 4);
    set(0x41, "monitor status this drive cycle", 4);
    set(0x42, "control module voltage", 2);
    set(0x43, "absolute load value", 2);
    set(0x44, "commanded equivalence ratio", 2);
    set(0x45, "relative throttle position", 1);
    set(0x46, "ambient air temperature", 1);
    set(0x47, "absolute throttle position B", 1);
    set(0x48, "absolute throttle position C", 1);
    set(0x49, "accelerator pedal position D", 1);
    set(0x4A, "accelerator pedal position E", 1);
    set(0x4B, "accelerator pedal position F", 1);
    set(0x4C, "commanded throttle actuator", 1);
    set(0x4D, "time run with the MIL on", 2);
    set(0x4E, "time since codes were cleared", 2);
    set(0x4F, "maximum equivalence ratio, oxygen sensor voltage and current, manifold pressure", 4);
    set(0x50, "maximum air flow rate", 4);
    set(0x51, "fuel type", 1);
    set(0x52, "ethanol fuel", 1);
    set(0x53, "absolute evaporative system vapour pressure", 2);
    set(0x54, "evaporative system vapour pressure", 2);
    set(0x55, "short term secondary oxygen sensor trim, banks 1 and 3", 1, 2);
    set(0x56, "long term secondary oxygen sensor trim, banks 1 and 3", 1, 2);
    set(0x57, "short term secondary oxygen sensor trim, banks 2 and 4", 1, 2);
    set(0x58, "long term secondary oxygen sensor trim, banks 2 and 4", 1, 2);
    set(0x59, "fuel rail absolute pressure", 2);
    set(0x5A, "relative accelerator pedal position", 1);
    set(0x5B, "hybrid battery pack remaining life", 1);
    set(0x5C, "engine oil temperature", 1);
    set(0x5D, "fuel injection timing", 2);
    set(0x5E, "engine fuel rate", 2);
    set(0x60, "supported PIDs 61-80", 4);
    set(0x61, "driver's demand engine torque", 1);
    set(0x62, "actual engine torque", 1);
    set(0x63, "engine reference torque", 2);
    set(0x64, "engine torque at idle and points 1 to 4", 5);
    set(0x80, "supported PIDs 81-A0", 4);
    set(0xA0, "supported PIDs A1-C0", 4);
    set(0xC0, "supported PIDs C1-E0", 4);
    return t;
  }();
  const PidInfo& info = table[pid];
  return info.name.empty() ? &kUnknown : &info;
}

std::string_view FuelSystemState(std::uint8_t v) {
  switch (v) {
    case 0x01: return "open loop: conditions for closed loop not yet met";
    case 0x02: return "closed loop, using oxygen sensor feedback";
    case 0x04: return "open loop: engine load or deceleration fuel cut";
    case 0x08: return "open loop: system fault";
    case 0x10: return "closed loop, with a fault in at least one oxygen sensor";
    default: return {};
  }
}

std::string_view ObdStandard(std::uint8_t v) {
  switch (v) {
    case 1: return "OBD-II (CARB)";
    case 2: return "OBD (EPA)";
    case 3: return "OBD and OBD-II";
    case 4: return "OBD-I";
    case 5: return "not OBD compliant";
    case 6: return "EOBD (Europe)";
    case 7: return "EOBD and OBD-II";
    case 8: return "EOBD and OBD";
    case 9: return "EOBD, OBD and OBD-II";
    case 10: return "JOBD (Japan)";
    case 11: return "JOBD and OBD-II";
    case 12: return "JOBD and EOBD";
    case 13: return "JOBD, EOBD and OBD-II";
    case 17: return "EMD";
    case 18: return "EMD+";
    case 19: return "HD OBD-C";
    case 20: return "HD OBD";
    case 21: return "WWH OBD";
    default: return {};
  }
}

std::string_view FuelType(std::uint8_t v) {
  switch (v) {
    case 1: return "gasoline";
    case 2: return "methanol";
    case 3: return "ethanol";
    case 4: return "diesel";
    case 5: return "LPG";
    case 6: return "CNG";
    case 7: return "propane";
    case 8: return "electric";
    case 9: return "bi-fuel, running gasoline";
    case 10: return "bi-fuel, running methanol";
    case 11: return "bi-fuel, running ethanol";
    case 12: return "bi-fuel, running LPG";
    case 13: return "bi-fuel, running CNG";
    case 14: return "bi-fuel, running propane";
    case 15: return "bi-fuel, running electricity";
    case 16: return "bi-fuel, running electric and combustion engine";
    case 17: return "hybrid gasoline";
    case 18: return "hybrid ethanol";
    case 19: return "hybrid diesel";
    case 20: return "hybrid electric";
    case 21: return "hybrid, running electric and combustion engine";
    case 22: return "hybrid regenerative";
    case 23: return "bi-fuel, running diesel";
    default: return {};
  }
}

// Builds the values of one reply.
class Values {
 public:
  Values(std::uint8_t service, std::uint8_t pid, std::span<const std::uint8_t> data, std::size_t offset,
         std::vector<Value>& out)
      : service_(service), pid_(pid), data_(data), offset_(offset), out_(out) {}

  std::uint8_t operator[](std::size_t i) const { return data_[i]; }
  [[nodiscard]] std::size_t size() const { return data_.size(); }
  [[nodiscard]] unsigned Word(std::size_t i) const { return static_cast<unsigned>(data_[i] << 8 | data_[i + 1]); }

  Value& Add(std::string_view name, std::size_t at, std::size_t count) {
    Value v;
    v.name = name;
    v.service = service_;
    v.pid = pid_;
    v.raw.assign(data_.begin() + static_cast<std::ptrdiff_t>(at),
                 data_.begin() + static_cast<std::ptrdiff_t>(at + count));
    v.bytes = {offset_ + at, count};
    out_.push_back(std::move(v));
    return out_.back();
  }
  void Number(std::string_view name, double value, std::string_view unit, int decimals, std::size_t at,
              std::size_t count) {
    Value& v = Add(name, at, count);
    v.number = value;
    v.text = NumberText(value, decimals);
    v.unit = unit;
  }
  void Text(std::string_view name, std::string text, std::size_t at, std::size_t count) {
    Add(name, at, count).text = std::move(text);
  }
  void Missing(std::string_view name, std::string why, std::string_view unit, std::size_t at, std::size_t count) {
    Value& v = Add(name, at, count);
    v.missing = std::move(why);
    v.unit = unit;
  }

  void Percent(std::string_view name, std::size_t at = 0) { Number(name, data_[at] * 100.0 / 255, "%", 1, at, 1); }
  void Temperature(std::string_view name, std::size_t at = 0) { Number(name, data_[at] - 40.0, "°C", 0, at, 1); }
  void Trim(std::string_view name, std::size_t at = 0) { Number(name, (data_[at] - 128) * 100.0 / 128, "%", 1, at, 1); }

 private:
  std::uint8_t service_;
  std::uint8_t pid_;
  std::span<const std::uint8_t> data_;
  std::size_t offset_;
  std::vector<Value>& out_;
};

void MonitorStatus(Values& v, bool this_cycle) {
  if (!this_cycle) {
    v.Text("MIL", (v[0] & 0x80) != 0 ? "on" : "off", 0, 1);
    v.Number("confirmed codes", v[0] & 0x7F, "", 0, 0, 1);
  }
  const bool compression = (v[1] & 0x08) != 0;
  v.Text("ignition", compression ? "compression" : "spark", 1, 1);
  // Supported (or enabled this cycle) in the low bits, not complete in the high.
  const std::string_view supported = this_cycle ? "not enabled" : "not supported";
  const auto monitor = [&](std::string_view name, bool has, bool incomplete, std::size_t at, std::size_t count) {
    v.Text(name, has ? (incomplete ? "not complete" : "complete") : std::string(supported), at, count);
  };
  constexpr std::string_view kContinuous[] = {"misfire monitor", "fuel system monitor", "components monitor"};
  for (int bit = 0; bit < 3; ++bit) {
    monitor(kContinuous[bit], (v[1] >> bit & 1) != 0, (v[1] >> (bit + 4) & 1) != 0, 1, 1);
  }
  constexpr std::string_view kSpark[] = {"catalyst monitor",
                                         "heated catalyst monitor",
                                         "evaporative system monitor",
                                         "secondary air system monitor",
                                         "A/C refrigerant monitor",
                                         "oxygen sensor monitor",
                                         "oxygen sensor heater monitor",
                                         "EGR system monitor"};
  constexpr std::string_view kCompression[] = {"NMHC catalyst monitor",
                                               "NOx aftertreatment monitor",
                                               {},
                                               "boost pressure monitor",
                                               {},
                                               "exhaust gas sensor monitor",
                                               "particulate filter monitor",
                                               "EGR and VVT system monitor"};
  for (int bit = 0; bit < 8; ++bit) {
    const std::string_view name = compression ? kCompression[bit] : kSpark[bit];
    if (name.empty()) continue;  // reserved
    monitor(name, (v[2] >> bit & 1) != 0, (v[3] >> bit & 1) != 0, 2, 2);
  }
}

void FuelSystem(Values& v) {
  constexpr std::string_view kNames[] = {"fuel system 1", "fuel system 2"};
  for (std::size_t i = 0; i < 2; ++i) {
    const std::uint8_t s = v[i];
    if (s == 0) {
      v.Missing(kNames[i], "not reported (00: no such fuel system)", "", i, 1);
    } else if (const auto state = FuelSystemState(s); !state.empty()) {
      v.Text(kNames[i], std::string(state), i, 1);
    } else {
      v.Missing(kNames[i], "0x" + core::HexByte(s) + " is none of the defined states (one bit of 01 to 10)", "", i, 1);
    }
  }
}

void SensorsPresent(Values& v, int banks) {
  const int per_bank = 8 / banks;
  std::string text;
  for (int bank = 0; bank < banks; ++bank) {
    std::string sensors;
    for (int s = 0; s < per_bank; ++s) {
      if ((v[0] >> (bank * per_bank + s) & 1) != 0) sensors += (sensors.empty() ? "" : " ") + std::to_string(s + 1);
    }
    if (sensors.empty()) continue;
    if (!text.empty()) text += "; ";
    text += "bank " + std::to_string(bank + 1) + ": sensor" + (sensors.size() > 1 ? "s " : " ") + sensors;
  }
  v.Text(banks == 2 ? "oxygen sensors present" : "oxygen sensors present (4 banks)", text.empty() ? "none" : text, 0,
         1);
}

void Enumerated(Values& v, std::string_view name, std::string_view text) {
  if (text.empty()) {
    v.Missing(name, std::to_string(v[0]) + " is not a value this decoder knows", "", 0, 1);
  } else {
    v.Text(name, std::string(text), 0, 1);
  }
}

}  // namespace

std::string NumberText(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  std::string s(text);
  if (decimals > 0) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  if (s == "-0") s = "0";
  return s;
}

std::string SupportedPids(std::uint8_t base, std::span<const std::uint8_t> bitmap) {
  std::string text;
  for (std::size_t byte = 0; byte < bitmap.size(); ++byte) {
    for (int bit = 7; bit >= 0; --bit) {
      if ((bitmap[byte] >> bit & 1) == 0) continue;
      const auto pid = static_cast<std::uint8_t>(base + byte * 8 + (8 - bit));
      if (!text.empty()) text += ' ';
      text += core::HexByte(pid);
    }
  }
  return text.empty() ? "none" : text;
}

std::string_view PidName(std::uint8_t pid) { return Info(pid)->name; }

std::optional<PidSize> PidDataSize(std::uint8_t pid) {
  const PidInfo* info = Info(pid);
  if (info->name.empty()) return std::nullopt;
  return PidSize{info->min, info->max};
}

void AppendPidValues(std::uint8_t service, std::uint8_t pid, std::span<const std::uint8_t> data, std::size_t offset,
                     std::vector<Value>& out) {
  const PidInfo* info = Info(pid);
  if (info->name.empty() || data.size() < info->min) return;
  Values v(service, pid, data.first(std::min<std::size_t>(data.size(), info->max)), offset, out);
  const std::string_view name = info->name;
  switch (pid) {
    case 0x00:
    case 0x20:
    case 0x40:
    case 0x60:
    case 0x80:
    case 0xA0:
    case 0xC0: v.Text(name, SupportedPids(pid, data.first(4)), 0, 4); break;
    case 0x01: MonitorStatus(v, false); break;
    case 0x41: MonitorStatus(v, true); break;
    case 0x03: FuelSystem(v); break;
    case 0x04:
    case 0x11:
    case 0x2C:
    case 0x2E:
    case 0x2F:
    case 0x45:
    case 0x47:
    case 0x48:
    case 0x49:
    case 0x4A:
    case 0x4B:
    case 0x4C:
    case 0x52:
    case 0x5A:
    case 0x5B: v.Percent(name); break;
    case 0x05:
    case 0x0F:
    case 0x46:
    case 0x5C: v.Temperature(name); break;
    case 0x06:
    case 0x07:
    case 0x08:
    case 0x09: {
      v.Trim(name);
      // An optional second byte: the same trim of bank 3 (06, 07) or bank 4.
      static constexpr std::string_view kSecond[] = {"short term fuel trim, bank 3", "long term fuel trim, bank 3",
                                                     "short term fuel trim, bank 4", "long term fuel trim, bank 4"};
      if (v.size() > 1) v.Trim(kSecond[pid - 0x06], 1);
      break;
    }
    case 0x55:
    case 0x56:
    case 0x57:
    case 0x58: {
      static constexpr std::string_view kFirst[] = {
          "short term secondary oxygen sensor trim, bank 1", "long term secondary oxygen sensor trim, bank 1",
          "short term secondary oxygen sensor trim, bank 2", "long term secondary oxygen sensor trim, bank 2"};
      static constexpr std::string_view kSecond[] = {
          "short term secondary oxygen sensor trim, bank 3", "long term secondary oxygen sensor trim, bank 3",
          "short term secondary oxygen sensor trim, bank 4", "long term secondary oxygen sensor trim, bank 4"};
      v.Trim(kFirst[pid - 0x55]);
      if (v.size() > 1) v.Trim(kSecond[pid - 0x55], 1);
      break;
    }
    case 0x0A: v.Number(name, v[0] * 3.0, "kPa", 0, 0, 1); break;
    case 0x0B:
    case 0x33: v.Number(name, v[0], "kPa", 0, 0, 1); break;
    case 0x0C: v.Number(name, v.Word(0) / 4.0, "rpm", 2, 0, 2); break;
    case 0x0D: v.Number(name, v[0], "km/h", 0, 0, 1); break;
    case 0x0E: v.Number(name, v[0] / 2.0 - 64, "° before TDC", 1, 0, 1); break;
    case 0x10: v.Number(name, v.Word(0) / 100.0, "g/s", 2, 0, 2); break;
    case 0x12: {
      std::string_view text;
      switch (v[0]) {
        case 0x01: text = "upstream"; break;
        case 0x02: text = "downstream of the catalytic converter"; break;
        case 0x04: text = "from the outside atmosphere or off"; break;
        case 0x08: text = "pump commanded on for diagnostics"; break;
        default: break;
      }
      if (text.empty()) {
        v.Missing(name, "0x" + core::HexByte(v[0]) + " is none of the defined states (one bit of 01 to 08)", "", 0, 1);
      } else {
        v.Text(name, std::string(text), 0, 1);
      }
      break;
    }
    case 0x13: SensorsPresent(v, 2); break;
    case 0x1D: SensorsPresent(v, 4); break;
    case 0x14:
    case 0x15:
    case 0x16:
    case 0x17:
    case 0x18:
    case 0x19:
    case 0x1A:
    case 0x1B: {
      const std::size_t n = pid - 0x14;
      v.Number(kO2Voltage[n], v[0] / 200.0, "V", 3, 0, 1);
      // FF: the ECU does not use this sensor to trim the fuel.
      if (v[1] == 0xFF) {
        v.Missing(kO2Trim[n], "sensor not used in trim", "%", 1, 1);
      } else {
        v.Trim(kO2Trim[n], 1);
      }
      break;
    }
    case 0x1C: Enumerated(v, name, ObdStandard(v[0])); break;
    case 0x1E: v.Text("power take-off", (v[0] & 0x01) != 0 ? "active" : "not active", 0, 1); break;
    case 0x1F: v.Number(name, v.Word(0), "s", 0, 0, 2); break;
    case 0x21:
    case 0x31: v.Number(name, v.Word(0), "km", 0, 0, 2); break;
    case 0x22: v.Number(name, v.Word(0) * 0.079, "kPa", 3, 0, 2); break;
    case 0x23:
    case 0x59: v.Number(name, v.Word(0) * 10.0, "kPa", 0, 0, 2); break;
    case 0x24:
    case 0x25:
    case 0x26:
    case 0x27:
    case 0x28:
    case 0x29:
    case 0x2A:
    case 0x2B: {
      const std::size_t n = pid - 0x24;
      v.Number(kO2Ratio[n], v.Word(0) * 2.0 / 65536, "", 3, 0, 2);
      v.Number(kO2Voltage[n], v.Word(2) * 8.0 / 65536, "V", 3, 2, 2);
      break;
    }
    case 0x2D: v.Trim(name); break;
    case 0x30: v.Number(name, v[0], "", 0, 0, 1); break;
    case 0x32: v.Number(name, static_cast<std::int16_t>(v.Word(0)) / 4.0, "Pa", 2, 0, 2); break;
    case 0x34:
    case 0x35:
    case 0x36:
    case 0x37:
    case 0x38:
    case 0x39:
    case 0x3A:
    case 0x3B: {
      const std::size_t n = pid - 0x34;
      v.Number(kO2Ratio[n], v.Word(0) / 32768.0, "", 3, 0, 2);
      v.Number(kO2Current[n], v.Word(2) / 256.0 - 128, "mA", 2, 2, 2);
      break;
    }
    case 0x3C:
    case 0x3D:
    case 0x3E:
    case 0x3F: v.Number(name, v.Word(0) / 10.0 - 40, "°C", 1, 0, 2); break;
    case 0x42: v.Number(name, v.Word(0) / 1000.0, "V", 3, 0, 2); break;
    case 0x43: v.Number(name, v.Word(0) * 100.0 / 255, "%", 1, 0, 2); break;
    case 0x44: v.Number(name, v.Word(0) / 32768.0, "", 3, 0, 2); break;
    case 0x4D:
    case 0x4E: v.Number(name, v.Word(0), "min", 0, 0, 2); break;
    case 0x4F:
      v.Number("maximum equivalence ratio", v[0], "", 0, 0, 1);
      v.Number("maximum oxygen sensor voltage", v[1], "V", 0, 1, 1);
      v.Number("maximum oxygen sensor current", v[2], "mA", 0, 2, 1);
      v.Number("maximum intake manifold absolute pressure", v[3] * 10.0, "kPa", 0, 3, 1);
      break;
    case 0x50: v.Number(name, v[0] * 10.0, "g/s", 0, 0, 1); break;
    case 0x51: Enumerated(v, name, FuelType(v[0])); break;
    case 0x53: v.Number(name, v.Word(0) / 200.0, "kPa", 3, 0, 2); break;
    case 0x54: v.Number(name, static_cast<std::int16_t>(v.Word(0)), "Pa", 0, 0, 2); break;
    case 0x5D: v.Number(name, v.Word(0) / 128.0 - 210, "°", 2, 0, 2); break;
    case 0x5E: v.Number(name, v.Word(0) / 20.0, "L/h", 2, 0, 2); break;
    case 0x61:
    case 0x62: v.Number(name, v[0] - 125.0, "%", 0, 0, 1); break;
    case 0x63: v.Number(name, v.Word(0), "N·m", 0, 0, 2); break;
    case 0x64: {
      static constexpr std::string_view kPoints[] = {"engine torque at idle", "engine torque at point 1",
                                                     "engine torque at point 2", "engine torque at point 3",
                                                     "engine torque at point 4"};
      for (std::size_t i = 0; i < 5; ++i) v.Number(kPoints[i], v[i] - 125.0, "%", 0, i, 1);
      break;
    }
    case 0x02: break;  // a trouble code: the decoder reads it as one
    default: break;
  }
}

}  // namespace decode
