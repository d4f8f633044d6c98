#pragma once
// Bytes as the log shows them, for expectations and failure messages:
// "81 11 F1" (upper case, one space between, nothing at the ends).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/byte_string.h"
#include "core/hex_codec.h"

namespace kline_test {

inline std::string HexText(const std::uint8_t* data, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += (i != 0 ? " " : "") + core::HexByte(data[i]);
  return text;
}
inline std::string HexText(const std::vector<std::uint8_t>& bytes) { return HexText(bytes.data(), bytes.size()); }
inline std::string HexText(const core::ByteString& bytes) { return HexText(bytes.data(), bytes.size()); }

}  // namespace kline_test
