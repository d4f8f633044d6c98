#pragma once
// Identity data: SAE J1979 mode 09 (vehicle information) and ISO 14230-3
// readEcuIdentification, and how their bytes are shown.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace decode {

// Bytes as text where they are printable ASCII and as hex where they are
// not. Padding around text (00, FF, spaces) is dropped; all printable gives
// the text alone ("WDB2030461A123456"), a mix gives quoted runs of text
// between hex bytes ("\"1037\" 20 03").
struct ShownBytes {
  std::string text;
  bool printable = false;  // the text alone, no hex in it
};
[[nodiscard]] ShownBytes ShowBytes(std::span<const std::uint8_t> bytes);

// Mode 09 PIDs: "VIN", "number of VIN frames", "calibration ID" ...; empty
// for one not named here.
[[nodiscard]] std::string_view VehicleInfoName(std::uint8_t pid);

// readEcuIdentification options: "VIN", "system supplier's ECU software
// number" ...; empty for one not named here (a manufacturer's own).
[[nodiscard]] std::string_view EcuIdentificationName(std::uint8_t option);

}  // namespace decode
