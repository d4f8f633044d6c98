// The simulated ECUs driven through TComm32 as the tester drives them: sleeps
// around the break operations, writes, and the window queue drained by the
// test thread, all on virtual time, so every window is met or missed exactly.

#include <gtest/gtest.h>

#include <sstream>

#include "sim/engine_model.h"
#include "sim_rig.h"

namespace sim_test {
namespace {

using namespace std::chrono_literals;
using Source = sim::TraceEntry::Source;

const Bytes kStartComm{0x81, 0x11, 0xF1, 0x81, 0x04};
const Bytes kStartCommReply{0x83, 0xF1, 0x11, 0xC1, 0xEF, 0x8F, 0xC4};
constexpr std::size_t kNone = std::string::npos;

// The bytes of the trace as "E55 T70 ..." (E: ECU, T: tester), in time order.
std::string ByteStory(sim::SimulatedLine& line) {
  std::ostringstream out;
  for (const auto& e : line.Trace()) {
    if (e.kind != sim::TraceEntry::Kind::kByte) continue;
    char text[8];
    std::snprintf(text, sizeof text, "%c%02X ", e.source == Source::kEcu ? 'E' : 'T', e.value);
    out << text;
  }
  return out.str();
}

std::string Story(const std::vector<std::pair<char, Bytes>>& parts) {
  std::string s;
  for (const auto& [who, bytes] : parts) {
    for (auto b : bytes) {
      char text[8];
      std::snprintf(text, sizeof text, "%c%02X ", who, b);
      s += text;
    }
  }
  return s;
}

sim::Time LastEcuByteEnd(sim::SimulatedLine& line) {
  sim::Time end{};
  for (const auto& e : line.Trace()) {
    if (e.kind == sim::TraceEntry::Kind::kByte && e.source == Source::kEcu) end = e.end;
  }
  return end;
}

struct ProfileCase {
  const char* name;
  bool answers_fast_init;
};

void PrintTo(const ProfileCase& c, std::ostream* os) { *os << c.name; }

class EveryProfile : public ::testing::TestWithParam<ProfileCase> {};

// The whole 5-baud exchange, with the tester's extra inverted address and the
// session request after it; a strict ECU is given the standard's W4 and P3.
TEST_P(EveryProfile, FiveBaudHandshakeOpensASession) {
  Rig rig(GetParam().name);
  const auto profile = rig.line->Profile();
  rig.Open();

  rig.FiveBaudAddress(0x33, static_cast<std::int32_t>(profile.bit_time_ms));
  const std::size_t keys = rig.WaitForBytes({0x55, profile.kw1, profile.kw2});
  ASSERT_NE(keys, kNone) << "no sync and key bytes; edges " << rig.EdgeOffsets();
  // A strict ECU wants the inverted KW2 25-50 ms after KW2: aim at the middle,
  // counted from KW2's end on the line rather than from when the test saw it.
  if (profile.strict) rig.clock.SleepUntil(LastEcuByteEnd(*rig.line) + 37ms);
  const auto inverted_kw2 = static_cast<std::uint8_t>(profile.kw2 ^ 0xFF);
  rig.Send({inverted_kw2});
  ASSERT_NE(rig.WaitForBytes({inverted_kw2, 0xCC}, keys + 3), kNone) << "no inverted address";
  rig.Send({0xCC});
  if (profile.strict) rig.clock.SleepUntil(LastEcuByteEnd(*rig.line) + 70ms);  // P3 min 55 ms
  const Bytes session = WithChecksum({0x68, 0x6A, 0xF1, 0x10, 0x00});
  ASSERT_EQ(session.back(), 0xD3);
  rig.Send(session);
  const Bytes reply = WithChecksum({0x48, 0x6B, 0x10, 0x50, 0x00});
  ASSERT_NE(rig.WaitForBytes(reply), kNone);

  // The line saw three low periods of the address (0x33: start bit, bits 2-3,
  // bits 6-7), each read back as a 00 with a break: the tester's own, so no
  // break or line error event.
  std::size_t lows = 0;
  for (const auto& e : rig.line->Trace()) lows += e.kind == sim::TraceEntry::Kind::kLineLow ? 1 : 0;
  EXPECT_EQ(lows, 3U);
  EXPECT_EQ(rig.line->Counters().breaks_delivered, 3U);
  EXPECT_EQ(std::count(rig.events.begin(), rig.events.end(), "break"), 0);
  EXPECT_TRUE(rig.error_codes.empty());
  EXPECT_EQ(ByteStory(*rig.line), Story({{'E', {0x55, profile.kw1, profile.kw2}},
                                         {'T', {inverted_kw2}},
                                         {'E', {0xCC}},
                                         {'T', {0xCC}},
                                         {'T', session},
                                         {'E', reply}}));
  EXPECT_EQ(rig.line->EcuState(), sim::SimulatedEcu::State::kSession);
}

TEST_P(EveryProfile, FastInitAnsweredWhereTheProfileHasIt) {
  Rig rig(GetParam().name);
  rig.Open();
  if (rig.line->Profile().strict) {
    rig.FastInit(25, 25, kStartComm);  // the middle of TiniL 24-26 and TWuP 49-51 ms
  } else {
    rig.FastInit(23, 23, kStartComm);  // the window's defaults
  }
  ASSERT_NE(rig.WaitForBytes(kStartComm), kNone) << "no echo";
  if (!GetParam().answers_fast_init) {
    rig.Drain(150ms);
    EXPECT_EQ(rig.line->Counters().ecu_bytes, 0U);
    return;
  }
  const std::size_t at = rig.WaitForBytes(kStartCommReply, 0, 2s);
  ASSERT_NE(at, kNone);
  // The break came back as a 00 byte with a break and a framing error, then the
  // echo, then the ECU, each a chunk of its own.
  ASSERT_GE(rig.chunks.size(), 3U);
  const auto n = rig.chunks.size();
  EXPECT_EQ(rig.chunks[n - 3], Bytes{0x00});
  EXPECT_EQ(rig.chunks[n - 2], kStartComm);
  EXPECT_EQ(rig.chunks[n - 1], kStartCommReply);
  // The break is the tester's own: no break or line error event.
  EXPECT_EQ(rig.line->Counters().breaks_delivered, 1U);
  EXPECT_EQ(std::find(rig.events.begin(), rig.events.end(), "break"), rig.events.end());
  EXPECT_TRUE(rig.error_codes.empty());
  const std::string story = ByteStory(*rig.line);
  EXPECT_EQ(story.substr(story.size() - 12 * 4), Story({{'T', kStartComm}, {'E', kStartCommReply}}));
}

INSTANTIATE_TEST_SUITE_P(Profiles, EveryProfile,
                         ::testing::Values(ProfileCase{"default", true}, ProfileCase{"iso9141", false},
                                           ProfileCase{"iso9141-strict", false}, ProfileCase{"kwp2000", true},
                                           ProfileCase{"kwp2000-strict", true}),
                         [](const ::testing::TestParamInfo<ProfileCase>& param_info) {
                           std::string n = param_info.param.name;
                           for (auto& c : n) c = c == '-' ? '_' : c;
                           return n;
                         });

// The window's defaults at the real bit time of 200 ms, answered at once as
// the tester does.
TEST(DefaultProfile, FiveBaudAtTheRealBitTime) {
  Rig rig("default");
  rig.Open();
  rig.FiveBaudAddress(0x33, 200);
  const std::size_t keys = rig.WaitForBytes({0x55, 0xEF, 0x8F});
  ASSERT_NE(keys, kNone) << "edges " << rig.EdgeOffsets();
  rig.Send({0x70});
  EXPECT_NE(rig.WaitForBytes({0x70, 0xCC}, keys), kNone);
}

TEST(DefaultProfile, FastInitStartRequests) {
  struct Case {
    const char* what;
    Bytes request;
    bool answered;
  };
  const Case cases[] = {
      {"physical, the window's default", kStartComm, true},
      {"functional", WithChecksum({0xC1, 0x33, 0xF1, 0x81}), true},
      {"wrong checksum", {0x81, 0x11, 0xF1, 0x81, 0x05}, false},
      {"another service first", WithChecksum({0x81, 0x11, 0xF1, 0x3E}), false},
      {"no request at all", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig("default");
    rig.Open();
    rig.FastInit(23, 23, c.request);
    if (c.answered) {
      EXPECT_NE(rig.WaitForBytes(kStartCommReply), kNone);
      EXPECT_EQ(rig.line->EcuState(), sim::SimulatedEcu::State::kSession);
    } else {
      rig.Drain(150ms);
      EXPECT_EQ(rig.line->Counters().ecu_bytes, 0U);
      // Asleep at once, or once the ECU stops waiting for a 5-baud byte.
      EXPECT_NE(rig.line->EcuState(), sim::SimulatedEcu::State::kSession);
    }
  }
}

class AwakeDefaultEcu : public ::testing::Test {
 protected:
  void SetUp() override {
    rig.Open();
    rig.FastInit(23, 23, kStartComm);
    ASSERT_NE(rig.WaitForBytes(kStartCommReply), kNone);
  }

  // Sends `request` and waits for the reply that starts with `header`; returns
  // the reply (empty when none came).
  Bytes Ask(const Bytes& request, const Bytes& header, sim::Duration timeout = 5s) {
    const std::size_t from = rig.received.size();
    rig.Send(request);
    const std::size_t at = rig.WaitForBytes(header, from + request.size(), timeout);
    if (at == kNone) return {};
    rig.WaitFor([&] { return rig.received.size() > at + header.size(); });
    // The reply ends with the last chunk.
    return Bytes(rig.received.begin() + static_cast<long>(at), rig.received.end());
  }

  Rig rig{"default"};
};

TEST_F(AwakeDefaultEcu, AnswersEveryDefaultMode01Request) {
  struct Pid {
    std::uint8_t pid;
    std::size_t data_bytes;
  };
  const Pid pids[] = {{0x03, 2}, {0x04, 1}, {0x05, 1}, {0x06, 1}, {0x07, 1}, {0x0B, 1}, {0x0C, 2},
                      {0x0D, 1}, {0x0E, 1}, {0x0F, 1}, {0x11, 1}, {0x14, 2}, {0x15, 2}};
  for (const auto& p : pids) {
    SCOPED_TRACE(p.pid);
    const Bytes reply = Ask(WithChecksum({0x68, 0x6A, 0xF1, 0x01, p.pid}), {0x48, 0x6B, 0x10, 0x41, p.pid});
    ASSERT_EQ(reply.size(), 5 + p.data_bytes + 1);
    EXPECT_EQ(reply.back(), core::AdditiveChecksum(reply.data(), reply.size() - 1));
  }
}

TEST_F(AwakeDefaultEcu, EngineSpeedAtIdleAsInTheExample) {
  const Bytes request = WithChecksum({0x68, 0x6A, 0xF1, 0x01, 0x0C});
  ASSERT_EQ(request.back(), 0xD0);
  // The first 10 s after the ignition are idle at 780 rpm.
  EXPECT_EQ(Ask(request, {0x48, 0x6B}), (Bytes{0x48, 0x6B, 0x10, 0x41, 0x0C, 0x0C, 0x30, 0x4C}));
}

TEST_F(AwakeDefaultEcu, FormatByteRequestsAnsweredInKind) {
  const Bytes reply = Ask(WithChecksum({0xC2, 0x33, 0xF1, 0x01, 0x0D}), {0x83, 0xF1, 0x11, 0x41, 0x0D});
  ASSERT_EQ(reply.size(), 7U);
  EXPECT_EQ(reply.back(), core::AdditiveChecksum(reply.data(), 6));
  EXPECT_EQ(Ask(WithChecksum({0x82, 0x11, 0xF1, 0x10, 0x81}), {0x82, 0xF1, 0x11}),
            WithChecksum({0x82, 0xF1, 0x11, 0x50, 0x81}));
}

TEST_F(AwakeDefaultEcu, IgnoresWhatARealEcuWouldNotAnswer) {
  struct Case {
    const char* what;
    Bytes request;
  };
  const Case cases[] = {
      {"wrong checksum", {0x68, 0x6A, 0xF1, 0x01, 0x0C, 0xD1}},
      {"no checksum", {0x68, 0x6A, 0xF1, 0x01, 0x0C}},
      {"unsupported PID", WithChecksum({0x68, 0x6A, 0xF1, 0x01, 0x42})},
      {"another ECU's address", WithChecksum({0x81, 0x22, 0xF1, 0x3E})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = rig.line->Counters().ecu_bytes;
    EXPECT_TRUE(Ask(c.request, {0x48, 0x6B}, 200ms).empty());
    EXPECT_EQ(rig.line->Counters().ecu_bytes, before);
  }
  // Still awake: a good request is answered.
  EXPECT_FALSE(Ask(WithChecksum({0x68, 0x6A, 0xF1, 0x01, 0x0D}), {0x48, 0x6B}).empty());
}

// A newcomer may take a minute before the first request: the default ECU
// waits for it.
TEST_F(AwakeDefaultEcu, StaysAwakeLongPastTheStandardsP3Max) {
  rig.os.Sleep(60000);
  EXPECT_EQ(rig.line->EcuState(), sim::SimulatedEcu::State::kSession);
  EXPECT_FALSE(Ask(WithChecksum({0x68, 0x6A, 0xF1, 0x01, 0x0C}), {0x48, 0x6B}).empty());
}

TEST_F(AwakeDefaultEcu, FallsAsleepAfterP3Max) {
  rig.line->Configure([](sim::EcuProfile& p) { p.p3_max_ms = 150; });
  rig.os.Sleep(250);
  EXPECT_TRUE(Ask(WithChecksum({0x68, 0x6A, 0xF1, 0x01, 0x0C}), {0x48, 0x6B}, 300ms).empty());
  EXPECT_EQ(rig.line->EcuState(), sim::SimulatedEcu::State::kAsleep);
}

TEST_F(AwakeDefaultEcu, ReplyBytesApartByP1ComeAsChunksOfTheirOwn) {
  rig.line->Configure([](sim::EcuProfile& p) { p.p1_ms = 5; });
  const std::size_t first_chunk = rig.chunks.size();
  const std::size_t from = rig.received.size();
  rig.Send(WithChecksum({0x68, 0x6A, 0xF1, 0x01, 0x0C}));
  ASSERT_TRUE(rig.WaitFor([&] { return rig.received.size() >= from + 6 + 8; }));
  const Bytes reply(rig.received.begin() + static_cast<long>(from + 6), rig.received.end());
  EXPECT_EQ(reply.back(), core::AdditiveChecksum(reply.data(), reply.size() - 1));
  // The echo in one chunk, then one chunk per reply byte.
  ASSERT_EQ(rig.chunks.size() - first_chunk, 9U);
  EXPECT_EQ(rig.chunks[first_chunk].size(), 6U);
  for (std::size_t i = first_chunk + 1; i < rig.chunks.size(); ++i) EXPECT_EQ(rig.chunks[i].size(), 1U);
}

TEST(NoWakeUp, RequestsAreIgnored) {
  Rig rig("default");
  rig.Open();
  const Bytes request = WithChecksum({0x68, 0x6A, 0xF1, 0x01, 0x0C});
  rig.Send(request);
  ASSERT_NE(rig.WaitForBytes(request), kNone);
  rig.Drain(150ms);
  EXPECT_EQ(rig.received, request);  // the echo alone
  EXPECT_EQ(rig.line->Counters().ecu_bytes, 0U);
}

// The window's default wake-ups against ECUs that hold the standards: a low
// of 23 ms is short of TiniL.
TEST(StrictEcu, IgnoresTheWindowsFastInitTimes) {
  Rig rig("kwp2000-strict");
  rig.Open();
  rig.FastInit(23, 23, kStartComm);
  ASSERT_NE(rig.WaitForBytes(kStartComm), kNone);
  rig.Drain(150ms);
  EXPECT_EQ(rig.line->Counters().ecu_bytes, 0U);
  EXPECT_EQ(rig.line->EcuState(), sim::SimulatedEcu::State::kAsleep);
}

// The strict windows at their edges, both ends included: TiniL 24-26 ms and
// TWuP (fall to the first start bit) 49-51 ms.
TEST(StrictEcu, FastInitWindowsAtTheirEdges) {
  struct Case {
    double low_ms;
    double wake_up_ms;
    bool answered;
  };
  const Case cases[] = {
      {23.9, 50, false}, {24.0, 50, true}, {26.0, 50, true}, {26.1, 50, false},
      {25, 48.9, false}, {25, 49.0, true}, {25, 51.0, true}, {25, 51.1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "TiniL " << c.low_ms << " ms, TWuP " << c.wake_up_ms << " ms");
    Rig rig("kwp2000-strict");
    rig.Open();
    rig.clock.SleepFor(400ms);  // the idle the ECU asks before a pattern
    ASSERT_TRUE(rig.comm.EscapeCommFunction(serial::SETBREAK));
    rig.clock.SleepFor(sim::Ms(c.low_ms));
    ASSERT_TRUE(rig.comm.EscapeCommFunction(serial::CLRBREAK));
    rig.clock.SleepFor(sim::Ms(c.wake_up_ms - c.low_ms));
    rig.Send(kStartComm);
    const bool answered = rig.WaitForBytes(kStartCommReply, 0, 500ms) != kNone;
    EXPECT_EQ(answered, c.answered) << rig.EdgeOffsets();
  }
}

// W4, the inverted KW2's start after KW2's end, at the strict window's edges
// (25-50 ms, both ends included), through the whole stack.
TEST(StrictEcu, InvertedKw2WindowAtItsEdges) {
  const std::pair<double, bool> cases[] = {{24.0, false}, {24.9, false}, {25.0, true}, {50.0, true}, {50.1, false}};
  for (const auto& [after_kw2_ms, answered] : cases) {
    SCOPED_TRACE(::testing::Message() << after_kw2_ms << " ms after KW2");
    Rig rig("iso9141-strict");
    rig.Open();
    rig.FiveBaudAddress(0x33, 200);
    const std::size_t keys = rig.WaitForBytes({0x55, 0x08, 0x08});
    ASSERT_NE(keys, kNone) << "edges " << rig.EdgeOffsets();
    rig.clock.SleepUntil(LastEcuByteEnd(*rig.line) + sim::Ms(after_kw2_ms));
    rig.Send({0xF7});
    EXPECT_EQ(rig.WaitForBytes({0xF7, 0xCC}, keys + 3, 200ms) != kNone, answered);
  }
}

TEST(StrictEcu, IgnoresAnInvertedKw2SentAtOnce) {
  Rig rig("iso9141-strict");
  rig.Open();
  rig.FiveBaudAddress(0x33, 200);
  const std::size_t keys = rig.WaitForBytes({0x55, 0x08, 0x08});
  ASSERT_NE(keys, kNone) << "edges " << rig.EdgeOffsets();
  rig.Send({0xF7});  // a few ms after KW2; W4 asks 25-50
  ASSERT_NE(rig.WaitForBytes({0xF7}, keys + 3), kNone);
  rig.Drain(150ms);
  EXPECT_EQ(rig.line->Counters().ecu_bytes, 3U);
  EXPECT_EQ(rig.line->EcuState(), sim::SimulatedEcu::State::kAsleep);
}

TEST(StrictEcu, IgnoresARequestSoonerThanP3MinAfterItsLastByte) {
  Rig rig("iso9141-strict");
  rig.Open();
  rig.FiveBaudAddress(0x33, 200);
  ASSERT_NE(rig.WaitForBytes({0x55, 0x08, 0x08}), kNone) << "edges " << rig.EdgeOffsets();
  rig.clock.SleepUntil(LastEcuByteEnd(*rig.line) + 37ms);
  rig.Send({0xF7});
  ASSERT_NE(rig.WaitForBytes({0xF7, 0xCC}), kNone);
  // Right after the inverted address, as the window sends it: too soon.
  const Bytes session = WithChecksum({0x68, 0x6A, 0xF1, 0x10, 0x00});
  rig.Send(session);
  ASSERT_NE(rig.WaitForBytes(session), kNone);
  rig.Drain(100ms);
  EXPECT_EQ(rig.line->Counters().ecu_bytes, 4U);
  // Past P3 min the same request is answered.
  rig.clock.SleepUntil(LastEcuByteEnd(*rig.line) + 70ms);
  rig.Send(session);
  EXPECT_NE(rig.WaitForBytes(WithChecksum({0x48, 0x6B, 0x10, 0x50, 0x00})), kNone);
}

TEST(FiveBaudAddress, IgnoresAnotherAddressAndAForeignBitTime) {
  struct Case {
    const char* what;
    std::uint8_t address;
    std::int32_t bit_ms;
  };
  const Case cases[] = {{"address 01", 0x01, 200}, {"bit time 60 % of the ECU's", 0x33, 120}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig("iso9141");
    rig.Open();
    rig.FiveBaudAddress(c.address, c.bit_ms);
    rig.Drain(200ms);
    EXPECT_EQ(rig.line->Counters().ecu_bytes, 0U);
  }
}

}  // namespace
}  // namespace sim_test
