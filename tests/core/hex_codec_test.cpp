#include <gtest/gtest.h>

#include <string>

#include "core/byte_string.h"
#include "core/hex_codec.h"
#include "core/hex_conversion.h"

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

std::string Repeated(const std::string& part, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += part;
  return text;
}

// What the operator is told about a text that is not sent whole: the bytes
// are those the send writes, the stop is the pair that ended it, where it
// stands in the text as typed.
TEST(HexConversion, SaysWhereAndWhyTheConversionStopped) {
  using Kind = HexConversion::Kind;
  struct Case {
    const char* name;
    std::string text;
    Kind kind;
    const char* bytes;
    std::size_t stop_at;
    const char* stop_pair;
    bool cut;
  };
  const Case cases[] = {
      {"whole", "68 6A F1 01 0C", Kind::kWhole, "68 6A F1 01 0C", 0, "", false},
      {"whole without spaces", "686AF1010C", Kind::kWhole, "68 6A F1 01 0C", 0, "", false},
      {"a bad digit in the last pair", "68 6A F1 01 0G", Kind::kStopped, "68 6A F1 01", 12, "0G", false},
      {"commas for spaces", "68,6A,F1,01,03", Kind::kStopped, "68", 2, ",6", false},
      {"the first pair", "GG", Kind::kStopped, "", 0, "GG", false},
      {"a pair split by a space", "6 8 6G", Kind::kStopped, "68", 4, "6G", false},
      {"a tab makes the length odd", "68\t6A", Kind::kOddLength, "", 0, "", false},
      {"odd", "68 6A F", Kind::kOddLength, "", 0, "", false},
      {"empty", "", Kind::kEmpty, "", 0, "", false},
      {"spaces only", "   ", Kind::kEmpty, "", 0, "", false},
      {"longer than a send reads", Repeated("0C ", 100), Kind::kWhole, nullptr, 0, "", true},
      {"255 digits read of 300: odd", std::string(300, 'A'), Kind::kOddLength, "", 0, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HexConversion got = DescribeHexConversion(c.text);
    EXPECT_EQ(got.kind, c.kind);
    if (c.bytes != nullptr) {
      EXPECT_EQ(Hex(got.bytes), c.bytes);
    }
    EXPECT_EQ(got.stop_at, c.stop_at);
    EXPECT_EQ(got.stop_pair, c.stop_pair);
    EXPECT_EQ(got.cut, c.cut);
    EXPECT_EQ(got.whole(), c.kind == Kind::kWhole && !c.cut);
    // The bytes are exactly what the send converts.
    if (c.kind == Kind::kWhole || c.kind == Kind::kStopped) {
      EXPECT_EQ(got.bytes.view(), ConvertHexText(c.text)->view());
    }
  }
  EXPECT_EQ(DescribeHexConversion(Repeated("0C ", 100)).bytes.size(), 85u);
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
