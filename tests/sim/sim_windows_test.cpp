// The ECU's tolerance windows, driven on a made-up time line: edges and bytes
// at exact times, deadlines run in order. No sleeps, so the edges of each
// window can be tested exactly.

#include <gtest/gtest.h>

#include <random>

#include "sim/simulated_ecu.h"
#include "sim_rig.h"

namespace sim_test {
namespace {

using sim::SimulatedEcu;

class EcuDriver {
 public:
  explicit EcuDriver(const std::string& profile)
      : ecu_(*sim::FindProfile(profile), t0_, [this](const std::vector<sim::TimedByte>& frame) {
          Bytes values;
          for (const auto& b : frame) values.push_back(b.value);
          sent.insert(sent.end(), values.begin(), values.end());
          frames.push_back(values);
        }) {}

  sim::Time At(double ms) const { return t0_ + sim::Ms(ms); }
  double ByteMs() const { return sim::ToMs(ecu_.ByteTime()); }

  void RunUntil(double ms) {
    for (auto d = ecu_.Deadline(); d && *d <= At(ms); d = ecu_.Deadline()) ecu_.OnDeadline(*d);
  }
  void Edge(double ms, bool high) {
    RunUntil(ms);
    ecu_.OnEdge(At(ms), high);
  }
  // Bytes back to back from `start_ms`, or `gap_ms` apart; returns the end.
  double Send(double start_ms, const Bytes& bytes, double gap_ms = 0) {
    double t = start_ms;
    for (auto b : bytes) {
      RunUntil(t + ByteMs());
      ecu_.OnByte(At(t), At(t + ByteMs()), b);
      t += ByteMs() + gap_ms;
    }
    return t - gap_ms;
  }
  // Low at `at`, up `low` later, StartCommunication `high` after that.
  double FastInit(double at, double low, double high) {
    Edge(at, false);
    Edge(at + low, true);
    return Send(at + low + high, {0x81, 0x11, 0xF1, 0x81, 0x04});
  }

  SimulatedEcu& ecu() { return ecu_; }
  Bytes sent;
  std::vector<Bytes> frames;

 private:
  sim::Time t0_ = sim::Clock::now();
  SimulatedEcu ecu_;
};

TEST(EcuWindows, FastInitPulse) {
  struct Case {
    double low, high;
    bool lenient, strict;
  };
  const Case cases[] = {
      {23, 23, true, false},   // the window's defaults
      {25, 25, true, true},    // the standard's
      {24.1, 24.9, true, true},
      {23.9, 25.5, true, false},  // TiniL short of 24
      {26.2, 24, true, false},    // TiniL beyond 26
      {25, 26.5, true, false},    // TWuP 51.5
      {24.5, 24, true, false},    // TWuP 48.5
      {19.5, 25, false, false},   // shorter than any ECU takes
      {31, 20, false, false},
      {25, 120, false, false},    // the request comes too late
  };
  for (const auto& c : cases) {
    for (const char* profile : {"kwp2000", "kwp2000-strict"}) {
      SCOPED_TRACE(testing::Message() << profile << " low " << c.low << " high " << c.high);
      EcuDriver d(profile);
      const double end = d.FastInit(1000, c.low, c.high);
      d.RunUntil(end + 200);
      const bool expected = std::string(profile) == "kwp2000" ? c.lenient : c.strict;
      const Bytes reply{0x83, 0xF1, 0x11, 0xC1, 0xEF, 0x8F, 0xC4};
      EXPECT_EQ(d.sent, expected ? reply : Bytes{});
    }
  }
}

TEST(EcuWindows, IdleBeforeTheWakeUp) {
  struct Case {
    const char* profile;
    double idle_ms;
    bool answered;
  };
  const Case cases[] = {{"kwp2000", 16, true}, {"kwp2000", 10, false}, {"kwp2000-strict", 310, true},
                        {"kwp2000-strict", 200, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.profile << " idle " << c.idle_ms);
    EcuDriver d(c.profile);
    const double end = d.Send(1000, {0x00});  // some traffic, then the idle
    const double wake_end = d.FastInit(end + c.idle_ms, 25, 25);
    d.RunUntil(wake_end + 200);
    EXPECT_EQ(!d.sent.empty(), c.answered);
  }
}

// After a wake-up: when the tester's request comes and how its bytes follow
// each other.
TEST(EcuWindows, RequestTiming) {
  struct Case {
    const char* profile;
    double after_reply_ms;  // from the end of the ECU's reply
    double byte_gap_ms;     // between the request's bytes
    bool answered;
  };
  const Case cases[] = {
      {"kwp2000", 0, 0, true},          {"kwp2000", 4999, 0, true},
      {"kwp2000", 5001, 0, false},      // P3 max: asleep
      {"kwp2000", 10, 25, true},        // one request while the pauses stay under P2
      {"kwp2000-strict", 50, 0, false}, // P3 min 55
      {"kwp2000-strict", 56, 0, true},  {"kwp2000-strict", 60, 15, true},
      {"kwp2000-strict", 60, 25, false},  // P4 max 20
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.profile << " after " << c.after_reply_ms << " gap " << c.byte_gap_ms);
    EcuDriver d(c.profile);
    const double end = d.FastInit(1000, 25, 25);
    d.RunUntil(end + 100);
    ASSERT_EQ(d.sent.size(), 7U);
    d.sent.clear();
    const double reply_end = end + 30 + 7 * d.ByteMs();  // P2 30 ms, then 7 bytes
    const double req_end = d.Send(reply_end + c.after_reply_ms, WithChecksum({0x68, 0x6A, 0xF1, 0x01, 0x0D}),
                                  c.byte_gap_ms);
    d.RunUntil(req_end + 100);
    EXPECT_EQ(!d.sent.empty(), c.answered);
  }
}

TEST(EcuWindows, InvertedKw2AfterKw2) {
  struct Case {
    const char* profile;
    double after_kw2_ms;
    bool answered;
  };
  const Case cases[] = {{"iso9141", 0, true},         {"iso9141", 49, true},        {"iso9141", 52, false},
                        {"iso9141-strict", 2, false}, {"iso9141-strict", 24, false}, {"iso9141-strict", 26, true},
                        {"iso9141-strict", 49, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.profile << " " << c.after_kw2_ms << " ms after KW2");
    EcuDriver d(c.profile);
    // Address 33 at 200 ms: edges at bit boundaries 1, 3, 5, 7, 9.
    d.Edge(1000, false);
    for (int k : {1, 3, 5, 7, 9}) d.Edge(1000 + k * 200, k % 4 == 1);
    // The byte is complete when its stop bit ends.
    const double decided = 1000 + 10 * 200;
    d.RunUntil(decided);
    ASSERT_EQ(d.sent, (Bytes{0x55, 0x08, 0x08}));
    // KW2's end: W1 60 ms, then the three bytes W2 and W3 (5 ms) apart.
    const double kw2_end = decided + 60 + 3 * d.ByteMs() + 5 + 5;
    const double end = d.Send(kw2_end + c.after_kw2_ms, {0xF7});
    d.RunUntil(end + 100);
    EXPECT_EQ(d.sent.size() == 4 && d.sent.back() == 0xCC, c.answered);
  }
}

// Whatever the tester sends, the ECU neither breaks nor answers with a frame
// whose checksum is wrong; and it still answers a good request afterwards.
TEST(EcuInput, RandomBytesInASession) {
  EcuDriver d("default");
  double t = d.FastInit(1000, 25, 25);
  d.RunUntil(t + 100);
  ASSERT_EQ(d.frames.size(), 1U);
  std::mt19937 rng(20261220);
  std::uniform_int_distribution<int> byte(0, 255), length(1, 300), pause(0, 3);
  // Requests that look like frames now and then.
  const Bytes starts[] = {{0x68, 0x6A, 0xF1}, {0x81, 0x11, 0xF1}, {0xC2, 0x33, 0xF1}, {0x80, 0x11, 0xF1, 0x02}};
  for (int i = 0; i < 2000; ++i) {
    Bytes group;
    if (i % 3 == 0) group = starts[i % 4];
    const int n = length(rng) % (i % 5 == 0 ? 300 : 8) + 1;
    for (int k = 0; k < n; ++k) group.push_back(static_cast<std::uint8_t>(byte(rng)));
    if (i % 2 == 0) group.back() = core::AdditiveChecksum(group.data(), group.size() - 1);
    t = d.Send(t + 60 * pause(rng) + 40, group) + 1;
  }
  d.RunUntil(t + 100);
  EXPECT_GT(d.frames.size(), 100U);  // the frame-like groups were answered
  for (const auto& f : d.frames) {
    ASSERT_GE(f.size(), 4U);
    EXPECT_EQ(f.back(), core::AdditiveChecksum(f.data(), f.size() - 1));
  }
  if (d.ecu().state() != SimulatedEcu::State::kSession) {  // a StopCommunication among them
    t = d.FastInit(t + 100, 25, 25);
    d.RunUntil(t + 100);
  }
  const std::size_t before = d.frames.size();
  const double end = d.Send(t + 100, WithChecksum({0x68, 0x6A, 0xF1, 0x01, 0x0C}));
  d.RunUntil(end + 100);
  ASSERT_EQ(d.frames.size(), before + 1);
  EXPECT_EQ(d.frames.back()[3], 0x41);
}

TEST(EcuInput, RandomEdgesNeverDecodeOutOfTheByte) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> step(1, 900);
  for (int i = 0; i < 5000; ++i) {
    std::vector<double> edges;
    double t = 0;
    const int n = 1 + 2 * static_cast<int>(rng() % 6);
    for (int k = 0; k < n; ++k) edges.push_back(t += step(rng));
    if (const auto d = sim::DecodeFiveBaud(edges, 200, 0.2)) {
      EXPECT_GE(d->bit_ms, 160);
      EXPECT_LE(d->bit_ms, 240);
      EXPECT_LE(d->last_boundary, 9);
    }
  }
}

}  // namespace
}  // namespace sim_test
