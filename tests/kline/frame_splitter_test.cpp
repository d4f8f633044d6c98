// The splitter: a received stream into frames by length and by pause, the
// echo skipped, and what makes no frame handed out with its reason.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>

#include "kline/frame_splitter.h"
#include "tests/kline/frame_bytes.h"
#include "tests/support/hex_text.h"

namespace kline {
namespace {

using namespace std::chrono_literals;
using kline_test::Bytes;
using kline_test::Hex;
using kline_test::HexText;

constexpr Stamp kByte = 962us;  // one byte at 10400 baud

// The pieces as text: "F 48 6B ..." for a good frame, "B ..." for a bad
// checksum, "E ..." for an echo, "L ...: reason" for a leftover.
std::vector<std::string> Describe(const std::vector<SplitPiece>& pieces) {
  std::vector<std::string> out;
  for (const auto& piece : pieces) {
    if (const auto* f = std::get_if<Frame>(&piece)) {
      out.push_back((f->checksum_ok() ? "F " : "B ") + HexText(f->bytes));
    } else if (const auto* e = std::get_if<Echo>(&piece)) {
      out.push_back("E " + HexText(e->bytes) + (e->note.empty() ? "" : ": " + e->note));
    } else {
      const auto& l = std::get<Leftover>(piece);
      out.push_back("L " + HexText(l.bytes) + ": " + l.reason);
    }
  }
  return out;
}

using Lines = std::vector<std::string>;

TEST(FrameSplitter, PausesEndFramesWithoutALength) {
  // Two ISO 9141-2 replies, each byte P1 after the last; the frames `apart`.
  struct Case {
    Stamp p1;
    Stamp apart;
    Lines expected;
  };
  const Case cases[] = {
      {0us, 30ms, {"F 48 6B 10 41 0C 0C 30 4C", "F 48 6B 10 41 0D 00 11"}},
      {20ms, 25ms, {"F 48 6B 10 41 0C 0C 30 4C", "F 48 6B 10 41 0D 00 11"}},
      // No pause: the checksum finds the first frame's end.
      {0us, kByte, {"F 48 6B 10 41 0C 0C 30 4C", "F 48 6B 10 41 0D 00 11"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.p1.count()) + " " + std::to_string(c.apart.count()));
    FrameSplitter splitter;
    Stamp t = 1s;
    for (const Bytes& frame : {Hex("48 6B 10 41 0C 0C 30 4C"), Hex("48 6B 10 41 0D 00 11")}) {
      for (std::size_t i = 0; i < frame.size(); ++i) {
        splitter.Feed(frame[i], t);
        t += kByte + c.p1;
      }
      t += c.apart - c.p1;
    }
    splitter.Flush();
    EXPECT_EQ(Describe(splitter.Take()), c.expected);
  }
  // A byte more than 22.5 ms after the one before it starts a group of its own.
  FrameSplitter splitter;
  splitter.Feed(Hex("48 6B 10 41 0D 00 11"), 0ms, kByte + 22ms);
  splitter.Flush();
  const Lines got = Describe(splitter.Take());
  ASSERT_EQ(got.size(), 7U);
  EXPECT_EQ(got.front(), "L 48: too short for a header (1 byte; an ISO 9141-2 header has 3)");
}

TEST(FrameSplitter, FrameTimesAndTheEndOfAPause) {
  FrameSplitter splitter;
  const Bytes reply = Hex("48 6B 10 41 0C 0C 30 4C");
  splitter.Feed(reply, 100ms, kByte);
  EXPECT_TRUE(splitter.Take().empty());  // no length: it may go on
  splitter.Idle(100ms + 7 * kByte + 22ms);
  EXPECT_TRUE(splitter.Take().empty());
  splitter.Idle(100ms + 7 * kByte + 23ms);
  const auto pieces = splitter.Take();
  ASSERT_EQ(pieces.size(), 1U);
  const Frame& f = std::get<Frame>(pieces[0]);
  EXPECT_EQ(f.first_time, 100ms);
  EXPECT_EQ(f.last_time, 100ms + 7 * kByte);
  EXPECT_EQ(splitter.Pending(), 0U);
}

TEST(FrameSplitter, LengthsEndFramesAtOnce) {
  // Two ISO 14230 replies back to back, without times: each is out as soon
  // as its checksum is in.
  FrameSplitter splitter;
  const Bytes first = Hex("83 F1 11 C1 EF 8F C4");
  const Bytes second = Hex("80 F1 11 02 50 81 cs");
  splitter.Feed(first);
  EXPECT_EQ(Describe(splitter.Take()), (Lines{"F 83 F1 11 C1 EF 8F C4"}));
  splitter.Feed(std::span(second).first(5));
  EXPECT_TRUE(splitter.Take().empty());
  splitter.Feed(std::span(second).subspan(5));
  const auto pieces = splitter.Take();
  EXPECT_EQ(Describe(pieces), (Lines{"F " + HexText(second)}));
  EXPECT_FALSE(std::get<Frame>(pieces.at(0)).first_time);  // the bytes came without times
}

TEST(FrameSplitter, WhatMakesNoFrameSaysWhy) {
  struct Case {
    const char* what;
    Bytes bytes;
    Lines expected;
  };
  const Case cases[] = {
      {"noise before a frame",
       Hex("00 55 83 F1 11 C1 EF 8F C4"),
       {"L 00 55: noise before a frame (length byte says 85 data bytes, none received)", "F 83 F1 11 C1 EF 8F C4"}},
      {"bad checksum", Hex("48 6B 10 41 0C 0C 30 4D"), {"B 48 6B 10 41 0C 0C 30 4D"}},
      {"bad checksum by length, then a frame",
       Hex("81 F1 11 7E 00 81 F1 11 7E 01"),
       {"B 81 F1 11 7E 00", "F 81 F1 11 7E 01"}},
      {"truncated", Hex("80 F1 11 06 61 01 02"), {"L 80 F1 11 06 61 01 02: length byte says 6 data bytes, 3 received"}},
      {"short", Hex("48 6B"), {"L 48 6B: too short for a header (2 bytes; an ISO 9141-2 header has 3)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FrameSplitter splitter;
    splitter.Feed(c.bytes, 0ms, kByte);
    splitter.Flush();
    EXPECT_EQ(Describe(splitter.Take()), c.expected);
  }
}

TEST(FrameSplitter, SkipsTheEchoOfWhatTheTesterSent) {
  const Bytes request = Hex("68 6A F1 01 0C D0");
  const Bytes reply = Hex("48 6B 10 41 0C 0C 30 4C");
  {
    FrameSplitter splitter;
    splitter.SkipEcho(request);
    splitter.Feed(request, 0ms, kByte);
    splitter.Feed(reply, 40ms, kByte);
    splitter.Flush();
    EXPECT_EQ(Describe(splitter.Take()), (Lines{"E 68 6A F1 01 0C D0", "F 48 6B 10 41 0C 0C 30 4C"}));
  }
  {
    // A collision: the line carried something else from the third byte on.
    FrameSplitter splitter;
    splitter.SkipEcho(request);
    splitter.Feed(Hex("68 6A 00 00"), 0ms, kByte);
    splitter.Flush();
    EXPECT_EQ(Describe(splitter.Take()),
              (Lines{"E 68 6A: echo ended after 2 of 6 bytes: the line carried 00 where the tester sent F1",
                     "L 00 00: length byte says 0 data bytes: a frame carries at least a service id"}));
  }
  {
    // No echo at all (a cable without one): the bytes are framed.
    FrameSplitter splitter;
    splitter.SkipEcho(request);
    splitter.Feed(reply, 40ms, kByte);
    splitter.Flush();
    EXPECT_EQ(Describe(splitter.Take()), (Lines{"F 48 6B 10 41 0C 0C 30 4C"}));
  }
  {
    // The reply before the echo ends at the echo, without waiting for a pause.
    FrameSplitter splitter;
    splitter.Feed(reply, 0ms, kByte);
    splitter.SkipEcho(request);
    splitter.Feed(request, 8 * kByte, kByte);
    EXPECT_EQ(Describe(splitter.Take()), (Lines{"F 48 6B 10 41 0C 0C 30 4C", "E 68 6A F1 01 0C D0"}));
    splitter.SkipEcho(request);
    splitter.Feed(Hex("68 6A F1"), 0ms, kByte);
    splitter.Flush();
    EXPECT_EQ(Describe(splitter.Take()), (Lines{"E 68 6A F1: echo incomplete: 3 of 6 bytes came back"}));
  }
}

TEST(FrameSplitter, AStreamWithoutPausesStaysBounded) {
  FrameSplitter splitter;
  std::size_t out = 0;
  for (int i = 0; i < 20000; ++i) {
    splitter.Feed(Bytes{0x00});
    ASSERT_LT(splitter.Pending(), 2 * kMaxFrameBytes);
    for (const auto& piece : splitter.Take()) out += std::get<Leftover>(piece).bytes.size();
  }
  // A frame after the noise is still found.
  splitter.Feed(Hex("83 F1 11 C1 EF 8F C4"));
  splitter.Flush();
  const auto pieces = splitter.Take();
  ASSERT_GE(pieces.size(), 2U);
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) out += std::get<Leftover>(pieces[i]).bytes.size();
  EXPECT_EQ(out, 20000U);
  EXPECT_EQ(HexText(std::get<Frame>(pieces.back()).bytes), "83 F1 11 C1 EF 8F C4");
}

// Whatever comes, every byte comes out exactly once, in order.
TEST(FrameSplitter, EveryByteComesOutOnceInOrder) {
  std::mt19937 rng(23);
  std::uniform_int_distribution<int> byte(0, 255), pause(0, 40), run(1, 40);
  for (int round = 0; round < 200; ++round) {
    FrameSplitter splitter;
    Bytes in;
    Bytes out;
    Stamp t = 0ms;
    const auto collect = [&] {
      for (const auto& piece : splitter.Take()) {
        std::visit([&](const auto& p) { out.insert(out.end(), p.bytes.begin(), p.bytes.end()); }, piece);
      }
    };
    for (int k = 0; k < 30; ++k) {
      Bytes chunk;
      const int n = run(rng);
      for (int i = 0; i < n; ++i) chunk.push_back(static_cast<std::uint8_t>(byte(rng)));
      if (k % 3 == 0) chunk.back() = core::AdditiveChecksum(chunk.data(), chunk.size() - 1);
      if (k % 7 == 0) splitter.SkipEcho(std::span(chunk).first(chunk.size() / 2));
      splitter.Feed(chunk, t, kByte);
      in.insert(in.end(), chunk.begin(), chunk.end());
      t += static_cast<int>(chunk.size()) * kByte + std::chrono::milliseconds(pause(rng));
      collect();
    }
    splitter.Flush();
    collect();
    ASSERT_EQ(HexText(out), HexText(in)) << "round " << round;
  }
}

}  // namespace
}  // namespace kline
