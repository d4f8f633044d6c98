#include "values/row_decode.h"

#include <optional>
#include <vector>

#include "core/byte_string.h"
#include "core/hex_codec.h"
#include "decode/decoder.h"
#include "kline/frame_parser.h"
#include "kline/frame_splitter.h"

namespace values {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Pairs of hex digits between spaces, and nothing else; nothing for text
// that is no hex.
std::optional<std::vector<std::uint8_t>> StrictHex(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    if (i + 1 >= text.size()) return std::nullopt;
    const int high = HexDigit(text[i]);
    const int low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0 || (i + 2 < text.size() && text[i + 2] != ' ')) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    i += 2;
  }
  if (bytes.empty()) return std::nullopt;
  return bytes;
}

// A request row's bytes as a send puts them on the line.
std::optional<std::vector<std::uint8_t>> AsSent(std::string_view row, bool with_checksum) {
  const std::optional<core::ByteString> bytes = core::ConvertHexText(row);
  if (!bytes || bytes->empty()) return std::nullopt;
  std::vector<std::uint8_t> out(bytes->data(), bytes->data() + bytes->size());
  if (with_checksum && out.size() < core::ByteString::kMaxLength) {
    out.push_back(core::AdditiveChecksum(*bytes));
  }
  return out;
}

void Block(std::string& text, const std::string& block) {
  if (!text.empty()) text += "\n\n";
  text += block;
}

// Received bytes split into frames by lengths and checksums; each decoded
// (against `request` when given).
std::string Frames(const std::vector<std::uint8_t>& bytes, const kline::Frame* request, bool mark_echo) {
  kline::FrameSplitter splitter;
  splitter.Feed(bytes);
  splitter.Flush();
  std::string text;
  for (const kline::SplitPiece& piece : splitter.Take()) {
    if (const auto* f = std::get_if<kline::Frame>(&piece)) {
      const decode::Decoded d = request != nullptr ? decode::DecodeReply(*f, *request) : decode::Decode(*f);
      std::string head = core::SpacedHex(f->bytes);
      if (mark_echo && d.direction == decode::Direction::kRequest) head += " (the echo of the tester's request)";
      Block(text, head + "\n" + decode::FullText(d));
    } else if (const auto* l = std::get_if<kline::Leftover>(&piece)) {
      Block(text, core::SpacedHex(l->bytes) + "\nnot a frame: " + l->reason);
    }
  }
  return text;
}

}  // namespace

std::string LogRowDecode(std::string_view row) {
  const auto bytes = StrictHex(row);
  if (!bytes) return {};
  return Frames(*bytes, nullptr, true);
}

std::string RequestRowDecode(std::string_view row, bool with_checksum) {
  const auto bytes = AsSent(row, with_checksum);
  if (!bytes) return {};
  const decode::Decoded d = decode::Decode(*bytes);
  return core::SpacedHex(*bytes) + (with_checksum ? " (with the checksum ChS appends)" : "") + "\n" +
         decode::FullText(d);
}

std::string ReplyRowDecode(std::string_view reply, std::string_view request_row, bool with_checksum) {
  const auto bytes = StrictHex(reply);
  if (!bytes) return {};
  std::optional<kline::Frame> request;
  if (const auto sent = AsSent(request_row, with_checksum)) {
    kline::FrameParse p = kline::ParseFrame(*sent);
    if (p.frame) request = std::move(p.frame);
  }
  return Frames(*bytes, request ? &*request : nullptr, false);
}

}  // namespace values
