#pragma once
// What the conversion of a hex request text made of it, for telling the
// operator: the conversion itself stays as it is (a send takes the leading
// run of good pairs and ignores the rest, so a command file may carry text
// after the request), but a text that is not sent whole should not go
// unnoticed: "68 6A F1 01 0G" sends 68 6A F1 01, "68,6A,F1,01,03" sends 68.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/byte_string.h"

namespace core {

struct HexConversion {
  enum class Kind {
    kWhole,      // every pair converted
    kEmpty,      // nothing but spaces: nothing is sent
    kOddLength,  // an odd number of characters once the spaces are removed: nothing is sent
    kStopped,    // a pair that is not two hex digits ended the conversion
  };
  Kind kind = Kind::kEmpty;
  // The converted bytes a send writes (before its checksum); empty unless
  // kWhole or kStopped.
  ByteString bytes;
  // kStopped: where the pair that ended it starts in the text (0-based), and
  // its two characters as they stand there.
  std::size_t stop_at = 0;
  std::string stop_pair;
  // Characters once the spaces are removed, of those read.
  std::size_t length = 0;
  // The text is longer than the ByteString::kMaxLength characters a send
  // reads; the rest is never looked at.
  bool cut = false;

  // Every character of the text went into the bytes sent.
  [[nodiscard]] bool whole() const { return kind == Kind::kWhole && !cut; }
};

// As ConvertHexText converts `text` (its first 255 characters), and where
// and why it stops.
[[nodiscard]] HexConversion DescribeHexConversion(std::string_view text);

}  // namespace core
