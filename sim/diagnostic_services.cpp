#include "sim/diagnostic_services.h"

namespace sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kCodesPerFrame = 3;  // seven data bytes: the mode and three codes

// Modes 03 and 07: three codes a frame, 00 00 filling the last; no code at
// all is one frame of zeros.
Reply CodeFrames(std::uint8_t reply_id, const std::vector<std::uint16_t>& codes, double p2_ms) {
  Reply reply;
  std::size_t i = 0;
  do {
    Bytes data{reply_id};
    for (std::size_t k = 0; k < kCodesPerFrame; ++k, ++i) {
      const std::uint16_t code = i < codes.size() ? codes[i] : 0;
      data.push_back(static_cast<std::uint8_t>(code >> 8));
      data.push_back(static_cast<std::uint8_t>(code));
    }
    reply.push_back({data, p2_ms});
  } while (i < codes.size());
  return reply;
}

}  // namespace

std::optional<Reply> AnswerDiagnostics(const Bytes& request, const EcuProfile& profile, DiagnosticMemory& memory) {
  if (request.empty()) return std::nullopt;
  const double p2 = profile.p2_ms;
  // An OBD ECU stays silent on a request it cannot take (a wrong length).
  switch (request[0]) {
    case 0x03:
      if (request.size() != 1) return Reply{};
      return CodeFrames(0x43, memory.Confirmed(), p2);
    case 0x07:
      if (request.size() != 1) return Reply{};
      return CodeFrames(0x47, memory.Pending(), p2);
    case 0x04:
      if (request.size() != 1) return Reply{};
      memory.Clear();
      return Reply{{{0x44}, p2}};
    default: return std::nullopt;
  }
}

}  // namespace sim
