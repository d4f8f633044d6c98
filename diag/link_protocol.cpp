#include "diag/link_protocol.h"

#include "core/hex_codec.h"
#include "kline/frame_parser.h"

namespace diag {
namespace {

// KW1 of ISO 14230: bit 0 the length in the format byte, bit 1 an extra
// length byte, bit 2 a header without addresses, bit 3 one with target and
// source.
constexpr std::uint8_t kLengthInFormat = 0x01;
constexpr std::uint8_t kLengthByte = 0x02;
constexpr std::uint8_t kNoAddressHeader = 0x04;
constexpr std::uint8_t kAddressHeader = 0x08;

LinkProtocol FromKeyBytes(std::uint8_t kw1, std::uint8_t kw2) {
  LinkProtocol p;
  p.key_bytes = {kw1, kw2};
  const auto protocol = ProtocolOfKeyBytes(kw1, kw2);
  p.key_bytes_known = protocol.has_value();
  p.protocol = protocol.value_or(Protocol::kIso9141);
  p.header = kline::Iso9141Request();
  return p;
}

// What KW1 allows of a header that would carry `form`.
void KeepToKeyByte(LinkProtocol& p) {
  const std::uint8_t kw1 = p.key_bytes[0];
  if ((kw1 & kAddressHeader) == 0 && (kw1 & kNoAddressHeader) != 0) p.header.form = kline::HeaderForm::kNoAddress;
  if ((kw1 & kLengthInFormat) == 0 && (kw1 & kLengthByte) != 0) p.header.length_byte = true;
}

kline::FrameHeader To(std::uint8_t target) {
  kline::FrameHeader h;
  h.form = target == kFunctionalAddress ? kline::HeaderForm::kFunctional : kline::HeaderForm::kPhysical;
  h.target = target;
  h.source = kTesterAddress;
  return h;
}

}  // namespace

std::optional<Protocol> ProtocolOfKeyBytes(std::uint8_t kw1, std::uint8_t kw2) {
  if (kw1 == kw2 && (kw1 == 0x08 || kw1 == 0x94)) return Protocol::kIso9141;
  const std::uint8_t low = kw1 & 0x7F;
  if (kw2 == 0x8F && low >= 0x50 && low <= 0x6F) return Protocol::kIso14230;
  return std::nullopt;
}

LinkProtocol AfterFiveBaud(std::uint8_t kw1, std::uint8_t kw2, std::uint8_t address) {
  LinkProtocol p = FromKeyBytes(kw1, kw2);
  if (p.protocol != Protocol::kIso14230) return p;
  p.header = To(address);
  KeepToKeyByte(p);
  return p;
}

LinkProtocol AfterAdapterFiveBaud(Protocol protocol, std::uint8_t address) {
  LinkProtocol p;
  p.protocol = protocol;
  p.key_bytes_seen = false;
  if (protocol == Protocol::kIso14230) p.header = To(address);
  return p;
}

LinkProtocol AfterFastInit(std::uint8_t kw1, std::uint8_t kw2, std::span<const std::uint8_t> start,
                           std::optional<std::uint8_t> ecu) {
  LinkProtocol p = FromKeyBytes(kw1, kw2);
  if (p.protocol != Protocol::kIso14230) return p;
  // The start request as sent; its checksum is the operator's affair.
  const kline::FrameParse parsed = kline::ParseFrame(start);
  if (parsed.frame && parsed.frame->form != kline::HeaderForm::kIso9141) {
    const kline::Frame& f = *parsed.frame;
    p.header.form = f.form;
    p.header.target = f.target.value_or(0);
    p.header.source = f.source.value_or(kTesterAddress);
  } else {
    p.header = To(ecu.value_or(kFunctionalAddress));
  }
  KeepToKeyByte(p);
  return p;
}

std::string Describe(const LinkProtocol& p) {
  std::string text = p.protocol == Protocol::kIso14230 ? "ISO 14230" : "ISO 9141-2";
  if (!p.key_bytes_seen) {
    text += ", key bytes not shown by the adapter";
  } else {
    text += ", key bytes " + core::HexByte(p.key_bytes[0]) + " " + core::HexByte(p.key_bytes[1]);
    if (!p.key_bytes_known) text += " (no protocol known here: asked as ISO 9141-2)";
  }
  const kline::FrameHeader& h = p.header;
  switch (h.form) {
    case kline::HeaderForm::kIso9141:
      text += ", requests " + core::HexByte(h.iso9141_first) + " " + core::HexByte(h.target) + " " +
              core::HexByte(h.source);
      break;
    case kline::HeaderForm::kNoAddress: text += ", requests without addresses"; break;
    case kline::HeaderForm::kPhysical:
    case kline::HeaderForm::kFunctional:
      text += ", requests to " + core::HexByte(h.target) + " from " + core::HexByte(h.source) +
              (h.form == kline::HeaderForm::kFunctional ? " (functional)" : " (physical)");
      break;
  }
  return text;
}

}  // namespace diag
