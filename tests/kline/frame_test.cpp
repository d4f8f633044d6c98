// Frames read from their bytes, built from a header and data, and searched
// for among noise.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "kline/frame_builder.h"
#include "kline/frame_parser.h"
#include "tests/kline/frame_bytes.h"
#include "tests/support/hex_text.h"

namespace kline {
namespace {

using kline_test::Bytes;
using kline_test::Hex;
using kline_test::HexText;

Bytes DataOf(const Frame& f) { return Bytes(f.data().begin(), f.data().end()); }

TEST(ParseFrame, EveryHeaderForm) {
  struct Case {
    const char* what;
    Bytes bytes;
    HeaderForm form;
    std::optional<std::uint8_t> target;
    std::optional<std::uint8_t> source;
    bool length_byte;
    const char* data;
  };
  const Case cases[] = {
      {"ISO 9141-2 request", Hex("68 6A F1 01 0C D0"), HeaderForm::kIso9141, 0x6A, 0xF1, false, "01 0C"},
      {"ISO 9141-2 reply", Hex("48 6B 10 41 0C 0C 30 4C"), HeaderForm::kIso9141, 0x6B, 0x10, false, "41 0C 0C 30"},
      {"physical, length in the format byte", Hex("81 11 F1 81 04"), HeaderForm::kPhysical, 0x11, 0xF1, false, "81"},
      {"functional", Hex("C2 33 F1 01 0D cs"), HeaderForm::kFunctional, 0x33, 0xF1, false, "01 0D"},
      {"no address bytes", Hex("02 1A 90 cs"), HeaderForm::kNoAddress, std::nullopt, std::nullopt, false, "1A 90"},
      {"physical with a length byte", Hex("80 F1 11 03 C1 EF 8F cs"), HeaderForm::kPhysical, 0xF1, 0x11, true,
       "C1 EF 8F"},
      {"no address bytes, length byte", Hex("00 02 50 81 cs"), HeaderForm::kNoAddress, std::nullopt, std::nullopt, true,
       "50 81"},
      {"functional with a length byte", Hex("C0 33 F1 01 3E cs"), HeaderForm::kFunctional, 0x33, 0xF1, true, "3E"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const FrameParse p = ParseFrame(c.bytes);
    ASSERT_TRUE(p.ok()) << p.error;
    const Frame& f = *p.frame;
    EXPECT_EQ(f.form, c.form);
    EXPECT_EQ(f.target, c.target);
    EXPECT_EQ(f.source, c.source);
    EXPECT_EQ(f.has_length_byte, c.length_byte);
    EXPECT_EQ(HexText(DataOf(f)), c.data);
    EXPECT_EQ(f.bytes, c.bytes);
    EXPECT_EQ(f.checksum, c.bytes.back());
    EXPECT_TRUE(f.checksum_ok());
    // The fields cover the frame once each, in order.
    const ByteRange in_order[] = {f.fields.header, f.fields.target, f.fields.source,
                                  f.fields.length, f.fields.data,   f.fields.checksum};
    std::size_t at = 0;
    for (const ByteRange& r : in_order) {
      if (r.empty()) continue;
      EXPECT_EQ(r.offset, at);
      at += r.size;
    }
    EXPECT_EQ(at, c.bytes.size());
  }
  // Where the fields of a frame with a length byte lie.
  const Frame f = *ParseFrame(Hex("80 11 F1 02 10 81 cs")).frame;
  EXPECT_EQ(f.fields.length, (ByteRange{3, 1}));
  EXPECT_EQ(f.fields.data, (ByteRange{4, 2}));
  EXPECT_EQ(f.fields.checksum, (ByteRange{6, 1}));
  EXPECT_EQ(f.service(), 0x10);
}

TEST(ParseFrame, LongFrameWithALengthByte) {
  Bytes data(200);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  const FrameBuild built = BuildFrame({HeaderForm::kPhysical, 0, 0xF1, 0x11}, data);
  ASSERT_TRUE(built.bytes) << built.error;
  EXPECT_EQ(HexText(Bytes(built.bytes->begin(), built.bytes->begin() + 4)), "80 F1 11 C8");
  const FrameParse p = ParseFrame(*built.bytes);
  ASSERT_TRUE(p.ok()) << p.error;
  EXPECT_EQ(DataOf(*p.frame), data);
}

TEST(ParseFrame, BadFramesSayWhy) {
  struct Case {
    const char* what;
    Bytes bytes;
    bool frame_read;  // the header and length held: the frame is there to show
    const char* error;
  };
  const Case cases[] = {
      {"nothing", {}, false, "no bytes"},
      {"bad checksum", Hex("68 6A F1 01 0C D1"), true, "checksum 0xD1, expected 0xD0"},
      {"bad checksum, format byte", Hex("83 F1 11 41 0D 00 00"), true, "checksum 0x00, expected 0xD3"},
      {"ISO 9141-2 header cut", Hex("68 6A"), false, "too short for a header (2 bytes; an ISO 9141-2 header has 3)"},
      {"header alone", Hex("48 6B 10"), false, "no data and no checksum after the header"},
      {"header and one byte", Hex("48 6B 10 41"), false, "no data between the header and the checksum"},
      {"addresses cut", Hex("81 11"), false,
       "too short for a header (2 bytes; format byte 81 with its addresses needs 3)"},
      {"length byte missing", Hex("80 11 F1"), false,
       "too short for a header (3 bytes; format byte 80 with its addresses and length byte needs 4)"},
      {"length byte missing, no addresses", Hex("00"), false,
       "too short for a header (1 byte; format byte 00 with its length byte needs 2)"},
      {"truncated, length byte", Hex("80 11 F1 06 21 01 02"), false, "length byte says 6 data bytes, 3 received"},
      {"truncated, format byte", Hex("83 F1 11 41"), false, "format byte says 3 data bytes, 1 received"},
      {"no checksum", Hex("83 F1 11 41 0D 00"), false,
       "format byte says 3 data bytes, all received, but no checksum after them"},
      {"nothing after the header", Hex("81 11 F1"), false, "format byte says 1 data byte, none received"},
      {"length byte 0", Hex("80 11 F1 00 82"), false,
       "length byte says 0 data bytes: a frame carries at least a service id"},
      {"bytes after a good frame", Hex("81 11 F1 81 04 00 00"), true,
       "2 bytes after the checksum (format byte says 1 data byte)"},
      {"wrong length", Hex("82 11 F1 21 01 02 03 04"), true, "format byte says 2 data bytes, 4 received"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const FrameParse p = ParseFrame(c.bytes);
    EXPECT_FALSE(p.ok());
    EXPECT_EQ(p.frame.has_value(), c.frame_read);
    EXPECT_EQ(p.error, c.error);
  }
  // A frame with a bad checksum is read whole, for the decode to show.
  const Frame f = *ParseFrame(Hex("68 6A F1 01 0C D1")).frame;
  EXPECT_FALSE(f.checksum_ok());
  EXPECT_EQ(f.checksum, 0xD1);
  EXPECT_EQ(f.expected_checksum, 0xD0);
  EXPECT_EQ(HexText(DataOf(f)), "01 0C");
}

TEST(BuildFrame, RoundTripsThroughTheParser) {
  struct Case {
    FrameHeader header;
    std::size_t data_bytes;
    bool length_byte;  // expected
  };
  const Case cases[] = {
      {Iso9141Request(), 2, false},
      {Iso9141Reply(0x10), 7, false},
      {{HeaderForm::kPhysical, 0, 0x11, 0xF1}, 1, false},
      {{HeaderForm::kPhysical, 0, 0x11, 0xF1}, 63, false},
      {{HeaderForm::kPhysical, 0, 0x11, 0xF1}, 64, true},
      {{HeaderForm::kFunctional, 0, 0x33, 0xF1}, 255, true},
      {{HeaderForm::kNoAddress, 0, 0, 0}, 5, false},
      {{HeaderForm::kNoAddress, 0, 0, 0, true}, 5, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.header.form)) + " " + std::to_string(c.data_bytes));
    Bytes data(c.data_bytes);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(0x10 + i);
    const FrameBuild built = BuildFrame(c.header, data);
    ASSERT_TRUE(built.bytes) << built.error;
    const FrameParse p = ParseFrame(*built.bytes);
    ASSERT_TRUE(p.ok()) << p.error;
    EXPECT_EQ(p.frame->form, c.header.form);
    EXPECT_EQ(p.frame->has_length_byte, c.length_byte);
    EXPECT_EQ(DataOf(*p.frame), data);
    if (c.header.form != HeaderForm::kNoAddress) {
      EXPECT_EQ(p.frame->target, c.header.target);
      EXPECT_EQ(p.frame->source, c.header.source);
    }
  }
  EXPECT_EQ(*BuildFrame(Iso9141Request(), Hex("01 0C")).bytes, Hex("68 6A F1 01 0C D0"));
  EXPECT_EQ(*BuildFrame({HeaderForm::kPhysical, 0, 0xF1, 0x11}, Hex("C1 EF 8F")).bytes, Hex("83 F1 11 C1 EF 8F C4"));
}

TEST(BuildFrame, RefusesWhatNoFrameCanCarry) {
  EXPECT_EQ(BuildFrame(Iso9141Request(), {}).error, "no data: a frame carries at least a service id");
  EXPECT_EQ(BuildFrame({HeaderForm::kPhysical, 0, 0x11, 0xF1}, Bytes(256)).error,
            "256 data bytes: a frame carries at most 255");
  EXPECT_EQ(BuildFrame({HeaderForm::kIso9141, 0x81, 0x11, 0xF1}, Hex("3E")).error,
            "header byte 81 is no ISO 9141-2 header");
}

TEST(FindFrame, PassesOverNoiseAndFramesNotTaken) {
  struct Case {
    const char* what;
    Bytes bytes;
    std::size_t offset;
    const char* frame;
  };
  const Case cases[] = {
      {"noise before", Hex("00 55 CC 68 6A F1 01 0C D0"), 3, "68 6A F1 01 0C D0"},
      {"noise after: the shortest start that checks", Hex("68 6A F1 01 0C D0 00 12"), 0, "68 6A F1 01 0C D0"},
      {"the whole when it checks", Hex("68 6A F1 01 0C D0 D0 70"), 0, "68 6A F1 01 0C D0 D0 70"},
      {"by its length", Hex("00 81 11 F1 81 04 81 11"), 1, "81 11 F1 81 04"},
      {"a bad one passed over", Hex("81 11 F1 81 05 81 11 F1 81 04"), 5, "81 11 F1 81 04"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto found = FindFrame(c.bytes);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->offset, c.offset);
    EXPECT_EQ(HexText(found->frame.bytes), c.frame);
  }
  EXPECT_FALSE(FindFrame(Hex("68 6A F1 01 0C D1")));
  EXPECT_FALSE(FindFrame(Hex("83 F1 11 41 0D")));
  // Another ECU's frame is passed over for the one the filter takes.
  const Bytes two = Hex("81 22 F1 3E D2 81 11 F1 3E C1");
  const auto found = FindFrame(two, [](const Frame& f) { return f.target == 0x11; });
  ASSERT_TRUE(found);
  EXPECT_EQ(found->offset, 5U);
}

}  // namespace
}  // namespace kline
