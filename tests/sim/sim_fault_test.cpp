// Faults of the simulated line reaching TComm32 as the chunks and events a
// real interface would give.

#include <gtest/gtest.h>

#include "sim_rig.h"

namespace sim_test {
namespace {

using namespace std::chrono_literals;
constexpr std::size_t kNone = std::string::npos;
const Bytes kStartComm{0x81, 0x11, 0xF1, 0x81, 0x04};
const Bytes kStartCommReply{0x83, 0xF1, 0x11, 0xC1, 0xEF, 0x8F, 0xC4};

TEST(LineFaults, BurstWithoutPauseIsCutAtTheChunkCap) {
  Rig rig("default");
  rig.Open();
  rig.line->InjectBurst(40000);
  ASSERT_TRUE(rig.WaitFor([&] { return rig.received.size() >= 40000; }));
  ASSERT_EQ(rig.chunks.size(), 2U);
  EXPECT_EQ(rig.chunks[0].size(), serial::kMaxChunk);
  EXPECT_EQ(rig.chunks[1].size(), 40000 - serial::kMaxChunk);
  EXPECT_EQ(rig.chunks[1].front(), static_cast<std::uint8_t>(serial::kMaxChunk));
  EXPECT_EQ(rig.line->Counters().bytes_delivered, 40000U);
}

TEST(LineFaults, FramingErrorComesAsAByteWithALineError) {
  Rig rig("default");
  rig.Open();
  rig.line->InjectFramingError(0x5A);
  ASSERT_TRUE(rig.WaitFor([&] { return !rig.error_codes.empty() && !rig.chunks.empty(); }));
  EXPECT_EQ(rig.chunks, std::vector<Bytes>{{0x5A}});
  EXPECT_EQ(rig.error_codes, std::vector<std::uint32_t>{serial::line_error::kFrame});
  EXPECT_EQ(std::count(rig.events.begin(), rig.events.end(), "break"), 0);
}

TEST(LineFaults, PulledCableHangsUpAndBlocksOpensUntilBack) {
  Rig rig("default");
  rig.Open();
  rig.line->SetCablePulled(true);
  ASSERT_TRUE(rig.WaitFor([&] { return !rig.events.empty(); }));
  EXPECT_EQ(rig.events, std::vector<std::string>{"hangup"});
  // The session lets go of a port that hung up (the component alone keeps
  // it open: tests/serial).
  EXPECT_FALSE(rig.comm.Enabled());
  EXPECT_THROW((void)rig.comm.StartComm(), serial::ECommsError);
  EXPECT_FALSE(rig.comm.Enabled());
  rig.line->SetCablePulled(false);
  ASSERT_TRUE(rig.comm.StartComm());
  ASSERT_TRUE(rig.comm.Enabled());
  // And the line works again.
  rig.Send({0x01, 0x02});
  EXPECT_NE(rig.WaitForBytes({0x01, 0x02}), kNone);
}

TEST(LineFaults, WriteOnAPulledCableHangsUp) {
  Rig rig("default");
  rig.Open();
  // Pulled while the writer sends: the writer stops too.
  rig.line->SetCablePulled(true);
  rig.Send({0x01});
  ASSERT_TRUE(rig.WaitFor([&] { return !rig.events.empty(); }));
  rig.Drain(20ms);
  EXPECT_EQ(std::count(rig.events.begin(), rig.events.end(), "hangup"), 1);
  EXPECT_EQ(rig.line->Counters().tester_bytes, 0U);
}

TEST(LineFaults, SilentEcuLeavesOnlyTheEcho) {
  Rig rig("default");
  rig.line->SetSilent(true);
  rig.Open();
  rig.FastInit(23, 23, kStartComm);
  ASSERT_NE(rig.WaitForBytes(kStartComm), kNone);
  rig.Drain(150ms);
  EXPECT_EQ(rig.received, (Bytes{0x00, 0x81, 0x11, 0xF1, 0x81, 0x04}));
  EXPECT_EQ(rig.line->Counters().ecu_bytes, 0U);
}

TEST(LineFaults, WrongSyncByte) {
  Rig rig("iso9141");
  rig.line->SetSyncByte(0x54);
  rig.Open();
  rig.FiveBaudAddress(0x33, 200);
  EXPECT_NE(rig.WaitForBytes({0x54, 0x08, 0x08}), kNone);
  EXPECT_EQ(Find(rig.received, {0x55}), kNone);
}

TEST(LineFaults, NoiseBetweenFramesComesAsAChunkOfItsOwn) {
  Rig rig("default");
  rig.line->SetBytesBetweenFrames({0x00, 0xFF, 0x00});
  rig.Open();
  rig.FastInit(23, 23, kStartComm);
  ASSERT_NE(rig.WaitForBytes({0x00, 0xFF, 0x00}, 6), kNone);
  ASSERT_GE(rig.chunks.size(), 2U);
  EXPECT_EQ(rig.chunks[rig.chunks.size() - 2], kStartCommReply);
  EXPECT_EQ(rig.chunks.back(), (Bytes{0x00, 0xFF, 0x00}));
  // The NUL bytes are the component's event character.
  EXPECT_NE(std::find(rig.events.begin(), rig.events.end(), "eventchar"), rig.events.end());
  // The ECU did not take the noise for a request: the next one is answered.
  const Bytes request = WithChecksum({0x68, 0x6A, 0xF1, 0x01, 0x0D});
  const std::size_t from = rig.received.size();
  rig.Send(request);
  EXPECT_NE(rig.WaitForBytes({0x48, 0x6B, 0x10, 0x41, 0x0D}, from), kNone);
}

}  // namespace
}  // namespace sim_test
