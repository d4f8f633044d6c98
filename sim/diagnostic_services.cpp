#include "sim/diagnostic_services.h"

#include <algorithm>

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

// Mode 09 on the K-line: each item in frames of four bytes after 49 pid n,
// n counting the frames from 1. The VIN's 17 characters fill five frames
// behind three 00; each calibration ID takes four, 00 after a short one.
constexpr std::size_t kVinBytes = 20;
constexpr std::size_t kCalibrationIdBytes = 16;

void AppendFrames(Reply& reply, std::uint8_t pid, const Bytes& items, double p2_ms) {
  for (std::size_t at = 0; at < items.size(); at += 4) {
    Bytes data{0x49, pid, static_cast<std::uint8_t>(reply.size() + 1)};
    data.insert(data.end(), items.begin() + static_cast<long>(at), items.begin() + static_cast<long>(at + 4));
    reply.push_back({data, p2_ms});
  }
}

Bytes VinBytes(const std::string& vin) {
  Bytes bytes(kVinBytes - std::min(vin.size(), kVinBytes), 0x00);
  bytes.insert(bytes.end(), vin.end() - static_cast<long>(std::min(vin.size(), kVinBytes)), vin.end());
  return bytes;
}

Bytes CalibrationBytes(const std::vector<std::string>& ids) {
  Bytes bytes;
  for (const auto& id : ids) {
    Bytes one(id.begin(), id.begin() + static_cast<long>(std::min(id.size(), kCalibrationIdBytes)));
    one.resize(kCalibrationIdBytes, 0x00);
    bytes.insert(bytes.end(), one.begin(), one.end());
  }
  return bytes;
}

Reply VehicleInformation(std::uint8_t pid, const EcuIdentity& id, double p2_ms) {
  const bool vin = !id.vin.empty();
  const bool calibrations = !id.calibration_ids.empty();
  const auto count = [&](std::size_t frames) { return Reply{{{0x49, pid, static_cast<std::uint8_t>(frames)}, p2_ms}}; };
  Reply reply;
  switch (pid) {
    case 0x00: {
      // The PIDs 01 to 20 supported, one bit each from the top.
      std::uint32_t mask = 0;
      if (vin) mask |= 0xC0000000U;           // 01 VIN frames, 02 VIN
      if (calibrations) mask |= 0x30000000U;  // 03 calibration ID frames, 04 calibration IDs
      return {{{0x49, 0x00, static_cast<std::uint8_t>(mask >> 24), static_cast<std::uint8_t>(mask >> 16),
                static_cast<std::uint8_t>(mask >> 8), static_cast<std::uint8_t>(mask)},
               p2_ms}};
    }
    case 0x01:
      if (vin) return count(kVinBytes / 4);
      break;
    case 0x02:
      if (vin) AppendFrames(reply, pid, VinBytes(id.vin), p2_ms);
      break;
    case 0x03:
      if (calibrations) return count(id.calibration_ids.size() * kCalibrationIdBytes / 4);
      break;
    case 0x04:
      if (calibrations) AppendFrames(reply, pid, CalibrationBytes(id.calibration_ids), p2_ms);
      break;
    default: break;
  }
  return reply;  // a PID not supported: no answer, as in mode 01
}

// readDTCByStatus: 58, the number of codes, then each code and its status.
// A reply holds at most 255 data bytes: 84 codes.
constexpr std::size_t kMaxCodesPerReply = 84;

Bytes CodesByStatus(std::uint8_t status_type, std::uint16_t group, const DiagnosticMemory& memory) {
  // 00 and 02 ask for the codes the ECU has identified (stored or pending)
  // with their status; the supported-code listings it does not keep.
  if (status_type != 0x00 && status_type != 0x02) return {0x7F, 0x18, nrc::kSubFunctionNotSupported};
  Bytes data{0x58, 0x00};
  for (const auto& c : memory.Codes()) {
    if (!DiagnosticMemory::InGroup(c.code, group) || data[1] == kMaxCodesPerReply) continue;
    data.insert(data.end(), {static_cast<std::uint8_t>(c.code >> 8), static_cast<std::uint8_t>(c.code),
                             DiagnosticMemory::KwpStatus(c)});
    ++data[1];
  }
  return data;
}

// readEcuIdentification's options, as text where the ECU keeps text. The
// identification data table (80) is all of them at fixed widths, ASCII
// padded with spaces: VIN 17, hardware number 16, software number 16,
// software version 8, engine type 16, then the programming date's 4 bytes.
std::optional<Bytes> Identification(std::uint8_t option, const EcuIdentity& id) {
  const auto text = [](const std::string& s, std::size_t width = 0) {
    Bytes b(s.begin(), s.end());
    if (width > 0) b.resize(width, ' ');
    return b;
  };
  Bytes data;
  switch (option) {
    case 0x80: {
      for (const Bytes& field : {text(id.vin, 17), text(id.hardware_number, 16), text(id.software_number, 16),
                                 text(id.software_version, 8), text(id.engine_type, 16)}) {
        data.insert(data.end(), field.begin(), field.end());
      }
      data.insert(data.end(), id.programming_date.begin(), id.programming_date.end());
      return data;
    }
    case 0x90: data = text(id.vin); break;
    case 0x91: data = text(id.hardware_number); break;
    case 0x94: data = text(id.software_number); break;
    case 0x95: data = text(id.software_version); break;
    case 0x97: data = text(id.engine_type); break;
    case 0x99:  // BCD, not text
      if (id.programming_date != std::array<std::uint8_t, 4>{}) {
        data.assign(id.programming_date.begin(), id.programming_date.end());
      }
      break;
    default: break;
  }
  if (data.empty()) return std::nullopt;
  return data;
}

Reply KwpService(const Bytes& request, const EcuProfile& profile, DiagnosticMemory& memory) {
  const double p2 = profile.p2_ms;
  const std::uint8_t sid = request[0];
  const Reply invalid{{{0x7F, sid, nrc::kSubFunctionNotSupported}, p2}};
  switch (sid) {
    case 0x14: {
      if (request.size() != 3) return invalid;
      const auto group = static_cast<std::uint16_t>(request[1] << 8 | request[2]);
      memory.Clear(group);
      return {{{0x54, request[1], request[2]}, p2}};
    }
    case 0x18: {
      if (request.size() != 4) return invalid;
      return {{CodesByStatus(request[1], static_cast<std::uint16_t>(request[2] << 8 | request[3]), memory), p2}};
    }
    case 0x1A: {
      const auto data = request.size() == 2 ? Identification(request[1], profile.identity) : std::nullopt;
      if (!data) return invalid;
      Bytes reply{0x5A, request[1]};
      reply.insert(reply.end(), data->begin(), data->end());
      return {{reply, p2}};
    }
    default: return {};
  }
}

// The kind of request a service is, for the refusals, and the negative
// reply a refusing ECU gives it.
struct RefusalKind {
  Refusal Refusals::*refusal;
  std::uint8_t negative;
};

std::optional<RefusalKind> KindOf(std::uint8_t sid) {
  switch (sid) {
    case 0x03:
    case 0x07:
    case 0x18: return RefusalKind{&Refusals::codes, nrc::kBusyRepeatRequest};
    case 0x04:
    case 0x14: return RefusalKind{&Refusals::clear, nrc::kConditionsNotCorrect};
    case 0x09:
    case 0x1A: return RefusalKind{&Refusals::identify, nrc::kServiceNotSupported};
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<Reply> AnswerDiagnostics(const Bytes& request, bool kwp_format, const EcuProfile& profile,
                                       DiagnosticMemory& memory) {
  if (request.empty()) return std::nullopt;
  const std::uint8_t sid = request[0];
  const auto kind = KindOf(sid);
  if (!kind) return std::nullopt;
  const bool kwp_service = sid == 0x14 || sid == 0x18 || sid == 0x1A;
  if (kwp_service && !(kwp_format && profile.kwp_headers)) return std::nullopt;
  const Refusal refusal = profile.refusals.*(kind->refusal);

  const double p2 = profile.p2_ms;
  // A refusing ECU does nothing of what was asked: a refused clear clears
  // nothing.
  if (refusal == Refusal::kSilent) return Reply{};
  if (refusal == Refusal::kNegative) return Reply{{{0x7F, sid, kind->negative}, p2}};

  Reply reply;
  if (kwp_service) {
    reply = KwpService(request, profile, memory);
  } else if (sid == 0x03 || sid == 0x07) {
    // An OBD ECU stays silent on a request it cannot take (a wrong length).
    if (request.size() != 1) return Reply{};
    reply = CodeFrames(sid == 0x03 ? 0x43 : 0x47, sid == 0x03 ? memory.Confirmed() : memory.Pending(), p2);
  } else if (sid == 0x04) {
    if (request.size() != 1) return Reply{};
    memory.Clear();
    reply = {{{0x44}, p2}};
  } else {
    if (request.size() != 2) return Reply{};
    reply = VehicleInformation(request[1], profile.identity, p2);
  }

  if (refusal == Refusal::kPending && !reply.empty()) {
    // responsePending before the answer, each pending_ms before what follows.
    Reply pending;
    for (int i = 0; i < profile.pending_replies; ++i) {
      pending.push_back({{0x7F, sid, nrc::kResponsePending}, i == 0 ? p2 : profile.pending_ms});
    }
    if (!pending.empty()) reply.front().pause_ms = profile.pending_ms;
    reply.insert(reply.begin(), pending.begin(), pending.end());
  }
  return reply;
}

}  // namespace sim
