// The pieces under the line: the device contract as the simulated line keeps
// it, the 5-baud decoder, the engine values and the profile names.

#include <gtest/gtest.h>

#include <thread>

#include "sim/engine_model.h"
#include "sim_rig.h"
#include "tests/support/virtual_clock.h"

namespace sim_test {
namespace {

using namespace std::chrono_literals;

serial::LinkSettings At10400() {
  serial::LinkSettings s;
  s.baud_rate = 10400;
  return s;
}

// The line on virtual time, driven by this thread.
class SimDevice : public ::testing::Test {
 protected:
  kline_test::VirtualClock clock;
  kline_test::VirtualClock::Driver driver{clock};
  std::shared_ptr<sim::SimulatedLine> line = std::make_shared<sim::SimulatedLine>(sim::DefaultProfile(), clock);
  sim::SimDeviceProvider provider{line};
};

TEST_F(SimDevice, OneOpenAtATimeOnTheSharedLine) {
  auto a = provider.DeviceFor("\\\\.\\COM2");
  auto b = provider.DeviceFor("\\\\.\\COM7");
  ASSERT_TRUE(a->Open(At10400()).ok());
  EXPECT_EQ(b->Open(At10400()).failure, serial::OpenFailure::kCannotOpen);
  a->Close();
  EXPECT_TRUE(b->Open(At10400()).ok());
  EXPECT_TRUE(provider.line().IsOpen());
  b.reset();  // a device that goes away lets go of the line
  EXPECT_FALSE(provider.line().IsOpen());
  serial::LinkSettings zero;
  zero.baud_rate = 0;
  EXPECT_EQ(a->Open(zero).failure, serial::OpenFailure::kSettingsRefused);
}

TEST_F(SimDevice, CancelWakesABlockedReadAndWrite) {
  auto dev = provider.DeviceFor("x");
  ASSERT_TRUE(dev->Open(At10400()).ok());
  serial::ReadResult read;
  dev->ReaderStarting();
  std::thread reader([&] { read = dev->Read(100); });
  const std::vector<std::uint8_t> big(2000, 0x11);  // about 2 s on the line
  serial::WriteStatus written = serial::WriteStatus::kOk;
  dev->WriteQueued();
  std::thread writer([&] { written = dev->Write(big.data(), big.size()); });
  clock.Settle();  // both are blocked now, and no time has passed
  dev->Cancel();
  reader.join();
  writer.join();
  EXPECT_EQ(read.status, serial::ReadResult::Status::kCancelled);
  EXPECT_TRUE(read.bytes.empty());
  EXPECT_EQ(written, serial::WriteStatus::kCancelled);
  EXPECT_EQ(dev->Read(1).status, serial::ReadResult::Status::kCancelled);
  dev->Close();
  ASSERT_TRUE(dev->Open(At10400()).ok());  // a new open clears the cancel
  const std::uint8_t one = 0x42;
  EXPECT_EQ(dev->Write(&one, 1), serial::WriteStatus::kOk);
  const auto r = dev->Read(10);
  EXPECT_EQ(r.status, serial::ReadResult::Status::kOk);
  EXPECT_EQ(r.bytes, std::vector<std::uint8_t>{0x42});
}

TEST_F(SimDevice, EchoOfOneWriteIsOneChunkAndMaxBytesCapsIt) {
  auto dev = provider.DeviceFor("x");
  ASSERT_TRUE(dev->Open(At10400()).ok());
  const std::vector<std::uint8_t> bytes{1, 2, 3, 4, 5, 6, 7};
  ASSERT_EQ(dev->Write(bytes.data(), bytes.size()), serial::WriteStatus::kOk);
  EXPECT_EQ(dev->Read(4).bytes, (std::vector<std::uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(dev->Read(100).bytes, (std::vector<std::uint8_t>{5, 6, 7}));
  // A break, short or long, reads back as 00 with its conditions.
  struct Case {
    double low_ms;
    std::uint32_t events;
    std::uint32_t errors;
  };
  const Case cases[] = {
      {5, serial::line_event::kBreak | serial::line_event::kError, serial::line_error::kBreak | serial::line_error::kFrame},
      {0.5, serial::line_event::kError, serial::line_error::kFrame},  // shorter than a byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.low_ms);
    ASSERT_TRUE(dev->SetBreak(true));
    clock.SleepFor(sim::Ms(c.low_ms));
    ASSERT_TRUE(dev->SetBreak(false));
    const auto br = dev->Read(100);
    EXPECT_EQ(br.bytes, std::vector<std::uint8_t>{0x00});
    EXPECT_EQ(br.events, c.events);
    EXPECT_EQ(br.error_flags, c.errors);
  }
  EXPECT_EQ(provider.line().Counters().bytes_delivered, 9U);
  EXPECT_EQ(provider.line().Counters().chunks_delivered, 4U);
}

TEST_F(SimDevice, BreakWaitsForTheBytesBeingWritten) {
  auto dev = provider.DeviceFor("x");
  ASSERT_TRUE(dev->Open(At10400()).ok());
  const std::vector<std::uint8_t> bytes(40, 0x11);  // about 38 ms on the line
  dev->WriteQueued();
  std::thread writer([&] { (void)dev->Write(bytes.data(), bytes.size()); });
  clock.Settle();  // the writer has put its bytes on the line
  const sim::Time asked = clock.Now();
  ASSERT_TRUE(dev->SetBreak(true));
  writer.join();
  const auto trace = line->Trace();
  ASSERT_EQ(trace.back().kind, sim::TraceEntry::Kind::kLineLow);
  EXPECT_EQ(sim::BytesFrom(trace, sim::TraceEntry::Source::kTester), bytes);
  EXPECT_EQ(trace.front().time, asked);
  EXPECT_EQ(trace.back().time, trace[trace.size() - 2].end);  // right after the last stop bit
}

// A wait that nothing can ever end is reported at once, not hung until the
// test times out.
TEST_F(SimDevice, AReadThatNothingCanEndIsReported) {
  auto dev = provider.DeviceFor("x");
  ASSERT_TRUE(dev->Open(At10400()).ok());
  EXPECT_DEATH((void)dev->Read(1), "none with a deadline");
}

TEST(FiveBaudDecoder, FindsTheByteAndTheBitTime) {
  // Edge offsets (rising first) of a byte at bit time T, from its bits.
  const auto edges = [](std::uint8_t value, double bit_ms) {
    std::vector<double> e;
    bool level = false;  // start bit
    for (int slot = 1; slot <= 9; ++slot) {
      const bool next = slot == 9 ? true : ((value >> (slot - 1)) & 1) != 0;
      if (next != level) e.push_back(slot * bit_ms);
      level = next;
    }
    return e;
  };
  struct Case {
    std::uint8_t value;
    double actual_ms;
  };
  const Case cases[] = {{0x33, 200}, {0x33, 170}, {0x33, 235}, {0x01, 200}, {0x55, 180},
                        {0xAA, 220}, {0x80, 200}, {0x7F, 200}, {0x33, 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int{c.value} << " at " << c.actual_ms);
    const double expected = c.actual_ms == 20 ? 20 : 200;
    const auto d = sim::DecodeFiveBaud(edges(c.value, c.actual_ms), expected, 0.2);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->value, c.value);
    EXPECT_NEAR(d->bit_ms, c.actual_ms, 0.01);
  }
  EXPECT_FALSE(sim::DecodeFiveBaud(edges(0x33, 120), 200, 0.2));  // 40 % off
  EXPECT_FALSE(sim::DecodeFiveBaud({23}, 200, 0.2));               // a fast init pulse
  EXPECT_FALSE(sim::DecodeFiveBaud({}, 200, 0.2));
  EXPECT_FALSE(sim::DecodeFiveBaud({200, 400}, 200, 0.2));         // ends low
}

TEST(EngineModel, IdlesAt780ThenDrivesOff) {
  const std::array<std::uint8_t, 4> monitors{0x82, 0x07, 0x65, 0x04};
  EXPECT_EQ(sim::Mode01Data(0x0C, 0, monitors), (std::vector<std::uint8_t>{0x0C, 0x30}));
  EXPECT_EQ(sim::Mode01Data(0x0D, 5, monitors), std::vector<std::uint8_t>{0x00});
  const auto cruise = sim::EngineAt(35);
  EXPECT_GT(cruise.rpm, 2000);
  EXPECT_NEAR(cruise.speed_kmh, 60, 0.1);
  EXPECT_LT(sim::EngineAt(0).coolant_c, sim::EngineAt(120).coolant_c);
  EXPECT_FALSE(sim::Mode01Data(0x42, 0, monitors).has_value());
  // PID 01 is what the fault memory says.
  EXPECT_EQ(sim::Mode01Data(0x01, 0, monitors), std::vector<std::uint8_t>(monitors.begin(), monitors.end()));
  // PID 00 names exactly the supported PIDs.
  const auto mask = *sim::Mode01Data(0x00, 0, monitors);
  for (int pid = 1; pid <= 0x20; ++pid) {
    const bool named = (mask[(pid - 1) / 8] >> (7 - (pid - 1) % 8)) & 1;
    EXPECT_EQ(named, sim::Mode01Data(static_cast<std::uint8_t>(pid), 0, monitors).has_value()) << pid;
  }
}

TEST(Profiles, LookedUpByName) {
  const auto names = sim::ProfileNames();
  EXPECT_EQ(names, (std::vector<std::string>{"default", "iso9141", "iso9141-strict", "kwp2000", "kwp2000-strict"}));
  for (const auto& n : names) EXPECT_EQ(sim::FindProfile(n)->name, n);
  EXPECT_FALSE(sim::FindProfile("Default"));
  EXPECT_FALSE(sim::FindProfile(""));
}

// Refusals after a profile's name, each kind of request at most once.
TEST(Profiles, RefusalsAfterTheName) {
  using sim::Refusal;
  struct Case {
    const char* name;
    bool found;
    Refusal codes, clear, identify;
  };
  constexpr Refusal kNone = Refusal::kNone;
  const Case cases[] = {
      {"kwp2000+refuse-clear", true, kNone, Refusal::kNegative, kNone},
      {"iso9141-strict+pending-codes+silent-identify", true, Refusal::kPending, kNone, Refusal::kSilent},
      {"default+silent-clear+refuse-codes+pending-identify", true, Refusal::kNegative, Refusal::kSilent,
       Refusal::kPending},
      {"kwp2000+refuse-clear+silent-clear", false, kNone, kNone, kNone},  // the clear named twice
      {"kwp2000+", false, kNone, kNone, kNone},
      {"kwp2000+refuse", false, kNone, kNone, kNone},
      {"kwp2000+refuse-everything", false, kNone, kNone, kNone},
      {"kwp2000+Refuse-clear", false, kNone, kNone, kNone},
      {"kwp2000+refuse-clear+", false, kNone, kNone, kNone},
      {"+refuse-clear", false, kNone, kNone, kNone},
      {"kwp9999+refuse-clear", false, kNone, kNone, kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = sim::FindProfile(c.name);
    ASSERT_EQ(p.has_value(), c.found);
    if (!p) continue;
    EXPECT_EQ(p->name, c.name);
    EXPECT_EQ(p->refusals.codes, c.codes);
    EXPECT_EQ(p->refusals.clear, c.clear);
    EXPECT_EQ(p->refusals.identify, c.identify);
  }
  // The built-in profile under the refusals is unchanged.
  EXPECT_EQ(sim::FindProfile("kwp2000+refuse-clear")->codes, sim::FindProfile("kwp2000")->codes);
  EXPECT_EQ(sim::FindProfile("kwp2000")->refusals.clear, Refusal::kNone);
  EXPECT_FALSE(sim::DefaultProfile().strict);
  EXPECT_TRUE(sim::FindProfile("kwp2000-strict")->strict);
}

// The default ECU waits for a newcomer's next request however long it takes;
// the named ones fall asleep after P3 max as the standards say, and --help
// tells which is which.
TEST(Profiles, OnlyTheDefaultStaysAwakeAndHelpSaysSo) {
  const std::vector<std::string> expected = {
      "default: fast init (low 20-30 ms, key bytes EF 8F) and 5-baud at 33 (bit 200 ms, key bytes "
      "EF 8F); P2 30 ms, stays awake once woken; codes P0301 P0420, pending P0171; VIN 1KL9T3SG3R0012345",
      "iso9141: 5-baud at 33 (bit 200 ms, key bytes 08 08); P2 30 ms, asleep after P3 max 5000 ms "
      "without traffic; codes P0301 P0302 P0420 P1130 P2096, pending P0171; VIN 3KLTS4NA9P0045678",
      "iso9141-strict: 5-baud at 33 (bit 200 ms, key bytes 08 08); P2 30 ms, P3 min 55 ms, asleep "
      "after P3 max 5000 ms without traffic, P4 max 20 ms, strict windows; codes P0301 P0302 P0420 "
      "P1130 P2096, pending P0171; VIN 3KLTS4NA9P0045678",
      "kwp2000: fast init (low 20-30 ms, key bytes EF 8F) and 5-baud at 33 (bit 200 ms, key bytes "
      "EF 8F); P2 30 ms, asleep after P3 max 5000 ms without traffic; codes P0301 P0420 P0134 P0442, "
      "pending P0171 P0300 P0128 U0101; VIN 5KLWP2KB1S0078901",
      "kwp2000-strict: fast init (low 24-26 ms, key bytes EF 8F) and 5-baud at 33 (bit 200 ms, key "
      "bytes EF 8F); P2 30 ms, P3 min 55 ms, asleep after P3 max 5000 ms without traffic, P4 max 20 "
      "ms, strict windows; codes P0301 P0420 P0134 P0442, pending P0171 P0300 P0128 U0101; VIN "
      "5KLWP2KB1S0078901",
      "PROFILE+refuse-codes, +refuse-clear, +refuse-identify: every such request refused (7F 03/07/18 21 "
      "busyRepeatRequest, 7F 04/14 22 conditionsNotCorrect, 7F 09/1A 11 serviceNotSupported), nothing cleared",
      "PROFILE+pending-codes, +pending-clear, +pending-identify: 2 x 7F sid 78 responsePending, 1500 ms apart, then "
      "the answer 1500 ms later",
      "PROFILE+silent-codes, +silent-clear, +silent-identify: no answer, nothing cleared; refusals combine, e.g. "
      "kwp2000+refuse-clear+pending-codes",
  };
  EXPECT_EQ(sim::ProfileHelpLines(), expected);
  EXPECT_EQ(sim::DefaultProfile().p3_max_ms, sim::kStaysAwake);
  for (const char* named : {"iso9141", "iso9141-strict", "kwp2000", "kwp2000-strict"}) {
    EXPECT_EQ(sim::FindProfile(named)->p3_max_ms, 5000) << named;
  }
}

}  // namespace
}  // namespace sim_test
