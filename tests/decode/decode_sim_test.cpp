// The simulated ECU's own replies, split from what the line delivered and
// decoded, come out as its engine model sets them: 780 rpm at idle, the
// coolant warming from 20 C.
#include <gtest/gtest.h>

#include "decode/decoder.h"
#include "decode/gather.h"
#include "kline/frame_builder.h"
#include "kline/frame_parser.h"
#include "kline/frame_splitter.h"
#include "sim/engine_model.h"
#include "tests/sim/sim_rig.h"

namespace decode {
namespace {

using namespace std::chrono_literals;
using sim_test::Bytes;

class SimulatedEcuDecoded : public ::testing::Test {
 protected:
  void SetUp() override {
    rig.Open();
    rig.FastInit(23, 23, {0x81, 0x11, 0xF1, 0x81, 0x04});
    ASSERT_NE(rig.WaitForBytes({0x83, 0xF1, 0x11, 0xC1, 0xEF, 0x8F, 0xC4}), std::string::npos);
  }

  // Sends `data` in an ISO 9141-2 request and decodes what comes back,
  // split from the line's bytes with the echo skipped.
  Decoded Ask(const Bytes& data) {
    const Bytes request = *kline::BuildFrame(kline::Iso9141Request(), data).bytes;
    const std::size_t from = rig.received.size();
    rig.Send(request);
    rig.WaitFor([&] { return rig.received.size() >= from + request.size() + 4; });
    rig.Drain(100ms);  // the line goes quiet after the reply
    kline::FrameSplitter splitter;
    splitter.SkipEcho(request);
    splitter.Feed(std::span(rig.received).subspan(from));
    splitter.Flush();
    const auto pieces = splitter.Take();
    EXPECT_EQ(pieces.size(), 2U);
    EXPECT_TRUE(pieces.size() >= 1 && std::holds_alternative<kline::Echo>(pieces[0]));
    const auto* reply = pieces.size() == 2 ? std::get_if<kline::Frame>(&pieces[1]) : nullptr;
    if (reply == nullptr) return {};
    return DecodeReply(*reply, *kline::ParseFrame(request).frame);
  }

  // Sends `request` (a whole frame) and returns the ECU's frames that came
  // before the line went quiet, split by their pauses from the bytes the
  // ECU put on the line, each with its start bit's time.
  std::vector<kline::Frame> Exchange(const Bytes& request) {
    const std::size_t seen = rig.line->Trace().size();
    rig.Send(request);
    rig.Drain(1s);
    kline::FrameSplitter splitter;
    const auto trace = rig.line->Trace();
    for (std::size_t i = seen; i < trace.size(); ++i) {
      const auto& e = trace[i];
      if (e.kind != sim::TraceEntry::Kind::kByte || e.source != sim::TraceEntry::Source::kEcu) continue;
      splitter.Feed(e.value, std::chrono::duration_cast<kline::Stamp>(e.time.time_since_epoch()));
    }
    splitter.Flush();
    std::vector<kline::Frame> frames;
    for (auto& piece : splitter.Take()) {
      auto* f = std::get_if<kline::Frame>(&piece);
      EXPECT_TRUE(f != nullptr && f->checksum_ok());
      if (f != nullptr) frames.push_back(std::move(*f));
    }
    return frames;
  }

  static double Number(const Decoded& d, std::string_view name) {
    for (const auto& v : d.values) {
      if (v.name == name && v.number) return *v.number;
    }
    ADD_FAILURE() << "no " << name << " in " << d.summary;
    return -1;
  }

  sim_test::Rig rig{"default"};
};

TEST_F(SimulatedEcuDecoded, IdleSpeedAndColdCoolant) {
  const Decoded speed = Ask({0x01, 0x0C});
  EXPECT_TRUE(speed.ok()) << speed.error;
  EXPECT_TRUE(speed.warnings.empty());
  EXPECT_EQ(speed.summary, "mode 01 reply from 10: engine speed 780 rpm");
  EXPECT_EQ(Number(Ask({0x01, 0x05}), "engine coolant temperature"), 20);
  EXPECT_EQ(Number(Ask({0x01, 0x0D}), "vehicle speed"), 0);
}

TEST_F(SimulatedEcuDecoded, EveryValueAsTheEngineModelSetsIt) {
  rig.os.Sleep(180000);  // the coolant has warmed up; the car drives
  const Decoded coolant = Ask({0x01, 0x05});
  EXPECT_EQ(Number(coolant, "engine coolant temperature"), 90);
  // Each supported PID decodes without a warning.
  const Decoded supported = Ask({0x01, 0x00});
  EXPECT_EQ(supported.summary, "mode 01 reply from 10: supported PIDs 01-20 01 03 04 05 06 07 0B 0C 0D 0E 0F 11 14 15");
  for (std::uint8_t pid : {0x01, 0x03, 0x04, 0x06, 0x07, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x11, 0x14, 0x15}) {
    SCOPED_TRACE(static_cast<int>(pid));
    const Decoded d = Ask({0x01, pid});
    EXPECT_TRUE(d.ok()) << d.error;
    EXPECT_TRUE(d.warnings.empty()) << d.summary;
    EXPECT_FALSE(d.values.empty()) << d.summary;
  }
  const Decoded downstream = Ask({0x01, 0x15});
  EXPECT_EQ(Number(downstream, "oxygen sensor 2 voltage"), 0.7);
  ASSERT_EQ(downstream.values.size(), 2U);
  EXPECT_EQ(downstream.values[1].missing, "sensor not used in trim");
}

// The ECU's codes and identity, several frames each, gathered as the Codes
// window will gather them.
TEST_F(SimulatedEcuDecoded, CodesAndIdentityGatheredFromTheirFrames) {
  CodeGatherer codes;
  for (const auto& f : Exchange(*kline::BuildFrame(kline::Iso9141Request(), Bytes{0x01, 0x01}).bytes)) {
    const Decoded d = Decode(f);
    for (const auto& v : d.values) {
      if (v.name == "confirmed codes") codes.Expect(static_cast<std::size_t>(*v.number));
    }
  }
  ASSERT_TRUE(codes.Expected());
  for (const auto& f : Exchange(*kline::BuildFrame(kline::Iso9141Request(), Bytes{0x03}).bytes)) {
    EXPECT_TRUE(codes.Add(f));
  }
  EXPECT_TRUE(codes.Complete());
  std::vector<std::string> got;
  for (const auto& c : codes.Codes()) got.push_back(c.code);
  EXPECT_EQ(got, (std::vector<std::string>{"P0301", "P0420"}));

  // readDTCByStatus on the ISO 14230 header: every code with its status.
  const kline::FrameHeader kwp{kline::HeaderForm::kPhysical, 0, 0x11, 0xF1};
  const auto by_status = Exchange(*kline::BuildFrame(kwp, Bytes{0x18, 0x00, 0xFF, 0x00}).bytes);
  ASSERT_EQ(by_status.size(), 1U);
  const Decoded d = Decode(by_status[0]);
  EXPECT_EQ(d.summary, "readDiagnosticTroubleCodesByStatus reply from 11: 3 codes: P0301 P0420 P0171");
  ASSERT_EQ(d.codes.size(), 3U);
  EXPECT_EQ(d.codes[2].status_text.front(), "maturing (intermittent) at the time of the request");

  VehicleInfoGatherer info;
  for (std::uint8_t pid : {0x01, 0x02, 0x03, 0x04}) {
    for (const auto& f : Exchange(*kline::BuildFrame(kline::Iso9141Request(), Bytes{0x09, pid}).bytes)) {
      EXPECT_TRUE(info.Add(f));
    }
  }
  EXPECT_EQ(info.FrameCount(0x02), 5U);
  EXPECT_EQ(info.Vin(), "1KL9T3SG3R0012345");
  EXPECT_EQ(info.CalibrationIds(), (std::vector<std::string>{"KL16MPI0107A0042"}));

  const auto name = Exchange(*kline::BuildFrame(kwp, Bytes{0x1A, 0x90}).bytes);
  ASSERT_EQ(name.size(), 1U);
  EXPECT_EQ(Decode(name[0]).summary, "readEcuIdentification reply from 11: VIN: \"1KL9T3SG3R0012345\"");
}

}  // namespace
}  // namespace decode
