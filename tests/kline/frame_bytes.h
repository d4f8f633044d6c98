#pragma once
// Frames written as hex text in the tests' tables.

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/hex_codec.h"

namespace kline_test {

using Bytes = std::vector<std::uint8_t>;

// "68 6A F1 01 0C D0" to its bytes; a trailing "cs" stands for the checksum
// of the bytes before it.
inline Bytes Hex(std::string_view text) {
  bool sum = false;
  if (text.size() >= 2 && text.substr(text.size() - 2) == "cs") {
    sum = true;
    text.remove_suffix(2);
  }
  Bytes bytes;
  if (const auto converted = core::ConvertHexText(text))
    bytes.assign(converted->data(), converted->data() + converted->size());
  if (sum) bytes.push_back(core::AdditiveChecksum(bytes.data(), bytes.size()));
  return bytes;
}

}  // namespace kline_test
