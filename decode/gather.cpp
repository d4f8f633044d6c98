#include "decode/gather.h"

#include "core/hex_codec.h"
#include "decode/decoder.h"
#include "decode/identity.h"

namespace decode {
namespace {

// On the K-line each mode 09 frame carries four bytes of its item.
constexpr std::size_t kPartBytes = 4;
constexpr std::size_t kVinFrames = 5;
constexpr std::size_t kCalibrationIdBytes = 16;
constexpr std::size_t kEcuNameFrames = 5;

// The bytes of messages 1 to `count` (or as many as came without a gap,
// when `count` is not known) once all of them came.
std::optional<std::vector<std::uint8_t>> Joined(const std::map<std::uint8_t, std::vector<std::uint8_t>>& parts,
                                                std::optional<std::size_t> count) {
  std::vector<std::uint8_t> bytes;
  std::size_t n = 0;
  for (std::size_t m = 1; m <= 255; ++m) {
    const auto it = parts.find(static_cast<std::uint8_t>(m));
    if (it == parts.end()) break;
    bytes.insert(bytes.end(), it->second.begin(), it->second.end());
    ++n;
    if (count && n == *count) break;
  }
  if (n == 0 || (count && n < *count)) return std::nullopt;
  return bytes;
}

std::string Text(const std::vector<std::uint8_t>& bytes) { return ShowBytes(bytes).text; }

}  // namespace

bool CodeGatherer::Add(const kline::Frame& reply, const DecodeOptions* options) {
  if (!reply.checksum_ok()) return false;
  const std::uint8_t sid = reply.service();
  if (sid != 0x43 && sid != 0x47 && sid != 0x4A && sid != 0x53 && sid != 0x58) return false;
  const Decoded d = Decode(reply, options ? *options : DecodeOptions{});
  ++frames_;
  if (sid == 0x58 && reply.data().size() >= 2) Expect(reply.data()[1]);
  const std::uint8_t source = reply.source.value_or(0);
  for (const TroubleCode& c : d.codes) {
    if (seen_.insert({source, c.raw}).second) codes_.push_back(c);
  }
  return true;
}

bool VehicleInfoGatherer::Add(const kline::Frame& reply) {
  if (!reply.checksum_ok()) return false;
  const auto data = reply.data();
  if (data.size() < 3 || data[0] != 0x49) return false;
  const std::uint8_t pid = data[1];
  if (pid % 2 == 1 && pid <= 0x09 && data.size() == 3) {
    counts_[static_cast<std::uint8_t>(pid + 1)] = data[2];
    return true;
  }
  if (pid == 0x00 || pid > 0x0B) return false;
  parts_[pid][data[2]].assign(data.begin() + 3, data.end());
  return true;
}

std::optional<std::size_t> VehicleInfoGatherer::FrameCount(std::uint8_t pid) const {
  const auto it = counts_.find(pid);
  if (it == counts_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> VehicleInfoGatherer::Vin() const {
  const auto it = parts_.find(0x02);
  if (it == parts_.end()) return std::nullopt;
  const auto count = FrameCount(0x02);
  const auto first = it->second.find(1);
  // One frame with the whole VIN (an ISO 14230 frame has room for it).
  if (first != it->second.end() && first->second.size() >= 17 && it->second.size() == 1) return Text(first->second);
  const auto bytes = Joined(it->second, count ? count : std::optional<std::size_t>(kVinFrames));
  if (!bytes) return std::nullopt;
  return Text(*bytes);
}

std::vector<std::string> VehicleInfoGatherer::CalibrationIds() const {
  std::vector<std::string> ids;
  const auto it = parts_.find(0x04);
  if (it == parts_.end()) return ids;
  const auto bytes = Joined(it->second, FrameCount(0x04));
  if (!bytes) return ids;
  for (std::size_t at = 0; at + kCalibrationIdBytes <= bytes->size(); at += kCalibrationIdBytes) {
    ids.push_back(
        Text(std::vector<std::uint8_t>(bytes->begin() + static_cast<std::ptrdiff_t>(at),
                                       bytes->begin() + static_cast<std::ptrdiff_t>(at + kCalibrationIdBytes))));
  }
  return ids;
}

std::vector<std::string> VehicleInfoGatherer::Cvns() const {
  std::vector<std::string> cvns;
  const auto it = parts_.find(0x06);
  if (it == parts_.end()) return cvns;
  const auto bytes = Joined(it->second, FrameCount(0x06));
  if (!bytes) return cvns;
  for (std::size_t at = 0; at + kPartBytes <= bytes->size(); at += kPartBytes) {
    std::string cvn;
    for (std::size_t i = 0; i < kPartBytes; ++i) cvn += core::HexByte((*bytes)[at + i]);
    cvns.push_back(cvn);
  }
  return cvns;
}

std::optional<std::string> VehicleInfoGatherer::EcuName() const {
  const auto it = parts_.find(0x0A);
  if (it == parts_.end()) return std::nullopt;
  const auto count = FrameCount(0x0A);
  const auto bytes = Joined(it->second, count ? count : std::optional<std::size_t>(kEcuNameFrames));
  if (!bytes) return std::nullopt;
  return Text(*bytes);
}

}  // namespace decode
