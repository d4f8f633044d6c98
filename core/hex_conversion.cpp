#include "core/hex_conversion.h"

#include <vector>

#include "core/hex_codec.h"

namespace core {

HexConversion DescribeHexConversion(std::string_view text) {
  HexConversion c;
  c.cut = text.size() > ByteString::kMaxLength;
  text = text.substr(0, ByteString::kMaxLength);
  // Where each character left after the spaces stands in the text.
  std::vector<std::size_t> at;
  at.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != ' ') at.push_back(i);
  }
  c.length = at.size();
  if (at.empty()) return c;
  if (at.size() % 2 != 0) {
    c.kind = HexConversion::Kind::kOddLength;
    return c;
  }
  // The same bytes as the send's own conversion.
  c.bytes = ConvertHexText(text).value_or(ByteString());
  const std::size_t pair = c.bytes.size();
  if (pair * 2 == at.size()) {
    c.kind = HexConversion::Kind::kWhole;
    return c;
  }
  c.kind = HexConversion::Kind::kStopped;
  c.stop_at = at[pair * 2];
  c.stop_pair = {text[at[pair * 2]], text[at[pair * 2 + 1]]};
  return c;
}

}  // namespace core
