#include "kline/frame_builder.h"

#include "core/hex_codec.h"

namespace kline {

FrameHeader Iso9141Request() { return {HeaderForm::kIso9141, 0x68, 0x6A, 0xF1, false}; }

FrameHeader Iso9141Reply(std::uint8_t ecu) { return {HeaderForm::kIso9141, 0x48, 0x6B, ecu, false}; }

FrameBuild BuildFrame(const FrameHeader& header, std::span<const std::uint8_t> data) {
  if (data.empty()) return {std::nullopt, "no data: a frame carries at least a service id"};
  if (data.size() > kMaxDataBytes) {
    return {std::nullopt, std::to_string(data.size()) + " data bytes: a frame carries at most 255"};
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve(data.size() + 5);
  if (header.form == HeaderForm::kIso9141) {
    // The first byte must announce the form (A1A0 = 01) or no reader takes
    // the frame for what it is.
    if (FormOf(header.iso9141_first) != HeaderForm::kIso9141) {
      return {std::nullopt, "header byte " + core::HexByte(header.iso9141_first) + " is no ISO 9141-2 header"};
    }
    bytes = {header.iso9141_first, header.target, header.source};
  } else {
    const bool length_byte = header.length_byte || data.size() > 0x3F;
    std::uint8_t format = 0x00;
    if (header.form == HeaderForm::kPhysical) format = 0x80;
    if (header.form == HeaderForm::kFunctional) format = 0xC0;
    if (!length_byte) format = static_cast<std::uint8_t>(format | data.size());
    bytes.push_back(format);
    if (header.form != HeaderForm::kNoAddress) {
      bytes.push_back(header.target);
      bytes.push_back(header.source);
    }
    if (length_byte) bytes.push_back(static_cast<std::uint8_t>(data.size()));
  }
  bytes.insert(bytes.end(), data.begin(), data.end());
  bytes.push_back(core::AdditiveChecksum(bytes.data(), bytes.size()));
  return {std::move(bytes), {}};
}

}  // namespace kline
