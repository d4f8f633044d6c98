#pragma once
// The ECU's memory of faults: the trouble codes it has stored or holds as
// pending, the malfunction lamp they light, and the readiness monitors that a
// clear sets back to "not complete". Mode 01 PID 01 reports it, modes 03 and
// 07 and readDTCByStatus list it, mode 04 and clearDiagnosticInformation
// empty it. It lives as long as the simulated ECU: a clear stays cleared
// until the line (the program) starts again.

#include <array>
#include <cstdint>
#include <vector>

#include "sim/ecu_profile.h"

namespace sim {

class DiagnosticMemory {
 public:
  explicit DiagnosticMemory(std::vector<TroubleCode> codes);

  [[nodiscard]] const std::vector<TroubleCode>& Codes() const { return codes_; }
  // The confirmed codes (mode 03) and the pending ones (mode 07), in order.
  [[nodiscard]] std::vector<std::uint16_t> Confirmed() const;
  [[nodiscard]] std::vector<std::uint16_t> Pending() const;
  // The lamp is on while a confirmed code is stored.
  [[nodiscard]] bool MilOn() const;

  // Mode 01 PID 01: A the lamp (bit 7) and the number of confirmed codes;
  // B the continuous monitors (misfire, fuel system, components) supported
  // in bits 0-2 and not complete in bits 4-6, a spark-ignition engine (bit 3
  // clear); C the other monitors supported (catalyst, evaporative system, O2
  // sensor, O2 sensor heater), D those not complete.
  [[nodiscard]] std::array<std::uint8_t, 4> MonitorStatus() const;

  // The status byte readDTCByStatus gives a code: bit 7 the lamp, bits 6-5
  // the storage state (01 stored, not present now; 10 pending; 11 present).
  [[nodiscard]] static std::uint8_t KwpStatus(const TroubleCode& code);

  // Forgets every code (mode 04); the monitors start again.
  void Clear();
  // Forgets the codes of a group as clearDiagnosticInformation names it:
  // FF00 every code, 0000 / 4000 / 8000 / C000 every code of the powertrain,
  // chassis, body or network, any other value that one code.
  void Clear(std::uint16_t group);
  // Whether `code` belongs to `group` (as above).
  [[nodiscard]] static bool InGroup(std::uint16_t code, std::uint16_t group);

 private:
  std::vector<TroubleCode> codes_;
  bool cleared_ = false;
};

}  // namespace sim
