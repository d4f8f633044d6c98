// A session without a window on the simulated line, on virtual time: the
// runner opens, wakes, asks and gathers answers as the batch run and the
// command-line readings use it, and ends on a stop, a pulled cable or an
// ECU that does not answer.
#include "headless/session_runner.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "decode/decoder.h"
#include "session/dumb_cable_link.h"
#include "sim/ecu_profile.h"
#include "sim/sim_device.h"
#include "sim/simulated_line.h"
#include "tests/support/virtual_clock.h"
#include "tests/support/virtual_event_loop.h"
#include "tests/support/virtual_platform.h"

namespace headless {
namespace {

using namespace std::chrono_literals;

class Rig {
 public:
  explicit Rig(const std::string& profile, RunnerSettings settings = {})
      : line(std::make_shared<sim::SimulatedLine>(*sim::FindProfile(profile), clock)),
        devices(line),
        runner(
            [this](core::WindowThreadQueue& queue, core::PlatformServices& platform) {
              return std::make_unique<session::DumbCableLink>(devices, queue, platform);
            },
            loop, os, std::move(settings)) {}

  kline_test::VirtualClock clock;
  kline_test::VirtualPlatform os{clock};
  std::shared_ptr<sim::SimulatedLine> line;
  sim::SimDeviceProvider devices;
  kline_test::VirtualEventLoop loop{clock};
  SessionRunner runner;
};

RunnerSettings Wake(WakePlan::Kind kind, std::vector<std::string> rows = {}) {
  RunnerSettings s;
  s.port_number = 2;
  s.wake.kind = kind;
  s.rows = std::move(rows);
  return s;
}

std::string Summary(const Answer& a) {
  return a.frames.empty() ? std::string("(none)") : decode::Decode(a.frames.back()).summary;
}

TEST(SessionRunner, WakesThenAsksRowAfterRow) {
  Rig r("default", Wake(WakePlan::Kind::kFast, {"68 6A F1 01 0C", "68 6A F1 01 05"}));
  ASSERT_TRUE(r.runner.Open().ok());
  const WakeOutcome woken = r.runner.Wake();
  ASSERT_TRUE(woken.woken) << woken.reason;
  ASSERT_EQ(woken.frames.size(), 1u);
  EXPECT_EQ(woken.frames[0].service(), 0xC1);

  const sim::Time asked = r.clock.Now();
  const Answer rpm = r.runner.AskRow(0);
  ASSERT_TRUE(rpm.sent) << rpm.error;
  EXPECT_EQ(rpm.outcome, values::Outcome::kAnswered) << Summary(rpm);
  ASSERT_EQ(rpm.frames.size(), 1u);
  EXPECT_EQ(rpm.request, (std::vector<std::uint8_t>{0x68, 0x6A, 0xF1, 0x01, 0x0C, 0xD0}));
  const values::ExchangeValues v =
      values::ValuesOfExchange(rpm.request, rpm.frames, rpm.row, r.runner.Times(), rpm.ended);
  ASSERT_EQ(v.records.size(), 1u);
  EXPECT_EQ(v.records[0].name, "engine speed");
  EXPECT_EQ(v.records[0].text, "780");
  // The answer was over once the line had been quiet for the interval
  // after the reply: request, P2, reply and 60 ms, well under 150 ms.
  EXPECT_LT(r.clock.Now() - asked, 150ms);
  EXPECT_GT(r.clock.Now() - asked, 90ms);

  const Answer coolant = r.runner.AskRow(1);
  EXPECT_EQ(coolant.outcome, values::Outcome::kAnswered);
  EXPECT_EQ(coolant.row, 1);
}

TEST(SessionRunner, AnECUThatDoesNotWakeSaysWhy) {
  // The ISO 9141-2 ECU answers no fast init, and no address but its own.
  Rig fast("iso9141", Wake(WakePlan::Kind::kFast));
  ASSERT_TRUE(fast.runner.Open().ok());
  WakeOutcome out = fast.runner.Wake();
  EXPECT_FALSE(out.woken);
  EXPECT_EQ(out.reason, "no answer to the start request 81 11 F1 81 04");

  RunnerSettings five = Wake(WakePlan::Kind::kFiveBaud);
  five.wake.address = "55";
  Rig slow("iso9141", five);
  out = slow.runner.Wake();  // opens the port itself
  EXPECT_FALSE(out.woken);
  EXPECT_EQ(out.reason, "no key bytes: no ECU answered address 55");
}

TEST(SessionRunner, FiveBaudWakesWithTheKeyBytes) {
  Rig r("iso9141", Wake(WakePlan::Kind::kFiveBaud, {"68 6A F1 01 0D"}));
  const WakeOutcome out = r.runner.Wake();
  ASSERT_TRUE(out.woken) << out.reason;
  EXPECT_EQ(out.key_bytes, (std::array<std::uint8_t, 2>{0x08, 0x08}));
  EXPECT_EQ(r.runner.AskRow(0).outcome, values::Outcome::kAnswered);
}

TEST(SessionRunner, RefusedPendingAndUnansweredRequests) {
  Rig r("kwp2000+refuse-codes+pending-identify", Wake(WakePlan::Kind::kFast));
  ASSERT_TRUE(r.runner.Wake().woken);
  const Answer codes = r.runner.Ask("C1 33 F1 03");
  EXPECT_EQ(codes.outcome, values::Outcome::kRefused) << Summary(codes);

  // responsePending twice, 1.5 s apart, then the VIN's frames.
  const sim::Time asked = r.clock.Now();
  const Answer vin = r.runner.Ask("C2 33 F1 09 02");
  EXPECT_EQ(vin.outcome, values::Outcome::kAnswered) << Summary(vin);
  EXPECT_GT(r.clock.Now() - asked, 3s);
  EXPECT_GE(vin.frames.size(), 3u);

  // A text that is no hex request is not sent at all.
  const Answer junk = r.runner.Ask("zz");
  EXPECT_FALSE(junk.sent);
  EXPECT_EQ(junk.error, "not a hex request: zz");
}

TEST(SessionRunner, APulledCableEndsTheRun) {
  Rig r("default", Wake(WakePlan::Kind::kFast, {"68 6A F1 01 0C"}));
  ASSERT_TRUE(r.runner.Wake().woken);
  ASSERT_EQ(r.runner.AskRow(0).outcome, values::Outcome::kAnswered);
  r.line->SetCablePulled(true);
  const Answer lost = r.runner.AskRow(0);
  EXPECT_NE(lost.outcome, values::Outcome::kAnswered);
  EXPECT_TRUE(r.runner.PortLost());
  EXPECT_EQ(r.runner.LostReason().rfind("port lost: ", 0), 0u) << r.runner.LostReason();
  const Answer after = r.runner.AskRow(0);
  EXPECT_FALSE(after.sent);
  EXPECT_EQ(after.error, r.runner.LostReason());
}

TEST(SessionRunner, APortThatDoesNotOpenSaysWhy) {
  Rig r("default", Wake(WakePlan::Kind::kFast));
  r.line->SetCablePulled(true);
  EXPECT_FALSE(r.runner.Open().ok());
  const WakeOutcome out = r.runner.Wake();
  EXPECT_FALSE(out.woken);
  EXPECT_FALSE(out.reason.empty());
}

TEST(SessionRunner, AStopPostedFromElsewhereLetsTheAnswerEndThenSendsNothing) {
  Rig r("default", Wake(WakePlan::Kind::kFast, {"68 6A F1 01 0C"}));
  ASSERT_TRUE(r.runner.Wake().woken);
  r.loop.Post([&] { r.runner.RequestStop(); });
  const Answer a = r.runner.AskRow(0);
  EXPECT_TRUE(a.sent);
  EXPECT_TRUE(r.runner.StopRequested());
  EXPECT_EQ(a.outcome, values::Outcome::kAnswered);
  const Answer after = r.runner.AskRow(0);
  EXPECT_FALSE(after.sent);
  EXPECT_EQ(after.error, "stopped");
}

}  // namespace
}  // namespace headless
