#include "app/decode_command.h"

#include <cstdint>
#include <optional>
#include <variant>

#include "core/hex_codec.h"
#include "decode/decoder.h"
#include "kline/frame_builder.h"
#include "kline/frame_parser.h"
#include "kline/frame_splitter.h"

namespace app {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::optional<int> HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return std::nullopt;
}

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Hex digits in pairs, blanks anywhere between them.
struct HexParse {
  Bytes bytes;
  std::string error;
};

HexParse ParseHex(const std::string& text) {
  HexParse p;
  int high = -1;  // the first digit of a pair, while its second is due
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (Blank(c)) continue;
    const auto v = HexValue(c);
    if (!v) {
      p.error = std::string("not hex: '") + c + "' at column " + std::to_string(i + 1);
      return p;
    }
    if (high >= 0) {
      p.bytes.push_back(static_cast<std::uint8_t>(high << 4 | *v));
      high = -1;
    } else {
      high = *v;
    }
  }
  if (high >= 0) p.error = "an odd number of hex digits";
  return p;
}

std::string HexLine(const Bytes& bytes) {
  std::string text;
  for (std::uint8_t b : bytes) text += (text.empty() ? "" : " ") + core::HexByte(b);
  return text;
}

void Block(std::ostream& out, bool& first, const std::string& hex, const decode::Decoded* d, const std::string& error) {
  if (!first) out << "\n";
  first = false;
  out << hex << "\n";
  if (!error.empty()) out << "  error: " << error << "\n";
  if (d == nullptr || !d->frame) return;
  std::string text = decode::FullText(*d);
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find('\n', start);
    out << "  " << text.substr(start, end - start) << "\n";
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

// Bytes that make no frame may be a frame's data alone, as forum posts and
// notes quote them ("7F 1A 11"): read them so, beside the reason, with the
// fields the missing header and checksum would have had left out.
// Only where the bytes leave no room for the frame their first byte announces
// (a header alone, or a header and its data without the checksum): a frame cut
// short in its data stays a cut frame.
bool MayBeDataAlone(const Bytes& bytes) {
  if (bytes.empty()) return false;
  const kline::HeaderForm form = kline::FormOf(bytes[0]);
  if (form == kline::HeaderForm::kIso9141) return bytes.size() <= 4;  // 3 header bytes, data, checksum
  std::size_t header = form == kline::HeaderForm::kNoAddress ? 1 : 3;
  std::size_t length = bytes[0] & 0x3F;
  if (length == 0) {
    if (bytes.size() <= header) return true;
    length = bytes[header];
    ++header;
  }
  return bytes.size() <= header || (bytes.size() - header >= length && bytes.size() < header + length + 1);
}

void DataAlone(std::ostream& out, const Bytes& bytes, const decode::DecodeOptions& options) {
  if (!MayBeDataAlone(bytes)) return;
  kline::FrameHeader header;
  header.form = kline::HeaderForm::kNoAddress;
  const kline::FrameBuild built = kline::BuildFrame(header, bytes);
  if (!built.bytes) return;
  const decode::Decoded d = decode::Decode(*built.bytes, options);
  if (!d.frame || d.service_name.empty()) return;  // no service it knows: no guess
  out << "  read as a frame's data alone (service and parameters, no header, no checksum):\n";
  out << "    " << d.summary << "\n";
  for (const decode::Field& field : d.fields) {
    if (field.name == "format" || field.name == "data length" || field.name == "checksum") continue;
    out << "      " << field.name << ": " << field.value << "\n";
  }
}

// Decodes one frame's text; false when it did not parse.
bool DecodeOne(const std::string& text, std::ostream& out, bool& first, const decode::DecodeOptions& options) {
  const HexParse hex = ParseHex(text);
  if (!hex.error.empty()) {
    Block(out, first, text, nullptr, hex.error);
    return false;
  }
  const kline::FrameParse whole = kline::ParseFrame(hex.bytes);
  if (!whole.ok()) {
    // Good frames back to back (an echo and its reply) are decoded each.
    kline::FrameSplitter splitter;
    splitter.Feed(hex.bytes);
    splitter.Flush();
    std::vector<kline::Frame> frames;
    bool all_good = true;
    for (auto& piece : splitter.Take()) {
      auto* f = std::get_if<kline::Frame>(&piece);
      all_good = all_good && f != nullptr && f->checksum_ok();
      if (f != nullptr) frames.push_back(std::move(*f));
    }
    if (all_good && frames.size() > 1) {
      for (const kline::Frame& f : frames) {
        const decode::Decoded d = decode::Decode(f, options);
        Block(out, first, HexLine(f.bytes), &d, {});
      }
      return true;
    }
  }
  const decode::Decoded d = decode::Decode(hex.bytes, options);
  Block(out, first, HexLine(hex.bytes), &d, d.error);
  if (!d.frame) DataAlone(out, hex.bytes, options);
  return d.ok();
}

bool LoneByte(const std::string& arg) {
  const HexParse p = ParseHex(arg);
  return p.error.empty() && p.bytes.size() == 1;
}

}  // namespace

int RunDecode(const std::vector<std::string>& frames, std::istream& in, std::ostream& out,
              const decode::CodeDescriptions* descriptions) {
  const decode::DecodeOptions options{descriptions};
  bool first = true;
  bool all_parsed = true;
  if (!frames.empty()) {
    for (std::size_t i = 0; i < frames.size();) {
      std::string text = frames[i++];
      if (LoneByte(text)) {
        while (i < frames.size() && LoneByte(frames[i])) text += " " + frames[i++];
      }
      all_parsed = DecodeOne(text, out, first, options) && all_parsed;
    }
    return all_parsed ? 0 : 1;
  }
  std::string line;
  std::size_t number = 0;
  for (;;) {
    line.clear();
    bool too_long = false;
    bool any = false;
    for (int c; (c = in.get()) != std::char_traits<char>::eof();) {
      any = true;
      if (c == '\n') break;
      if (line.size() < kMaxDecodeLineChars) {
        line += static_cast<char>(c);
      } else {
        too_long = true;
      }
    }
    if (!any) break;
    ++number;
    if (too_long) {
      Block(out, first, "line " + std::to_string(number), nullptr,
            "longer than " + std::to_string(kMaxDecodeLineChars / 1024) + " KiB: not decoded");
      all_parsed = false;
      continue;
    }
    bool blank = true;
    for (char c : line) blank = blank && Blank(c);
    if (blank) continue;
    all_parsed = DecodeOne(line, out, first, options) && all_parsed;
  }
  return all_parsed ? 0 : 1;
}

}  // namespace app
