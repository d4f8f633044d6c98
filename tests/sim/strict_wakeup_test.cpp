// The tester's own wake-up sequences (init::FastInit, init::FiveBaudInit, as
// the session makes them) against simulated ECUs that hold every window of the standards, on virtual
// time: the standard's 25 / 25 ms fast init, and the whole 5-baud handshake
// with the session request, answered at every wake-up of a run.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "init/fast_init.h"
#include "init/five_baud_init.h"
#include "init/pattern_timing.h"
#include "sim/simulated_line.h"
#include "tests/sim/sim_rig.h"

namespace sim_test {
namespace {

using namespace std::chrono_literals;

std::vector<std::uint8_t> EcuBytes(sim::SimulatedLine& line) {
  return sim::BytesFrom(line.Trace(), sim::TraceEntry::Source::kEcu);
}

TEST(StrictWakeup, FastInitAt25And25IsAnsweredEveryTime) {
  Rig rig("kwp2000-strict");
  rig.Open();
  rig.Drain(350ms);  // the idle a strict ECU asks before a wake-up
  rig.tester.low_ms = 25;
  rig.tester.high_ms = 25;
  const Bytes reply = {0x83, 0xF1, 0x11, 0xC1, 0xEF, 0x8F, 0xC4};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("fast init " + std::to_string(i));
    rig.line->ClearTrace();
    rig.tester.timings.clear();
    rig.tester.session().FastInit();
    rig.Drain(150ms);
    EXPECT_EQ(EcuBytes(*rig.line), reply) << rig.EdgeOffsets();
    ASSERT_EQ(rig.tester.timings.size(), 1U);
    EXPECT_EQ(init::PhaseWarning(rig.tester.timings[0]), "");
    rig.Drain(5100ms);  // past P3 max: the ECU is asleep again
  }
}

TEST(StrictWakeup, FiveBaudWithTheSessionRequestIsAnsweredEveryTime) {
  for (const char* profile : {"iso9141-strict", "kwp2000-strict"}) {
    SCOPED_TRACE(profile);
    Rig rig(profile);
    const sim::EcuProfile& p = rig.line->Profile();
    const Bytes keys = {0x55, p.kw1, p.kw2, 0xCC};
    rig.Open();
    rig.Drain(350ms);
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE("5-baud " + std::to_string(i));
      rig.line->ClearTrace();
      rig.tester.log.clear();
      rig.tester.session().FiveBaudInit();
      rig.Drain(200ms);
      // Sync, key bytes and the inverted address, then the session reply.
      const Bytes ecu = EcuBytes(*rig.line);
      ASSERT_GE(ecu.size(), keys.size()) << rig.EdgeOffsets();
      EXPECT_EQ(Bytes(ecu.begin(), ecu.begin() + 4), keys);
      EXPECT_GT(ecu.size(), keys.size()) << "the session request went unanswered";
      EXPECT_NE(std::find(rig.tester.log.begin(), rig.tester.log.end(), init::kLogOpenSession),
                rig.tester.log.end());
      rig.Drain(5100ms);
    }
  }
}

}  // namespace
}  // namespace sim_test
