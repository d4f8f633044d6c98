#include "elm/chip_reply.h"

#include <cctype>

#include "core/hex_codec.h"
#include "kline/frame_parser.h"

namespace elm {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (u >= 'A' && u <= 'F') return u - 'A' + 10;
  return -1;
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// An ISO 14230 frame of more than seven data bytes as a chip without ATAL
// shows it: the header and seven data bytes, no checksum.
bool CutByTheChip(const std::vector<std::uint8_t>& bytes) {
  if (bytes.empty() || kline::FormOf(bytes[0]) == kline::HeaderForm::kIso9141) return false;
  std::size_t header = kline::FormOf(bytes[0]) == kline::HeaderForm::kNoAddress ? 1 : 3;
  std::size_t length = bytes[0] & 0x3F;
  if (length == 0) {
    if (bytes.size() <= header) return false;
    length = bytes[header];
    ++header;
  }
  return length > 7 && bytes.size() == header + 7;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> HexLine(const std::string& line) {
  std::vector<std::uint8_t> bytes;
  int high = -1;
  for (char c : line) {
    if (c == ' ') {
      if (high >= 0) return std::nullopt;  // a lone digit
      continue;
    }
    const int d = HexDigit(c);
    if (d < 0) return std::nullopt;
    if (high < 0) {
      high = d;
    } else {
      bytes.push_back(static_cast<std::uint8_t>(high * 16 + d));
      high = -1;
    }
  }
  if (high >= 0 || bytes.empty()) return std::nullopt;
  return bytes;
}

std::string HexBytes(std::span<const std::uint8_t> bytes) { return core::SpacedHex(bytes); }

ParsedReply ParseReply(const std::vector<std::string>& lines, bool headers) {
  ParsedReply reply;
  for (const std::string& line : lines) {
    if (StartsWith(line, "SEARCHING")) {
      reply.notes.push_back(line);
      continue;
    }
    if (const auto error = ErrorOfLine(line)) {
      if (!reply.error) reply.error = error;
      continue;
    }
    if (StartsWith(line, "BUS INIT")) {  // ...OK: the chip woke the bus for this request
      reply.notes.push_back(line);
      continue;
    }
    std::string data;
    const bool flagged = EndsInDataError(line, data);
    const auto bytes = HexLine(data);
    if (!bytes) {
      reply.unexpected.push_back(line);
      continue;
    }
    ReplyLine r;
    r.bytes = *bytes;
    r.chip_flagged = flagged;
    if (headers) {
      kline::FrameParse parsed = kline::ParseFrame(r.bytes);
      r.frame = std::move(parsed.frame);
      r.problem = parsed.error;
      if (r.frame && r.problem.empty() && flagged) r.problem = "the chip marks it <DATA ERROR";
      if (!r.frame && CutByTheChip(r.bytes)) {
        r.problem = "the chip showed 7 of its data bytes and no checksum: long replies need ATAL";
      }
    } else if (flagged) {
      r.problem = "the chip marks it <DATA ERROR";
    }
    reply.lines.push_back(std::move(r));
  }
  return reply;
}

}  // namespace elm
