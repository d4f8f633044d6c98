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
    for (const Bytes& chunk : c.chunks) e.Add(chunk.data(), chunk.size(), nanoseconds(t += 1000));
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
  e.Add(kRequest.data(), kRequest.size(), nanoseconds(100));
  const Bytes first{0x48, 0x6B}, second{0x10, 0x41};
  e.Add(first.data(), first.size(), nanoseconds(200));
  e.Add(second.data(), second.size(), nanoseconds(300));
  const std::vector<nanoseconds> expected{nanoseconds(200), nanoseconds(200), nanoseconds(300), nanoseconds(300)};
  EXPECT_EQ(std::vector<nanoseconds>(e.ReplyArrival().begin(), e.ReplyArrival().end()), expected);

  // A new exchange starts empty.
  e.Begin(core::ByteString(), -1, true);
  EXPECT_TRUE(e.Received().empty());
  EXPECT_FALSE(e.EchoSeen());
  EXPECT_EQ(e.Row(), -1);
}

TEST(Exchange, AFloodStopsAtTheBoundAndSaysSo) {
  Exchange e;
  e.Begin(core::ByteString(), -1, true);
  const Bytes chunk(1000, 0x55);
  for (int i = 0; i < 5; ++i) e.Add(chunk.data(), chunk.size(), nanoseconds(i));
  EXPECT_EQ(e.Received().size(), Exchange::kMaxReceived);
  EXPECT_TRUE(e.Truncated());
}

}  // namespace
}  // namespace session
