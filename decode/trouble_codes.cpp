#include "decode/trouble_codes.h"

namespace decode {
namespace {

constexpr char kSystems[] = {'P', 'C', 'B', 'U'};
constexpr char kHex[] = "0123456789ABCDEF";

std::optional<int> HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return std::nullopt;
}

}  // namespace

std::string TroubleCodeText(std::uint16_t code) {
  std::string text(5, ' ');
  text[0] = kSystems[code >> 14];
  text[1] = static_cast<char>('0' + ((code >> 12) & 0x3));
  text[2] = kHex[(code >> 8) & 0xF];
  text[3] = kHex[(code >> 4) & 0xF];
  text[4] = kHex[code & 0xF];
  return text;
}

std::optional<std::uint16_t> ParseTroubleCode(std::string_view text) {
  if (text.size() != 5) return std::nullopt;
  int system = -1;
  for (int i = 0; i < 4; ++i) {
    if (text[0] == kSystems[i] || text[0] == kSystems[i] + ('a' - 'A')) system = i;
  }
  if (system < 0 || text[1] < '0' || text[1] > '3') return std::nullopt;
  unsigned value = static_cast<unsigned>(system) << 14 | static_cast<unsigned>(text[1] - '0') << 12;
  for (std::size_t i = 2; i < 5; ++i) {
    const auto digit = HexDigit(text[i]);
    if (!digit) return std::nullopt;
    value |= static_cast<unsigned>(*digit) << (4 * (4 - i));
  }
  return static_cast<std::uint16_t>(value);
}

std::vector<std::string> KwpCodeStatusText(std::uint8_t status) {
  std::vector<std::string> text;
  switch ((status >> 5) & 0x3) {
    case 0: text.emplace_back("no fault at the time of the request"); break;
    case 1: text.emplace_back("stored, not present at the time of the request"); break;
    case 2: text.emplace_back("maturing (intermittent) at the time of the request"); break;
    default: text.emplace_back("present at the time of the request"); break;
  }
  if ((status & 0x80) != 0) text.emplace_back("warning lamp called for");
  if ((status & 0x10) != 0) text.emplace_back("readiness flag set");
  if ((status & 0x0F) != 0)
    text.emplace_back("fault symptom " + std::to_string(status & 0x0F) + " (the manufacturer's)");
  return text;
}

}  // namespace decode
