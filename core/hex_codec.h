#pragma once
// Hex request text <-> bytes. A request is typed as pairs of hex digits,
// normally separated by single spaces ("68 6A F1 01 0C"). Only spaces are
// removed; any other character stays and usually ends the conversion.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/byte_string.h"

namespace core {

// Converts a hex request text (cut to 255 characters first). Returns nothing
// when the text, once its spaces are removed, is empty or of odd length.
// Otherwise the bytes of the leading run of valid pairs, which may be none.
[[nodiscard]] std::optional<ByteString> ConvertHexText(std::string_view text);

// Replaces `destination` by the converted bytes; leaves it untouched when the
// conversion gives no result (empty or odd-length text).
void ParseHexText(std::string_view text, ByteString& destination);

// Sum of all bytes modulo 256: the checksum byte that ends a K-line frame.
[[nodiscard]] std::uint8_t AdditiveChecksum(const std::uint8_t* data, std::size_t count);
[[nodiscard]] std::uint8_t AdditiveChecksum(const ByteString& bytes);

// Two upper-case hex digits.
[[nodiscard]] std::string HexByte(std::uint8_t byte);

// Bytes as they are quoted in messages and files: "81 11 F1", a blank
// between bytes and none after the last.
[[nodiscard]] std::string SpacedHex(std::span<const std::uint8_t> bytes);

// The hex text of received bytes: "XX " per byte, so it ends with a blank.
[[nodiscard]] std::string HexText(const std::uint8_t* data, std::size_t count);

// A log line holds at most 255 characters (85 bytes of hex text). A longer
// text goes to the log as this line and continuation lines, each at most 255
// characters and cut only between bytes of hex text.
inline constexpr std::size_t kLogLineMaxChars = 255;
[[nodiscard]] std::vector<std::string_view> LogLines(std::string_view text);

}  // namespace core
