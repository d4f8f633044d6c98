#pragma once
// One frame on the K-line, as read from its bytes: which header it has, its
// addresses, its data (service id and parameters) and its checksum, and where
// each of those lies in the bytes, so that a view can highlight a field.
//
// Header forms, from the top two bits (A1 A0) of the first byte:
//   01  the ISO 9141-2 header of three bytes (68 6A F1 for requests, 48 6B
//       <ecu> for replies). ISO 14230 calls A1A0 = 01 the exception mode
//       (CARB mode): the byte is no format byte and its low bits are no
//       length, so the frame's end comes from the pause after it or from its
//       checksum.
//   00  ISO 14230 format byte without address bytes.
//   10  ISO 14230 format byte, target and source: a physical address.
//   11  ISO 14230 format byte, target and source: a functional address.
// An ISO 14230 format byte carries the data length in its low six bits; 0
// there means an extra length byte after the header says it (1 to 255).
// Every frame ends with the additive checksum: the sum of all bytes before
// it, modulo 256.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kline {

// When a byte was on the line, from an origin the caller chose (the port's
// open, the line's start). Every time in one frame or one splitter is taken
// at the same edge of each byte.
using Stamp = std::chrono::nanoseconds;

enum class HeaderForm : std::uint8_t {
  kIso9141,     // A1A0 = 01: three-byte header, no length
  kNoAddress,   // A1A0 = 00
  kPhysical,    // A1A0 = 10
  kFunctional,  // A1A0 = 11
};

// The form the first byte of a frame announces.
[[nodiscard]] HeaderForm FormOf(std::uint8_t first_byte);

// "ISO 9141-2 header", "ISO 14230, no address bytes", "ISO 14230, physical
// address", "ISO 14230, functional address".
[[nodiscard]] std::string_view FormName(HeaderForm form);

inline constexpr std::size_t kMaxDataBytes = 255;
// The longest frame: format byte, target, source, length byte, 255 data
// bytes, checksum.
inline constexpr std::size_t kMaxFrameBytes = 4 + kMaxDataBytes + 1;
// ISO 9141-2 carries at most 7 data bytes in a frame.
inline constexpr std::size_t kIso9141MaxDataBytes = 7;

// Where a field lies in the frame's bytes; size 0 when the frame has none.
struct ByteRange {
  std::size_t offset = 0;
  std::size_t size = 0;
  [[nodiscard]] bool empty() const { return size == 0; }
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

struct FrameFields {
  ByteRange header;  // the ISO 9141-2 header's first byte, or the format byte
  ByteRange target;
  ByteRange source;
  ByteRange length;  // the extra length byte
  ByteRange data;    // service id and parameters
  ByteRange checksum;
};

struct Frame {
  HeaderForm form = HeaderForm::kIso9141;
  std::uint8_t first_byte = 0;  // the format byte, or the ISO 9141-2 header's first byte
  std::optional<std::uint8_t> target;
  std::optional<std::uint8_t> source;
  bool has_length_byte = false;
  std::uint8_t checksum = 0;           // as received
  std::uint8_t expected_checksum = 0;  // the sum of the bytes before it
  std::vector<std::uint8_t> bytes;     // the whole frame, checksum included
  FrameFields fields;
  // Of the first and the last byte, when the bytes came with times.
  std::optional<Stamp> first_time;
  std::optional<Stamp> last_time;

  [[nodiscard]] bool checksum_ok() const { return checksum == expected_checksum; }
  [[nodiscard]] std::span<const std::uint8_t> data() const {
    return std::span<const std::uint8_t>(bytes).subspan(fields.data.offset, fields.data.size);
  }
  // The service id (the first data byte); every frame has one.
  [[nodiscard]] std::uint8_t service() const { return bytes[fields.data.offset]; }
  [[nodiscard]] std::span<const std::uint8_t> Field(ByteRange r) const {
    return std::span<const std::uint8_t>(bytes).subspan(r.offset, r.size);
  }
};

}  // namespace kline
