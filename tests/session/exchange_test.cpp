// An exchange's bytes: the echo removed once, through the first place the
// request stands, the reply with the arrival of its chunks, and the bound.

#include "session/exchange.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "core/hex_codec.h"

namespace session {
namespace {

using Bytes = std::vector<std::uint8_t>;
using std::chrono::nanoseconds;

// `ns` after the monotonic clock's origin.
core::Time At(std::int64_t ns) { return core::Time(nanoseconds(ns)); }

Bytes Of(std::span<const std::uint8_t> bytes) { return Bytes(bytes.begin(), bytes.end()); }

const Bytes kRequest{0x68, 0x6A, 0xF1, 0x01, 0x0C, 0xD0};

TEST(Exchange, TheEchoGoesOnceThroughTheFirstPlaceTheRequestStands) {
  struct Case {
    const char* name;
    bool echoes;
    std::vector<Bytes> chunks;
    Bytes reply;
    bool echo_seen;
  };
  const Case cases[] = {
      {"echo and reply in one chunk", true, {{0x68, 0x6A, 0xF1, 0x01, 0x0C, 0xD0, 0x48, 0x6B}}, {0x48, 0x6B}, true},
      {"the echo cut across chunks",
       true,
       {{0x68, 0x6A}, {0xF1, 0x01, 0x0C}, {0xD0, 0x48}, {0x6B}},
       {0x48, 0x6B},
       true},
      {"a stray byte before the echo goes with it",
       true,
       {{0x00, 0x68, 0x6A, 0xF1, 0x01, 0x0C, 0xD0, 0x48}},
       {0x48},
       true},
      {"a reply that repeats the request stays",
       true,
       {{0x68, 0x6A, 0xF1, 0x01, 0x0C, 0xD0}, {0x68, 0x6A, 0xF1, 0x01, 0x0C, 0xD0}},
       {0x68, 0x6A, 0xF1, 0x01, 0x0C, 0xD0},
       true},
      {"no echo yet: everything is the reply so far", true, {{0x68, 0x6A, 0xF1}}, {0x68, 0x6A, 0xF1}, false},
      {"a link without echo",
       false,
       {{0x68, 0x6A, 0xF1, 0x01, 0x0C, 0xD0, 0x48}},
       {0x68, 0x6A, 0xF1, 0x01, 0x0C, 0xD0, 0x48},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Exchange e;
    e.Begin(core::ByteString(kRequest.data(), kRequest.size()), 6, c.echoes);
    std::int64_t t = 0;
    for (const Bytes& chunk : c.chunks) e.Add(chunk.data(), chunk.size(), At(t += 1000));
    EXPECT_EQ(Of(e.Reply()), c.reply);
    EXPECT_EQ(e.EchoSeen(), c.echo_seen);
    EXPECT_EQ(e.ReplyArrival().size(), e.Reply().size());
    EXPECT_EQ(e.Row(), 6);
    EXPECT_EQ(Of(e.Request()), kRequest);
  }
}

TEST(Exchange, EachReplyByteCarriesItsChunksArrival) {
  Exchange e;
  e.Begin(core::ByteString(kRequest.data(), kRequest.size()), -1, true);
  e.Add(kRequest.data(), kRequest.size(), At(100));
  const Bytes first{0x48, 0x6B}, second{0x10, 0x41};
  e.Add(first.data(), first.size(), At(200));
  e.Add(second.data(), second.size(), At(300));
  const std::vector<core::Time> expected{At(200), At(200), At(300), At(300)};
  EXPECT_EQ(std::vector<core::Time>(e.ReplyArrival().begin(), e.ReplyArrival().end()), expected);

  // A new exchange starts empty.
  e.Begin(core::ByteString(), -1, true);
  EXPECT_TRUE(e.Received().empty());
  EXPECT_FALSE(e.EchoSeen());
  EXPECT_EQ(e.Row(), -1);
}

// The reply as frames: an ISO 14230 frame as soon as its length is in, an
// ISO 9141-2 frame once the line has been quiet after it, or when the
// exchange ends; the echo is no frame, also after a stray byte.
TEST(Exchange, FramesOfTheReplyWithoutTheEcho) {
  constexpr nanoseconds kByte(961'538);
  const Bytes start{0x81, 0x11, 0xF1, 0x81, 0x04};
  const Bytes positive{0x83, 0xF1, 0x11, 0xC1, 0xEF, 0x8F, 0xC4};
  const Bytes iso9141{0x48, 0x6B, 0x10, 0x41, 0x0C, 0x1B, 0x5A, 0x85};
  {
    SCOPED_TRACE("ISO 14230: the length ends it; a stray 00 before the echo");
    Exchange e;
    e.Begin(core::ByteString(start.data(), start.size()), -1, true);
    const Bytes stray{0x00};
    EXPECT_EQ(e.Add(stray.data(), stray.size(), At(1'000'000), kByte), 0U);
    EXPECT_EQ(e.Add(start.data(), start.size(), At(10'000'000), kByte), 0U);
    EXPECT_EQ(e.Add(positive.data(), positive.size(), At(50'000'000), kByte), 1U);
    ASSERT_EQ(e.Frames().size(), 1U);
    EXPECT_EQ(e.Frames()[0].bytes, positive);
    EXPECT_TRUE(e.Frames()[0].checksum_ok());
    // Its last byte ended a chunk gap before the chunk arrived.
    EXPECT_EQ(*e.Frames()[0].last_time, nanoseconds(49'000'000));
    EXPECT_EQ(*e.Frames()[0].first_time, nanoseconds(49'000'000) - 6 * kByte);
  }
  {
    SCOPED_TRACE("ISO 9141-2: the pause ends it");
    Exchange e;
    e.Begin(core::ByteString(kRequest.data(), kRequest.size()), 0, true);
    Bytes line = kRequest;
    line.insert(line.end(), iso9141.begin(), iso9141.end());
    EXPECT_EQ(e.Add(line.data(), line.size(), At(100'000'000), kByte), 0U);
    EXPECT_TRUE(e.FramePending());
    EXPECT_EQ(e.Idle(At(110'000'000)), 0U);  // not quiet long enough yet
    EXPECT_EQ(e.Idle(At(130'000'000)), 1U);
    ASSERT_EQ(e.Frames().size(), 1U);
    EXPECT_EQ(e.Frames()[0].bytes, iso9141);
    EXPECT_TRUE(e.Frames()[0].checksum_ok());
    EXPECT_FALSE(e.FramePending());
  }
  {
    SCOPED_TRACE("ISO 9141-2: the exchange's end ends it");
    Exchange e;
    e.Begin(core::ByteString(), -1, true);
    EXPECT_EQ(e.Add(iso9141.data(), iso9141.size(), At(0), nanoseconds(0)), 0U);
    EXPECT_EQ(e.Finish(), 1U);
    EXPECT_EQ(e.Frames()[0].bytes, iso9141);
    EXPECT_TRUE(e.Leftovers().empty());
  }
}

TEST(Exchange, AFloodStopsAtTheBoundAndSaysSo) {
  Exchange e;
  e.Begin(core::ByteString(), -1, true);
  const Bytes chunk(1000, 0x55);
  for (int i = 0; i < 5; ++i) e.Add(chunk.data(), chunk.size(), At(i));
  EXPECT_EQ(e.Received().size(), Exchange::kMaxReceived);
  EXPECT_TRUE(e.Truncated());
}

}  // namespace
}  // namespace session
