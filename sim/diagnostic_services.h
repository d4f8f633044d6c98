#pragma once
// The simulated ECU's trouble-code and identification services: what it
// answers to modes 03, 04, 07 and 09 and, on an ISO 14230 ECU, to
// clearDiagnosticInformation (14), readDTCByStatus (18) and
// readEcuIdentification (1A), with the refusals its profile asks for.
//
// Replies of ISO 9141-2 size (modes 03, 07, 09) come as several frames of at
// most seven data bytes, P2 apart, as an OBD ECU on the K-line sends them;
// the ISO 14230 services answer in one frame of up to 255 data bytes.

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/diagnostic_memory.h"
#include "sim/ecu_profile.h"

namespace sim {

// One frame of an answer: its data (service id and parameters, without
// header and checksum) and the pause before it, from the end of the request
// or of the frame before.
struct ReplyFrame {
  std::vector<std::uint8_t> data;
  double pause_ms = 0;
  friend bool operator==(const ReplyFrame&, const ReplyFrame&) = default;
};
using Reply = std::vector<ReplyFrame>;  // empty: no answer

// The answer to `request` (service id and parameters) when it is one of the
// services above, else nullopt. The ISO 14230 services are answered to a
// request with a format byte header (`kwp_format`). Clearing changes `memory`.
[[nodiscard]] std::optional<Reply> AnswerDiagnostics(const std::vector<std::uint8_t>& request, bool kwp_format,
                                                     const EcuProfile& profile, DiagnosticMemory& memory);

// Negative response codes the simulated ECUs give.
namespace nrc {
inline constexpr std::uint8_t kServiceNotSupported = 0x11;
inline constexpr std::uint8_t kSubFunctionNotSupported = 0x12;  // or an invalid format
inline constexpr std::uint8_t kBusyRepeatRequest = 0x21;
inline constexpr std::uint8_t kConditionsNotCorrect = 0x22;
inline constexpr std::uint8_t kResponsePending = 0x78;
}  // namespace nrc

}  // namespace sim
