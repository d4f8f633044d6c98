#include "kline/frame_parser.h"

#include "core/hex_codec.h"

namespace kline {

HeaderForm FormOf(std::uint8_t first_byte) {
  switch (first_byte >> 6) {
    case 0: return HeaderForm::kNoAddress;
    case 1: return HeaderForm::kIso9141;
    case 2: return HeaderForm::kPhysical;
    default: return HeaderForm::kFunctional;
  }
}

std::string_view FormName(HeaderForm form) {
  switch (form) {
    case HeaderForm::kIso9141: return "ISO 9141-2 header";
    case HeaderForm::kNoAddress: return "ISO 14230, no address bytes";
    case HeaderForm::kPhysical: return "ISO 14230, physical address";
    case HeaderForm::kFunctional: return "ISO 14230, functional address";
  }
  return "?";
}

namespace {

std::uint8_t Sum(std::span<const std::uint8_t> bytes) { return core::AdditiveChecksum(bytes.data(), bytes.size()); }

std::string Hex0x(std::uint8_t b) { return "0x" + core::HexByte(b); }

std::string Count(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// What the header of a frame starting with `first` is, before its data.
struct Layout {
  HeaderForm form;
  std::size_t header = 0;  // bytes before the data
  bool length_byte = false;
  std::size_t length = 0;  // data bytes, when the header says (ISO 14230)
};

Layout LayoutOf(std::uint8_t first) {
  Layout l{FormOf(first)};
  switch (l.form) {
    case HeaderForm::kIso9141: l.header = 3; break;
    case HeaderForm::kNoAddress: l.header = 1; break;
    case HeaderForm::kPhysical:
    case HeaderForm::kFunctional: l.header = 3; break;
  }
  if (l.form != HeaderForm::kIso9141) {
    l.length = first & 0x3F;
    if (l.length == 0) {
      l.length_byte = true;
      ++l.header;
    }
  }
  return l;
}

Frame MakeFrame(std::span<const std::uint8_t> bytes, const Layout& l) {
  Frame f;
  f.form = l.form;
  f.first_byte = bytes[0];
  f.has_length_byte = l.length_byte;
  f.bytes.assign(bytes.begin(), bytes.end());
  f.fields.header = {0, 1};
  std::size_t at = 1;
  if (l.form != HeaderForm::kNoAddress) {
    f.target = bytes[1];
    f.source = bytes[2];
    f.fields.target = {1, 1};
    f.fields.source = {2, 1};
    at = 3;
  }
  if (l.length_byte) f.fields.length = {at++, 1};
  f.fields.data = {at, bytes.size() - 1 - at};
  f.fields.checksum = {bytes.size() - 1, 1};
  f.checksum = bytes.back();
  f.expected_checksum = Sum(bytes.first(bytes.size() - 1));
  return f;
}

std::string ChecksumError(const Frame& f) {
  return "checksum " + Hex0x(f.checksum) + ", expected " + Hex0x(f.expected_checksum);
}

}  // namespace

FrameParse ParseFrame(std::span<const std::uint8_t> bytes) {
  const std::size_t n = bytes.size();
  if (n == 0) return {std::nullopt, "no bytes"};
  const Layout l = LayoutOf(bytes[0]);
  if (l.form == HeaderForm::kIso9141) {
    if (n < l.header) {
      return {std::nullopt, "too short for a header (" + Count(n, "byte", "bytes") + "; an ISO 9141-2 header has 3)"};
    }
    if (n == l.header) return {std::nullopt, "no data and no checksum after the header"};
    if (n == l.header + 1) return {std::nullopt, "no data between the header and the checksum"};
    FrameParse p{MakeFrame(bytes, l), {}};
    if (!p.frame->checksum_ok()) p.error = ChecksumError(*p.frame);
    return p;
  }

  if (n < l.header) {
    std::string needs = l.form == HeaderForm::kNoAddress ? "" : " with its addresses";
    if (l.length_byte) needs += l.form == HeaderForm::kNoAddress ? " with its length byte" : " and length byte";
    return {std::nullopt, "too short for a header (" + Count(n, "byte", "bytes") + "; format byte " +
                              core::HexByte(bytes[0]) + needs + " needs " + std::to_string(l.header) + ")"};
  }
  const std::size_t length = l.length_byte ? bytes[l.header - 1] : l.length;
  const std::string says =
      std::string(l.length_byte ? "length byte" : "format byte") + " says " + Count(length, "data byte", "data bytes");
  if (length == 0) return {std::nullopt, says + ": a frame carries at least a service id"};
  const std::size_t after_header = n - l.header;
  if (after_header < length) {
    return {std::nullopt,
            says + ", " + (after_header == 0 ? std::string("none") : std::to_string(after_header)) + " received"};
  }
  if (after_header == length) return {std::nullopt, says + ", all received, but no checksum after them"};
  const std::size_t received = after_header - 1;  // the last byte taken as the checksum
  FrameParse p{MakeFrame(bytes.first(l.header + length + 1), l), {}};
  if (after_header > length + 1) {
    if (p.frame->checksum_ok()) {
      p.error = Count(after_header - length - 1, "byte", "bytes") + " after the checksum (" + says + ")";
    } else {
      p.error = says + ", " + std::to_string(received) + " received";
    }
  } else if (!p.frame->checksum_ok()) {
    p.error = ChecksumError(*p.frame);
  }
  return p;
}

std::optional<std::size_t> GoodFrameLength(std::span<const std::uint8_t> bytes) {
  const std::size_t n = bytes.size();
  if (n == 0) return std::nullopt;
  const Layout l = LayoutOf(bytes[0]);
  if (l.form == HeaderForm::kIso9141) {
    // Header, at least a service id, checksum.
    constexpr std::size_t kShortest = 5;
    if (n < kShortest) return std::nullopt;
    if (Sum(bytes.first(n - 1)) == bytes[n - 1]) return n;
    // A data byte may equal the sum before it by chance ("48 6B 10 41 0C":
    // 0C): an end that the same header follows is taken first.
    std::optional<std::size_t> shortest;
    std::uint8_t sum = Sum(bytes.first(kShortest - 1));
    for (std::size_t at = kShortest - 1; at + 1 < n; ++at) {  // `at`: where the checksum would be
      if (sum == bytes[at]) {
        if (!shortest) shortest = at + 1;
        if (at + 2 < n && bytes[at + 1] == bytes[0] && bytes[at + 2] == bytes[1]) return at + 1;
      }
      sum = static_cast<std::uint8_t>(sum + bytes[at]);
    }
    return shortest;
  }
  if (n < l.header) return std::nullopt;
  const std::size_t length = l.length_byte ? bytes[l.header - 1] : l.length;
  const std::size_t total = l.header + length + 1;
  if (length == 0 || total > n) return std::nullopt;
  if (Sum(bytes.first(total - 1)) != bytes[total - 1]) return std::nullopt;
  return total;
}

std::optional<FoundFrame> FindFrame(std::span<const std::uint8_t> bytes,
                                    const std::function<bool(const Frame&)>& accept) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto length = GoodFrameLength(bytes.subspan(i));
    if (!length) continue;
    const Layout l = LayoutOf(bytes[i]);
    Frame f = MakeFrame(bytes.subspan(i, *length), l);
    if (!accept || accept(f)) return FoundFrame{std::move(f), i};
  }
  return std::nullopt;
}

}  // namespace kline
