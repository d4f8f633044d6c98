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
    case 0x09:
      if (request.size() != 2) return Reply{};
      return VehicleInformation(request[1], profile.identity, p2);
    default: return std::nullopt;
  }
}

}  // namespace sim
