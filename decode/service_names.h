#pragma once
// Names of services and of negative response codes: the OBD-II modes of SAE
// J1979 (01 to 0A) and the diagnostic services of ISO 14230-3, by the id of
// their request; a positive reply carries the request's id + 0x40.

#include <cstdint>
#include <string>
#include <string_view>

namespace decode {

// "mode 01: current data", "readDataByLocalIdentifier"; empty for an id
// neither names.
[[nodiscard]] std::string_view ServiceName(std::uint8_t request_id);

inline constexpr std::uint8_t kNegativeReply = 0x7F;
inline constexpr std::uint8_t kResponsePending = 0x78;

// The name ISO 14230-3 gives a negative response code ("requestOutOfRange");
// for one it does not name, the value and why: "0x13, not in ISO 14230",
// "0x9A, manufacturer-specific".
[[nodiscard]] std::string NegativeCodeName(std::uint8_t code);

}  // namespace decode
