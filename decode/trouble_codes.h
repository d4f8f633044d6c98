#pragma once
// Trouble codes as a technician writes them, and what a readDTCByStatus
// status byte says.
//
// Two bytes a code: the top two bits of the first name the system (00 P
// powertrain, 01 C chassis, 10 B body, 11 U network), the next two the first
// digit (0 to 3), then three hex digits: 03 01 is P0301, 43 00 is C0300.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace decode {

// "P0301".
[[nodiscard]] std::string TroubleCodeText(std::uint16_t code);

// The two bytes of "P0301" (any case); nullopt when the text is no code.
[[nodiscard]] std::optional<std::uint16_t> ParseTroubleCode(std::string_view text);

// ISO 14230-3's status of a trouble code: bit 7 the warning lamp called for,
// bits 6-5 the storage state, bit 4 the readiness flag, bits 3-0 a fault
// symptom the manufacturer defines. One text per thing it says.
[[nodiscard]] std::vector<std::string> KwpCodeStatusText(std::uint8_t status);

}  // namespace decode
