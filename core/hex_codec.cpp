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
    (void)bytes.Append(static_cast<std::uint8_t>(high * 16 + low));  // 127 pairs at most: it fits
  }
  return bytes;
}

void ParseHexText(std::string_view text, ByteString& destination) {
  if (auto converted = ConvertHexText(text)) destination = *converted;
}

std::uint8_t AdditiveChecksum(const std::uint8_t* data, std::size_t count) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += data[i];
  return static_cast<std::uint8_t>(sum & 0xFFu);
}

std::uint8_t AdditiveChecksum(const ByteString& bytes) { return AdditiveChecksum(bytes.data(), bytes.size()); }

std::string HexByte(std::uint8_t byte) {
  return {kUpperDigits[byte >> 4], kUpperDigits[byte & 0x0F]};
}

std::string SpacedHex(std::span<const std::uint8_t> bytes) {
  std::string text = HexText(bytes.data(), bytes.size());
  if (!text.empty()) text.pop_back();
  return text;
}

std::string HexText(const std::uint8_t* data, std::size_t count) {
  std::string text;
  text.reserve(count * 3);
  for (std::size_t i = 0; i < count; ++i) {
    text += kUpperDigits[data[i] >> 4];
    text += kUpperDigits[data[i] & 0x0F];
    text += ' ';
  }
  return text;
}

std::vector<std::string_view> LogLines(std::string_view text) {
  std::vector<std::string_view> lines;
  do {
    lines.push_back(text.substr(0, kLogLineMaxChars));
    text.remove_prefix(lines.back().size());
  } while (!text.empty());
  return lines;
}

}  // namespace core
