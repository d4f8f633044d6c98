#include "core/hex_codec.h"

#include <algorithm>

namespace core {
namespace {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

constexpr char kUpperDigits[] = "0123456789ABCDEF";

}  // namespace

std::optional<ByteString> ConvertHexText(std::string_view text) {
  text = text.substr(0, ByteString::kMaxLength);
  std::string compact;
  compact.reserve(text.size());
  std::copy_if(text.begin(), text.end(), std::back_inserter(compact), [](char c) { return c != ' '; });
  if (compact.empty() || compact.size() % 2 != 0) return std::nullopt;

  ByteString bytes;
  for (std::size_t i = 0; i + 1 < compact.size(); i += 2) {
    const int high = HexDigitValue(compact[i]);
    const int low = HexDigitValue(compact[i + 1]);
    if (high < 0 || low < 0) break;
    bytes.Append(static_cast<std::uint8_t>(high * 16 + low));
  }
  return bytes;
}

void ParseHexText(std::string_view text, ByteString& destination) {
  if (auto converted = ConvertHexText(text)) destination = *converted;
}

std::uint8_t AdditiveChecksum(const ByteString& bytes) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) sum += bytes[i];
  return static_cast<std::uint8_t>(sum & 0xFFu);
}

std::string HexByte(std::uint8_t byte) {
  return {kUpperDigits[byte >> 4], kUpperDigits[byte & 0x0F]};
}

std::string HexLine(const std::uint8_t* data, std::size_t count) {
  const std::size_t shown = std::min(count, kHexLineMaxBytes);
  std::string line;
  line.reserve(shown * 3);
  for (std::size_t i = 0; i < shown; ++i) {
    line += kUpperDigits[data[i] >> 4];
    line += kUpperDigits[data[i] & 0x0F];
    line += ' ';
  }
  return line;
}

}  // namespace core
