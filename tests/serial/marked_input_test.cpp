#include "serial/marked_input.h"

#include <gtest/gtest.h>

#include <vector>

#include "serial/link_settings.h"

namespace serial {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(MarkedInputDecoder, UndoesTheMarksOfTheTtyLayer) {
  struct Case {
    const char* name;
    Bytes raw;
    Bytes bytes;
    std::uint32_t events;
    std::uint32_t flags;
  };
  using namespace line_event;
  const Case cases[] = {
      {"plain bytes", {0x01, 0x00, 0x7F, 0x80, 0xFE}, {0x01, 0x00, 0x7F, 0x80, 0xFE}, 0, 0},
      {"escaped FF", {0xFF, 0xFF}, {0xFF}, 0, 0},
      {"two FF in a row", {0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF}, 0, 0},
      {"break keeps its 0x00",
       {0x55, 0xFF, 0x00, 0x00, 0x66},
       {0x55, 0x00, 0x66},
       kBreak | kError,
       line_error::kBreak | line_error::kFrame},
      {"byte with a framing error is delivered",
       {0xFF, 0x00, 0x41},
       {0x41},
       kError,
       line_error::kFrame},
      {"error on an FF byte", {0xFF, 0x00, 0xFF}, {0xFF}, kError, line_error::kFrame},
      {"break then error",
       {0xFF, 0x00, 0x00, 0xFF, 0x00, 0x12},
       {0x00, 0x12},
       kBreak | kError,
       line_error::kBreak | line_error::kFrame},
      {"unknown follower keeps both bytes", {0xFF, 0x33}, {0xFF, 0x33}, 0, 0},
      {"mark still open at the end", {0x10, 0xFF, 0x00}, {0x10}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Whole, and one byte per call: a mark split between reads decodes alike.
    for (bool bytewise : {false, true}) {
      MarkedInputDecoder decoder(line_error::kFrame);
      MarkedInput out;
      if (bytewise) {
        for (std::uint8_t b : c.raw) decoder.Decode(&b, 1, out);
      } else {
        decoder.Decode(c.raw.data(), c.raw.size(), out);
      }
      EXPECT_EQ(out.bytes, c.bytes);
      EXPECT_EQ(out.events, c.events);
      EXPECT_EQ(out.error_flags, c.flags);
    }
  }
}

TEST(MarkedInputDecoder, AMarkSplitAcrossChunksEndsInTheNext) {
  MarkedInputDecoder decoder(line_error::kParity);
  MarkedInput first;
  const Bytes a = {0x01, 0xFF};
  decoder.Decode(a.data(), a.size(), first);
  EXPECT_TRUE(decoder.InMark());
  EXPECT_EQ(first.bytes, Bytes{0x01});

  MarkedInput second;
  const Bytes b = {0x00, 0x42, 0x43};
  decoder.Decode(b.data(), b.size(), second);
  EXPECT_FALSE(decoder.InMark());
  EXPECT_EQ(second.bytes, (Bytes{0x42, 0x43}));
  EXPECT_EQ(second.events, line_event::kError);
  EXPECT_EQ(second.error_flags,
            line_error::kParity);  // with parity on, marks count as parity errors
}

}  // namespace
}  // namespace serial
