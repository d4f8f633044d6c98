// The decode beside a line trace's bytes: requests from writes, replies
// split from the ECU's received bytes by length and by pause, each frame at
// the event that holds its last byte, the echo left alone.
#include "decode/trace_decode.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/kline/frame_bytes.h"

namespace decode {
namespace {

using trace::TraceEvent;
using trace::TraceKind;

constexpr std::int64_t kByteUs = 962;  // 10400 baud

// Appends bytes as events of `kind` (20 bytes an event at most, as the
// recorder cuts them), the first byte at `time_us`.
void Bytes(trace::LineTraceRecorder& t, TraceKind kind, const std::string& hex, std::int64_t time_us,
           std::uint8_t flags = 0) {
  const std::vector<std::uint8_t> bytes = kline_test::Hex(hex);
  for (std::size_t at = 0; at < bytes.size(); at += trace::kTraceInlineBytes) {
    TraceEvent e;
    e.kind = kind;
    e.time_us = time_us + static_cast<std::int64_t>(at) * kByteUs;
    e.flags = flags;
    const std::size_t n = std::min(trace::kTraceInlineBytes, bytes.size() - at);
    if (at + n < bytes.size()) e.flags |= trace::trace_flag::kContinued;
    e.count = static_cast<std::uint8_t>(n);
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), n, e.bytes.begin());
    t.Append(e);
  }
}

class TraceDecodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TraceEvent open;
    open.kind = TraceKind::kOpen;
    open.value = 10400;
    trace.Append(open, "simulated ECU");
  }
  trace::LineTraceRecorder trace{1000};
};

TEST_F(TraceDecodeTest, ARequestAndItsReplyInOneChunk) {
  Bytes(trace, TraceKind::kWrite, "68 6A F1 01 0C cs", 1000);                              // 1
  Bytes(trace, TraceKind::kReceive, "68 6A F1 01 0C cs", 2000, trace::trace_flag::kEcho);  // 2
  Bytes(trace, TraceKind::kReceive, "48 6B 10 41 0C 0C 30 cs", 40'000);                    // 3
  Bytes(trace, TraceKind::kWrite, "68 6A F1 01 0D cs", 200'000);                           // 4
  TraceDecoder d(trace);
  EXPECT_EQ(d.NoteFor(1), "mode 01 request: engine speed (PID 0C)");
  EXPECT_EQ(d.NoteFor(2), "");  // the echo
  EXPECT_EQ(d.NoteFor(3), "mode 01 reply from 10: engine speed 780 rpm");
  EXPECT_EQ(d.NoteFor(0), "");   // the open
  EXPECT_EQ(d.NoteFor(99), "");  // not recorded
}

TEST_F(TraceDecodeTest, AFrameSplitOverChunksBelongsToItsLastByte) {
  Bytes(trace, TraceKind::kWrite, "C2 33 F1 01 0C cs", 1000);
  Bytes(trace, TraceKind::kReceive, "84 F1 11 41", 40'000);                // 2: no frame ends here
  Bytes(trace, TraceKind::kReceive, "0C 0C 30 0F", 40'000 + 4 * kByteUs);  // 3: the frame's end
  Bytes(trace, TraceKind::kReceive, "48 6B", 300'000);                     // 4: cut short
  Bytes(trace, TraceKind::kWrite, "C2 33 F1 01 0C cs", 400'000);
  TraceDecoder d(trace);
  EXPECT_EQ(d.NoteFor(2), "");
  EXPECT_EQ(d.NoteFor(3), "mode 01 reply from 11: engine speed 780 rpm");
  EXPECT_EQ(d.NoteFor(4).rfind("not a frame: ", 0), 0u) << d.NoteFor(4);
}

TEST_F(TraceDecodeTest, ALongWriteIsDecodedAtItsFirstEvent) {
  // 25 bytes: two events, the first continued.
  Bytes(trace, TraceKind::kWrite, "80 11 F1 15 3B 90 31 32 33 34 35 36 37 38 39 30 31 32 33 34 35 36 37 38 39 cs",
        1000);
  TraceDecoder d(trace);
  EXPECT_NE(d.NoteFor(1), "");
  EXPECT_EQ(d.NoteFor(1).find("not a frame"), std::string::npos) << d.NoteFor(1);
  EXPECT_EQ(d.NoteFor(2), "");
}

TEST_F(TraceDecodeTest, TwoFramesOfOneAnswerEachAtItsEvent) {
  Bytes(trace, TraceKind::kWrite, "68 6A F1 03 cs", 1000);
  Bytes(trace, TraceKind::kReceive, "48 6B 10 43 03 01 04 20 00 00 cs", 40'000);
  Bytes(trace, TraceKind::kReceive, "48 6B 10 43 01 71 00 00 00 00 cs", 100'000);
  TraceDecoder d(trace);
  EXPECT_NE(d.NoteFor(2).find("P0301"), std::string::npos) << d.NoteFor(2);
  EXPECT_NE(d.NoteFor(3).find("P0171"), std::string::npos) << d.NoteFor(3);
  EXPECT_EQ(d.NoteFor(3).find("P0301"), std::string::npos) << d.NoteFor(3);
}

}  // namespace
}  // namespace decode
