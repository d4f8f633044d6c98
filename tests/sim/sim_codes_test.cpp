// The simulated ECUs' trouble codes through the line, on virtual time: what
// each profile holds, replies of several frames and their timing, clearing.

#include <gtest/gtest.h>

#include "ecu_session.h"
#include "sim/diagnostic_memory.h"

namespace sim_test {
namespace {

using namespace std::chrono_literals;

struct CodesCase {
  const char* profile;
  std::vector<Bytes> stored;   // mode 03 reply frames, data only
  std::vector<Bytes> pending;  // mode 07
  Bytes monitor_status;        // mode 01 PID 01
};

void PrintTo(const CodesCase& c, std::ostream* os) { *os << c.profile; }

const CodesCase kCodes[] = {
    {"default",
     {{0x43, 0x03, 0x01, 0x04, 0x20, 0x00, 0x00}},
     {{0x47, 0x01, 0x71, 0x00, 0x00, 0x00, 0x00}},
     {0x82, 0x07, 0x65, 0x04}},
    {"iso9141",
     {{0x43, 0x03, 0x01, 0x03, 0x02, 0x04, 0x20}, {0x43, 0x11, 0x30, 0x20, 0x96, 0x00, 0x00}},
     {{0x47, 0x01, 0x71, 0x00, 0x00, 0x00, 0x00}},
     {0x85, 0x07, 0x65, 0x04}},
    {"iso9141-strict",
     {{0x43, 0x03, 0x01, 0x03, 0x02, 0x04, 0x20}, {0x43, 0x11, 0x30, 0x20, 0x96, 0x00, 0x00}},
     {{0x47, 0x01, 0x71, 0x00, 0x00, 0x00, 0x00}},
     {0x85, 0x07, 0x65, 0x04}},
    {"kwp2000",
     {{0x43, 0x03, 0x01, 0x04, 0x20, 0x01, 0x34}, {0x43, 0x04, 0x42, 0x00, 0x00, 0x00, 0x00}},
     {{0x47, 0x01, 0x71, 0x03, 0x00, 0x01, 0x28}, {0x47, 0xC1, 0x01, 0x00, 0x00, 0x00, 0x00}},
     {0x84, 0x07, 0x65, 0x04}},
    {"kwp2000-strict",
     {{0x43, 0x03, 0x01, 0x04, 0x20, 0x01, 0x34}, {0x43, 0x04, 0x42, 0x00, 0x00, 0x00, 0x00}},
     {{0x47, 0x01, 0x71, 0x03, 0x00, 0x01, 0x28}, {0x47, 0xC1, 0x01, 0x00, 0x00, 0x00, 0x00}},
     {0x84, 0x07, 0x65, 0x04}},
};

std::vector<Bytes> Framed(const EcuSession& s, const std::vector<Bytes>& data) {
  std::vector<Bytes> frames;
  for (const auto& d : data) frames.push_back(s.Reply(d));
  return frames;
}

Bytes Pid01(const Bytes& status) {
  Bytes data{0x41, 0x01};
  data.insert(data.end(), status.begin(), status.end());
  return data;
}

class EveryProfileCodes : public ::testing::TestWithParam<CodesCase> {};

TEST_P(EveryProfileCodes, AsSeededAndTheLampAgrees) {
  const CodesCase& c = GetParam();
  EcuSession s(c.profile);
  ASSERT_TRUE(s.WakeUp());
  EXPECT_EQ(s.Ask({0x03}), Framed(s, c.stored));
  EXPECT_EQ(s.Ask({0x07}), Framed(s, c.pending));
  EXPECT_EQ(s.Ask({0x01, 0x01}), Framed(s, {Pid01(c.monitor_status)}));
}

// Mode 04 empties both lists and puts the lamp out; the monitors start
// again. The clear lasts as long as the line: a new one has the codes back.
TEST_P(EveryProfileCodes, ClearingThenReadingAgain) {
  const CodesCase& c = GetParam();
  EcuSession s(c.profile);
  ASSERT_TRUE(s.WakeUp());
  EXPECT_EQ(s.Ask({0x04}), Framed(s, {{0x44}}));
  EXPECT_EQ(s.Ask({0x03}), Framed(s, {{0x43, 0, 0, 0, 0, 0, 0}}));
  EXPECT_EQ(s.Ask({0x07}), Framed(s, {{0x47, 0, 0, 0, 0, 0, 0}}));
  EXPECT_EQ(s.Ask({0x01, 0x01}), Framed(s, {{0x41, 0x01, 0x00, 0x07, 0x65, 0x65}}));
  EXPECT_TRUE(s.rig.line->Codes().empty());
  // The cable pulled and put back does not bring them back either.
  s.rig.line->SetCablePulled(true);
  s.rig.line->SetCablePulled(false);
  EXPECT_TRUE(s.rig.line->Codes().empty());

  EcuSession restarted(c.profile);
  ASSERT_TRUE(restarted.WakeUp());
  EXPECT_EQ(restarted.Ask({0x03}), Framed(restarted, c.stored));
}

INSTANTIATE_TEST_SUITE_P(Profiles, EveryProfileCodes, ::testing::ValuesIn(kCodes),
                         [](const ::testing::TestParamInfo<CodesCase>& param_info) {
                           std::string n = param_info.param.profile;
                           for (auto& ch : n) ch = ch == '-' ? '_' : ch;
                           return n;
                         });

// The frames of one reply, each within P2 (25-50 ms) of the request or of the
// frame before, and the bytes inside a frame within P1 max (20 ms), also when
// the ECU spaces its bytes and when it is slow.
TEST(MultiFrameReply, FramesComeInsideTheWindows) {
  struct Case {
    const char* what;
    double p1_ms, p2_ms;
  };
  const Case cases[] = {
      {"back to back", 0, 30}, {"bytes 5 ms apart", 5, 30}, {"P2 at its maximum", 0, 50}, {"P2 at its minimum", 0, 25}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EcuSession s("iso9141");
    ASSERT_TRUE(s.WakeUp());
    s.rig.line->Configure([&](sim::EcuProfile& p) {
      p.p1_ms = c.p1_ms;
      p.p2_ms = c.p2_ms;
    });
    const sim::Time asked = s.rig.clock.Now();
    (void)s.Ask({0x03});
    const sim::Time request_end = s.LastTesterByteEnd();
    const auto frames = s.EcuFramesSince(asked);
    ASSERT_EQ(frames.size(), 2U);
    EXPECT_EQ(frames[0].bytes, s.Reply({0x43, 0x03, 0x01, 0x03, 0x02, 0x04, 0x20}));
    EXPECT_EQ(frames[1].bytes, s.Reply({0x43, 0x11, 0x30, 0x20, 0x96, 0x00, 0x00}));
    sim::Time before = request_end;
    for (const auto& f : frames) {
      EXPECT_NEAR(sim::ToMs(f.start - before), c.p2_ms, 0.01);
      EXPECT_GE(sim::ToMs(f.start - before), 25);
      EXPECT_LE(sim::ToMs(f.start - before), 50);
      EXPECT_LE(f.longest_gap_ms, 20);
      EXPECT_NEAR(f.longest_gap_ms, c.p1_ms, 0.01);
      before = f.end;
    }
  }
}

// Malformed code requests get no answer, as a mode 01 request with a PID
// too many does.
TEST(CodeRequests, WithParametersTheyDoNotTakeAreIgnored) {
  EcuSession s("iso9141");
  ASSERT_TRUE(s.WakeUp());
  for (const Bytes& data : {Bytes{0x03, 0x00}, Bytes{0x07, 0x01}, Bytes{0x04, 0x00}}) {
    SCOPED_TRACE(static_cast<int>(data[0]));
    EXPECT_TRUE(s.Ask(data).empty());
  }
  // And the codes are still there.
  EXPECT_EQ(s.Ask({0x01, 0x01}), Framed(s, {Pid01({0x85, 0x07, 0x65, 0x04})}));
}

// readDTCByStatus on the ISO 14230 ECUs: 58, the count, then code and status
// (E0 present with the lamp, A0 stored with the lamp, 40 pending).
TEST(ReadDtcByStatus, EachProfilesCodesWithTheirStatus) {
  struct Case {
    const char* profile;
    Bytes request;
    Bytes reply;
  };
  const Case cases[] = {
      {"default", {0x18, 0x02, 0xFF, 0x00}, {0x58, 0x03, 0x03, 0x01, 0xE0, 0x04, 0x20, 0xE0, 0x01, 0x71, 0x40}},
      {"kwp2000",
       {0x18, 0x02, 0xFF, 0x00},
       {0x58, 0x08, 0x03, 0x01, 0xE0, 0x04, 0x20, 0xE0, 0x01, 0x34, 0xA0, 0x04, 0x42, 0xA0,
        0x01, 0x71, 0x40, 0x03, 0x00, 0x40, 0x01, 0x28, 0x40, 0xC1, 0x01, 0x40}},
      {"kwp2000-strict",
       {0x18, 0x00, 0xFF, 0x00},
       {0x58, 0x08, 0x03, 0x01, 0xE0, 0x04, 0x20, 0xE0, 0x01, 0x34, 0xA0, 0x04, 0x42, 0xA0,
        0x01, 0x71, 0x40, 0x03, 0x00, 0x40, 0x01, 0x28, 0x40, 0xC1, 0x01, 0x40}},
      // By group: the network alone, one code, the body (none).
      {"kwp2000", {0x18, 0x02, 0xC0, 0x00}, {0x58, 0x01, 0xC1, 0x01, 0x40}},
      {"kwp2000", {0x18, 0x02, 0x04, 0x20}, {0x58, 0x01, 0x04, 0x20, 0xE0}},
      {"kwp2000", {0x18, 0x02, 0x80, 0x00}, {0x58, 0x00}},
      // The supported-code listings it does not keep, and a wrong length.
      {"kwp2000", {0x18, 0x01, 0xFF, 0x00}, {0x7F, 0x18, 0x12}},
      {"default", {0x18, 0x02, 0xFF}, {0x7F, 0x18, 0x12}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.profile << " " << kline_test::HexText(c.request));
    EcuSession s(c.profile);
    ASSERT_TRUE(s.WakeUp());
    EXPECT_EQ(s.Ask(c.request), Framed(s, {c.reply}));
  }
}

// clearDiagnosticInformation: 54 and the group; what is left reads back.
TEST(ClearDiagnosticInformation, ByGroupThenReadingAgain) {
  struct Case {
    Bytes request;
    Bytes reply;
    Bytes left;            // readDTCByStatus afterwards
    Bytes monitor_status;  // mode 01 PID 01 afterwards
  };
  const Case cases[] = {
      {{0x14, 0xFF, 0x00}, {0x54, 0xFF, 0x00}, {0x58, 0x00}, {0x00, 0x07, 0x65, 0x65}},
      {{0x14, 0x00, 0x00}, {0x54, 0x00, 0x00}, {0x58, 0x01, 0xC1, 0x01, 0x40}, {0x00, 0x07, 0x65, 0x65}},
      {{0x14, 0x04, 0x20},
       {0x54, 0x04, 0x20},
       {0x58, 0x07, 0x03, 0x01, 0xE0, 0x01, 0x34, 0xA0, 0x04, 0x42, 0xA0, 0x01, 0x71, 0x40,
        0x03, 0x00, 0x40, 0x01, 0x28, 0x40, 0xC1, 0x01, 0x40},
       {0x83, 0x07, 0x65, 0x65}},
      {{0x14, 0xFF}, {0x7F, 0x14, 0x12}, {}, {0x84, 0x07, 0x65, 0x04}},  // nothing cleared
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(kline_test::HexText(c.request));
    EcuSession s("kwp2000");
    ASSERT_TRUE(s.WakeUp());
    EXPECT_EQ(s.Ask(c.request), Framed(s, {c.reply}));
    if (!c.left.empty()) {
      EXPECT_EQ(s.Ask({0x18, 0x02, 0xFF, 0x00}), Framed(s, {c.left}));
    }
    EXPECT_EQ(s.Ask({0x01, 0x01}), Framed(s, {Pid01(c.monitor_status)}));
  }
}

// A list longer than a format byte can say (63 data bytes) comes with a
// length byte after the addresses: 80 F1 11 len.
TEST(ReadDtcByStatus, LongListTakesTheLengthByte) {
  sim::EcuProfile p = *sim::FindProfile("kwp2000");
  p.codes.clear();
  for (std::uint16_t i = 0; i < 30; ++i) p.codes.push_back({static_cast<std::uint16_t>(0x0100 + i)});
  EcuSession s(p);
  ASSERT_TRUE(s.WakeUp());
  const auto frames = s.Ask({0x18, 0x02, 0xFF, 0x00});
  ASSERT_EQ(frames.size(), 1U);
  const Bytes& f = frames[0];
  ASSERT_EQ(f.size(), 4 + 92 + 1U);
  EXPECT_EQ(Bytes(f.begin(), f.begin() + 6), (Bytes{0x80, 0xF1, 0x11, 92, 0x58, 30}));
  EXPECT_EQ(Bytes(f.end() - 4, f.end() - 1), (Bytes{0x01, 0x1D, 0xE0}));
  EXPECT_EQ(f.back(), core::AdditiveChecksum(f.data(), f.size() - 1));
}

// The ISO 14230 services belong to the ISO 14230 ECUs and their headers.
TEST(Iso14230Services, NotOnIso9141NorUnderAnObdHeader) {
  for (const char* profile : {"iso9141", "default"}) {
    SCOPED_TRACE(profile);
    EcuSession s(profile);
    ASSERT_TRUE(s.WakeUp());
    for (const Bytes& request : {WithChecksum({0x68, 0x6A, 0xF1, 0x18, 0x02, 0xFF, 0x00}),
                                 WithChecksum({0x68, 0x6A, 0xF1, 0x14, 0xFF, 0x00})}) {
      EXPECT_EQ(s.AskRaw(request), std::vector<Bytes>{WithChecksum({0x48, 0x6B, 0x10, 0x7F, request[3], 0x11})});
    }
    EXPECT_FALSE(s.rig.line->Codes().empty());
  }
}

TEST(DiagnosticMemory, ClearsByGroup) {
  using State = sim::TroubleCode::State;
  struct Case {
    std::uint16_t group;
    std::vector<std::uint16_t> left;
  };
  const Case cases[] = {
      {0xFF00, {}},                // every group
      {0x0000, {0x4123, 0xC101}},  // the powertrain
      {0x4000, {0x0301, 0xC101}},  // the chassis
      {0xC000, {0x0301, 0x4123}},  // the network
      {0x8000, {0x0301, 0x4123, 0xC101}},
      {0x0301, {0x4123, 0xC101}},  // one code
      {0x0302, {0x0301, 0x4123, 0xC101}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.group);
    sim::DiagnosticMemory m({{0x0301, State::kPresent}, {0x4123, State::kStored}, {0xC101, State::kPending}});
    m.Clear(c.group);
    std::vector<std::uint16_t> left;
    for (const auto& code : m.Codes()) left.push_back(code.code);
    EXPECT_EQ(left, c.left);
  }
}

TEST(TroubleCodes, AsTheyAreWritten) {
  const std::pair<std::uint16_t, const char*> cases[] = {{0x0301, "P0301"}, {0x2096, "P2096"}, {0x4123, "C0123"},
                                                         {0x8ABC, "B0ABC"}, {0xC101, "U0101"}, {0xFFFF, "U3FFF"}};
  for (const auto& [code, text] : cases) EXPECT_EQ(sim::TroubleCodeText(code), text);
}

}  // namespace
}  // namespace sim_test
