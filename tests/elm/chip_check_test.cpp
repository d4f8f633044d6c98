// The port check's look for an adapter chip, on the simulated chips on
// virtual time: the chip named with its version and rate, the link's
// commands it lacks, and the round trips of a command and of a request.

#include <gtest/gtest.h>

#include "elm/chip_check.h"
#include "sim/chip_profile.h"
#include "sim/ecu_profile.h"
#include "sim/sim_device.h"
#include "sim/simulated_line.h"
#include "tests/support/virtual_clock.h"
#include "tests/support/virtual_platform.h"
#include "tests/support/virtual_time_queue.h"

namespace {

using serial::CheckLine;
using serial::CheckVerdict;

struct Check {
  Check(const std::string& chip, const std::string& ecu)
      : line(std::make_shared<sim::SimulatedLine>(*sim::FindProfile(ecu), *sim::FindChip(chip), clock)),
        provider(line) {}

  std::vector<CheckLine> Lines(bool asked_for) {
    elm::ChipCheckSetup setup;
    setup.devices = &provider;
    setup.comm_port = "\\\\.\\COM1";
    setup.asked_for = asked_for;
    setup.queue = &queue;
    setup.now = [this] { return clock.Now(); };
    setup.run_queue = [this](const std::function<bool()>& stop, elm::Time until) {
      (void)queue.RunUntil(stop, until - clock.Now());
    };
    facts = elm::ProbeChip(setup);
    return elm::JudgeChip(facts);
  }

  kline_test::VirtualClock clock;
  kline_test::VirtualPlatform os{clock};
  std::shared_ptr<sim::SimulatedLine> line;
  sim::SimDeviceProvider provider;
  kline_test::VirtualTimeQueue queue{clock};
  elm::ChipCheckFacts facts;
};

const CheckLine& Named(const std::vector<CheckLine>& lines, const std::string& name) {
  for (const CheckLine& l : lines) {
    if (l.name == name) return l;
  }
  static const CheckLine none{CheckVerdict::kFailed, "(none)", "no such line", {}};
  return none;
}

TEST(ChipCheck, NamesTheChipItsMissingCommandsAndTheRoundTrips) {
  struct Case {
    const char* chip;
    const char* ecu;
    const char* names;  // in the "adapter chip" line
    CheckVerdict commands;
    const char* missing;  // in the "chip commands" line
    const char* woke;
  };
  const Case cases[] = {
      {"elm327", "iso9141", "ELM327 v1.5 at 38400 baud, \"OBDII to RS232 Interpreter\"", CheckVerdict::kOk,
       "every command the link uses is there", "ATSI (5-baud init)"},
      {"elm327-clone", "kwp2000", "ELM327 v2.1 at 38400 baud", CheckVerdict::kWarning, "missing ATKW, ATFI, ATSI",
       "the request's own fast init (the chip has no ATFI)"},
      {"stn1110", "default", "STN1110 v4.6.1 (OBDLink SX r4.2) at 115200 baud, answering ATI as ELM327 v1.4b",
       CheckVerdict::kOk, "every command", "ATSI (5-baud init)"},
  };
  for (const Case& c : cases) {
    Check check(c.chip, c.ecu);
    const auto lines = check.Lines(false);
    ASSERT_EQ(lines.size(), 4U) << c.chip;
    EXPECT_EQ(Named(lines, "adapter chip").verdict, CheckVerdict::kOk) << c.chip;
    EXPECT_NE(Named(lines, "adapter chip").reason.find(c.names), std::string::npos)
        << Named(lines, "adapter chip").reason;
    EXPECT_EQ(Named(lines, "chip commands").verdict, c.commands) << c.chip;
    EXPECT_NE(Named(lines, "chip commands").reason.find(c.missing), std::string::npos)
        << Named(lines, "chip commands").reason;
    EXPECT_EQ(Named(lines, "chip round trip").verdict, CheckVerdict::kOk) << c.chip;
    EXPECT_EQ(check.facts.woke, c.woke) << c.chip;
    EXPECT_EQ(Named(lines, "request round trip").verdict, CheckVerdict::kOk)
        << Named(lines, "request round trip").reason;
    // The chip is left as after a reset.
    EXPECT_EQ(check.facts.tried_commands.back().command, "ATD");
  }
  // The copy's doubtful version is said.
  Check copy("elm327-clone", "iso9141");
  EXPECT_NE(Named(copy.Lines(false), "chip commands").reason.find("most likely a copy"), std::string::npos);
}

TEST(ChipCheck, NoEcuNoRequestNoChipNoLines) {
  Check silent("elm327", "default");
  silent.line->SetSilent(true);
  const auto lines = silent.Lines(false);
  EXPECT_EQ(Named(lines, "adapter chip").verdict, CheckVerdict::kOk);
  EXPECT_EQ(Named(lines, "request round trip").verdict, CheckVerdict::kSkipped);

  Check mute("elm327", "default");
  mute.line->SetChipFault(sim::ChipFault::kMute);
  const auto unasked = mute.Lines(false);
  ASSERT_EQ(unasked.size(), 1U);
  EXPECT_EQ(unasked[0].verdict, CheckVerdict::kSkipped);
  EXPECT_NE(unasked[0].reason.find("no ELM327-type chip"), std::string::npos);
  const auto asked = mute.Lines(true);
  ASSERT_EQ(asked.size(), 1U);
  EXPECT_EQ(asked[0].verdict, CheckVerdict::kFailed);
  EXPECT_FALSE(asked[0].fix.empty());
}

}  // namespace
