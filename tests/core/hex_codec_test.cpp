#include <gtest/gtest.h>

#include <string>

#include "core/byte_string.h"
#include "core/hex_codec.h"

namespace core {
namespace {

std::string Hex(const ByteString& b) {
  std::string s;
  for (std::size_t i = 0; i < b.size(); ++i) s += HexByte(b[i]) + (i + 1 < b.size() ? " " : "");
  return s;
}

struct ConvertCase {
  const char* name;
  std::string text;
  bool converts;
  const char* bytes;
};

TEST(HexCodec, ConversionTable) {
  const ConvertCase cases[] = {
      {"spaced", "68 6A F1 01 0C", true, "68 6A F1 01 0C"},
      {"no spaces", "686AF1010C", true, "68 6A F1 01 0C"},
      {"extra spaces", "  68  6A F1 01   0C ", true, "68 6A F1 01 0C"},
      {"lower case", "68 6a f1 01 0c", true, "68 6A F1 01 0C"},
      {"odd length", "68 6A F", false, ""},
      {"empty", "", false, ""},
      {"spaces only", "   ", false, ""},
      {"tab kept", "68\t6A", false, ""},
      {"bad second pair", "68 6G 01", true, "68"},
      {"0x prefix", "0x12", true, ""},
      {"GG", "GG", true, ""},
      {"single byte", "33", true, "33"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ConvertHexText(c.text);
    ASSERT_EQ(got.has_value(), c.converts);
    if (got) {
      EXPECT_EQ(Hex(*got), c.bytes);
    }
  }
}

TEST(HexCodec, LongTextsAreCutTo255Characters) {
  EXPECT_FALSE(ConvertHexText(std::string(255, 'A')).has_value());
  auto bytes = ConvertHexText(std::string(254, 'A'));
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->size(), 127u);
  // 256 digits are cut to 255: odd, so nothing.
  EXPECT_FALSE(ConvertHexText(std::string(256, 'A')).has_value());
}

TEST(HexCodec, ParseLeavesDestinationOnNoResult) {
  ByteString dest("\x11\x22");
  ParseHexText("3", dest);
  EXPECT_EQ(dest.size(), 2u);
  ParseHexText("", dest);
  EXPECT_EQ(dest.size(), 2u);
  ParseHexText("33", dest);
  EXPECT_EQ(Hex(dest), "33");
}

TEST(HexCodec, ChecksumWrapsAndLogLinesOf85Bytes) {
  EXPECT_EQ(AdditiveChecksum(*ConvertHexText("68 6A F1 01 0C")), 0xD0);
  EXPECT_EQ(AdditiveChecksum(*ConvertHexText("68 6A F1 10 00")), 0xD3);
  EXPECT_EQ(AdditiveChecksum(*ConvertHexText("FF 01")), 0x00);
  EXPECT_EQ(AdditiveChecksum(ByteString()), 0x00);

  const std::uint8_t three[] = {0x68, 0x6A, 0xF1};
  EXPECT_EQ(HexText(three, 3), "68 6A F1 ");
  std::uint8_t hundred[100] = {};
  const std::string text = HexText(hundred, 100);
  const auto lines = LogLines(text);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), 255u);
  EXPECT_EQ(lines[1], std::string_view(text).substr(255));
  EXPECT_EQ(LogLines("").size(), 1u);  // an empty text is one empty line
}

TEST(ByteString, CutsAt255AndKeepsFirstBytes) {
  ByteString s(std::string(300, 'x'));
  EXPECT_EQ(s.size(), 255u);
  EXPECT_FALSE(s.Append('y'));
  s.EraseFront(250);
  EXPECT_EQ(s.size(), 5u);
  s.EraseFront(10);
  EXPECT_TRUE(s.empty());
}

}  // namespace
}  // namespace core
