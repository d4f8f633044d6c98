// ECUs that refuse, so that a tester's failures can be shown: a negative
// reply, responsePending before the answer, or silence, for each kind of
// request (codes, clear, identify), through the line on virtual time.

#include <gtest/gtest.h>

#include "ecu_session.h"

namespace sim_test {
namespace {

using namespace std::chrono_literals;

const Bytes kPendingReadDtc{0x7F, 0x18, 0x78};
const Bytes kKwp2000Codes{0x58, 0x08, 0x03, 0x01, 0xE0, 0x04, 0x20, 0xE0, 0x01, 0x34, 0xA0, 0x04, 0x42, 0xA0,
                          0x01, 0x71, 0x40, 0x03, 0x00, 0x40, 0x01, 0x28, 0x40, 0xC1, 0x01, 0x40};
const Bytes kKwp2000Vin{0x5A, 0x90, '5', 'K', 'L', 'W', 'P', '2', 'K', 'B',
                        '1',  'S',  '0', '0', '7', '8', '9', '0', '1'};

TEST(Refusals, EachFormToEachKindOfRequest) {
  struct Case {
    const char* profile;
    Bytes request;
    std::vector<Bytes> reply;  // data of each frame
    bool codes_left;           // the ECU still holds its codes afterwards
  };
  const Case cases[] = {
      // Negative replies; a refused clear clears nothing.
      {"kwp2000+refuse-clear", {0x04}, {{0x7F, 0x04, 0x22}}, true},
      {"kwp2000+refuse-clear", {0x14, 0xFF, 0x00}, {{0x7F, 0x14, 0x22}}, true},
      {"iso9141+refuse-clear", {0x04}, {{0x7F, 0x04, 0x22}}, true},
      {"kwp2000+refuse-codes", {0x03}, {{0x7F, 0x03, 0x21}}, true},
      {"iso9141+refuse-codes", {0x07}, {{0x7F, 0x07, 0x21}}, true},
      {"kwp2000+refuse-codes", {0x18, 0x02, 0xFF, 0x00}, {{0x7F, 0x18, 0x21}}, true},
      {"kwp2000+refuse-identify", {0x09, 0x02}, {{0x7F, 0x09, 0x11}}, true},
      {"kwp2000+refuse-identify", {0x1A, 0x90}, {{0x7F, 0x1A, 0x11}}, true},
      // responsePending twice, then the answer; the clear is done.
      {"kwp2000+pending-codes", {0x18, 0x02, 0xFF, 0x00}, {kPendingReadDtc, kPendingReadDtc, kKwp2000Codes}, true},
      {"iso9141+pending-codes",
       {0x03},
       {{0x7F, 0x03, 0x78}, {0x7F, 0x03, 0x78}, {0x43, 0x03, 0x01, 0x03, 0x02, 0x04, 0x20},
        {0x43, 0x11, 0x30, 0x20, 0x96, 0x00, 0x00}},
       true},
      {"kwp2000+pending-clear",
       {0x14, 0xFF, 0x00},
       {{0x7F, 0x14, 0x78}, {0x7F, 0x14, 0x78}, {0x54, 0xFF, 0x00}},
       false},
      {"iso9141+pending-clear", {0x04}, {{0x7F, 0x04, 0x78}, {0x7F, 0x04, 0x78}, {0x44}}, false},
      {"kwp2000+pending-identify", {0x1A, 0x90}, {{0x7F, 0x1A, 0x78}, {0x7F, 0x1A, 0x78}, kKwp2000Vin}, true},
      // Silence.
      {"kwp2000+silent-codes", {0x03}, {}, true},
      {"kwp2000+silent-codes", {0x18, 0x02, 0xFF, 0x00}, {}, true},
      {"kwp2000+silent-clear", {0x14, 0xFF, 0x00}, {}, true},
      {"iso9141+silent-clear", {0x04}, {}, true},
      {"kwp2000+silent-identify", {0x09, 0x02}, {}, true},
      // Several at once, and the other kinds answered as ever.
      {"kwp2000+refuse-clear+pending-codes", {0x04}, {{0x7F, 0x04, 0x22}}, true},
      {"kwp2000+refuse-clear+pending-codes",
       {0x18, 0x02, 0xFF, 0x00},
       {kPendingReadDtc, kPendingReadDtc, kKwp2000Codes},
       true},
      {"kwp2000+refuse-clear", {0x1A, 0x90}, {kKwp2000Vin}, true},
      {"kwp2000+silent-identify", {0x04}, {{0x44}}, false},
      // A request the ECU would not answer anyway gets no responsePending.
      {"iso9141+pending-identify", {0x09, 0x0A}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.profile << " " << kline_test::HexText(c.request));
    const auto profile = sim::FindProfile(c.profile);
    ASSERT_TRUE(profile);
    EcuSession s(*profile);
    ASSERT_TRUE(s.WakeUp());
    std::vector<Bytes> expected;
    for (const auto& d : c.reply) expected.push_back(s.Reply(d));
    EXPECT_EQ(s.Ask(c.request, 2s), expected);
    EXPECT_EQ(s.rig.line->Codes().empty(), !c.codes_left);
  }
}

// responsePending P2 after the request, the next and the answer each
// pending_ms later: well inside the 5 s a tester waits after each.
TEST(Refusals, PendingRepliesAreSpacedAsConfigured) {
  EcuSession s(*sim::FindProfile("kwp2000-strict+pending-codes"));
  ASSERT_TRUE(s.WakeUp());
  const sim::Time asked = s.rig.clock.Now();
  const auto chunks = s.Ask({0x18, 0x02, 0xFF, 0x00}, 2s);
  ASSERT_EQ(chunks.size(), 3U);
  const auto frames = s.EcuFramesSince(asked);
  ASSERT_EQ(frames.size(), 3U);
  EXPECT_EQ(frames[0].bytes, s.Reply(kPendingReadDtc));
  EXPECT_EQ(frames[2].bytes, s.Reply(kKwp2000Codes));
  EXPECT_NEAR(sim::ToMs(frames[0].start - s.LastTesterByteEnd()), 30, 0.01);
  EXPECT_NEAR(sim::ToMs(frames[1].start - frames[0].end), 1500, 0.01);
  EXPECT_NEAR(sim::ToMs(frames[2].start - frames[1].end), 1500, 0.01);
  // And the ECU is still awake for the next request.
  EXPECT_EQ(s.Ask({0x3E}), std::vector<Bytes>{s.Reply({0x7E})});
}

}  // namespace
}  // namespace sim_test
