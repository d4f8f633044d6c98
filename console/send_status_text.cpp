#include "console/send_status_text.h"

#include "core/byte_string.h"
#include "core/hex_codec.h"

namespace console {
namespace {

std::string Hex(const core::ByteString& bytes) {
  std::string text = core::HexText(bytes.data(), bytes.size());
  if (!text.empty()) text.pop_back();
  return text;
}

std::string Stop(const core::HexConversion& c) {
  return "\"" + c.stop_pair + "\" (character " + std::to_string(c.stop_at + 1) + ")";
}

std::string Odd(const core::HexConversion& c) {
  return "an odd number of characters (" + std::to_string(c.length) + ") once the spaces are removed";
}

const std::string kCut = "only the first 255 characters are read";

}  // namespace

std::string NotWholeStatus(const core::HexConversion& c, bool with_checksum) {
  using Kind = core::HexConversion::Kind;
  if (c.whole() || c.kind == Kind::kEmpty) return {};
  if (c.kind == Kind::kOddLength) return "Nothing sent: " + Odd(c) + (c.cut ? "; " + kCut : "");
  const std::string checksum = core::HexByte(core::AdditiveChecksum(c.bytes));
  std::string sent;
  if (!c.bytes.empty()) {
    sent = "Sent only " + Hex(c.bytes) + (with_checksum ? " and the checksum " + checksum : "");
  } else {
    sent = with_checksum ? "Sent only the checksum " + checksum : "Nothing sent";
  }
  if (c.kind == Kind::kStopped) {
    return sent + ": the conversion stopped at " + Stop(c) + ", the rest was not sent" + (c.cut ? "; " + kCut : "");
  }
  return sent + ": " + kCut;
}

std::string RowConversionNote(const core::HexConversion& c) {
  using Kind = core::HexConversion::Kind;
  if (c.whole() || c.kind == Kind::kEmpty) return {};
  if (c.kind == Kind::kOddLength) return "Not sent: " + Odd(c) + (c.cut ? "; " + kCut : "");
  const std::string sends = c.bytes.empty() ? "no bytes are sent" : Hex(c.bytes) + " is sent";
  if (c.kind == Kind::kStopped) {
    return "Not sent whole: the conversion stops at " + Stop(c) + "; " + sends + (c.cut ? "; " + kCut : "");
  }
  return "Not sent whole: " + kCut;
}

}  // namespace console
