#include "elm/chip_request.h"

#include "core/hex_codec.h"
#include "kline/frame.h"

namespace elm {
namespace {

std::string Hex(std::span<const std::uint8_t> bytes) {
  std::string text;
  for (std::uint8_t b : bytes) text += " " + core::HexByte(b);
  return text;
}

}  // namespace

ChipRequest SplitRequest(std::span<const std::uint8_t> bytes) {
  ChipRequest r;
  const auto raw = [&] {
    r.header.reset();
    r.data.assign(bytes.begin(), bytes.end());
    return r;
  };
  if (bytes.size() < 4) return raw();
  const kline::HeaderForm form = kline::FormOf(bytes[0]);
  if (form == kline::HeaderForm::kNoAddress) return raw();  // the chip always sends addresses
  r.header = Header{bytes[0], bytes[1], bytes[2]};
  std::size_t data_at = 3;
  std::size_t data_end = bytes.size();
  if (form == kline::HeaderForm::kIso9141) {
    // No length: a last byte that sums up the rest is the checksum.
    if (bytes.size() >= 5 && core::AdditiveChecksum(bytes.data(), bytes.size() - 1) == bytes.back()) --data_end;
  } else {
    std::size_t length = bytes[0] & 0x3F;
    if (length == 0) {
      length = bytes[3];
      data_at = 4;
      r.header->at(0) = static_cast<std::uint8_t>(bytes[0] & 0xC0);
    }
    if (length == 0 || data_at + length > bytes.size()) {
      // The length does not fit what was written: send what follows the header.
      r.note = "the format byte's length does not match the bytes written: sent as data";
    } else {
      data_end = data_at + length;
      if (data_end < bytes.size()) {
        const std::uint8_t sum = core::AdditiveChecksum(bytes.data(), data_end);
        if (bytes[data_end] != sum) {
          r.note = "checksum " + core::HexByte(bytes[data_end]) + " written, the chip sends " + core::HexByte(sum);
        }
        if (data_end + 1 < bytes.size()) {
          if (!r.note.empty()) r.note += "; ";
          r.note += "bytes after the frame not sent:" + Hex(bytes.subspan(data_end + 1));
        }
      }
    }
  }
  r.data.assign(bytes.begin() + static_cast<long>(data_at), bytes.begin() + static_cast<long>(data_end));
  if (r.data.empty()) return raw();
  return r;
}

std::string HeaderCommand(const Header& header) { return "ATSH" + Hex(header); }

std::string KeepAliveCommand(const Header& header) {
  if (kline::FormOf(header[0]) == kline::HeaderForm::kIso9141) return "ATWM" + Hex(header) + " 01 00";
  const std::uint8_t format = static_cast<std::uint8_t>((header[0] & 0xC0) | 0x01);
  return "ATWM" + Hex(std::array<std::uint8_t, 4>{format, header[1], header[2], 0x3E});
}

}  // namespace elm
