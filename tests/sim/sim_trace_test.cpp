// The line trace on the simulated line, on virtual time: what a wake-up and a
// request record (exact times, echo tagged), the analysis of a wake-up the
// ECU answered, and a recorded 5-baud session replayed with its timing.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "init/wakeup_analysis.h"
#include "sim/replay_script.h"
#include "trace/line_trace.h"
#include "trace/trace_file.h"
#include "sim_rig.h"

namespace sim_test {
namespace {

using namespace std::chrono_literals;

// The trace's time base on the virtual clock.
class VirtualTraceClock final : public trace::TraceClock {
 public:
  explicit VirtualTraceClock(kline_test::VirtualClock& clock) : clock_(clock) {}
  core::Time Now() const override { return clock_.Now(); }
  std::chrono::system_clock::time_point Wall() const override {
    return std::chrono::system_clock::time_point(std::chrono::microseconds(1'798'000'000'000'000)) +
           std::chrono::duration_cast<std::chrono::microseconds>(clock_.Now().time_since_epoch());
  }

 private:
  kline_test::VirtualClock& clock_;
};

struct TracedRig {
  explicit TracedRig(sim::EcuProfile profile) : rig(std::move(profile)) { rig.comm.SetTrace(&trace); }
  explicit TracedRig(const std::string& name) : TracedRig(*sim::FindProfile(name)) {}
  // The port closes before the trace and its clock go: its threads read the clock.
  ~TracedRig() {
    rig.comm.StopComm();
    rig.comm.SetTrace(nullptr);
  }

  // The events after the open, their times counted from the first of them;
  // line errors left out.
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    std::int64_t zero = -1;
    for (std::uint64_t i = trace.FirstIndex(); i < trace.TotalRecorded(); ++i) {
      trace::TraceEvent e = trace.At(i);
      if (e.kind == trace::TraceKind::kOpen || e.kind == trace::TraceKind::kLineError) continue;
      if (zero < 0) zero = e.time_us;
      e.time_us -= zero;
      if (e.kind == trace::TraceKind::kWrite || e.kind == trace::TraceKind::kReceive) e.end_us -= zero;
      out.push_back(trace::TraceLine(e, trace.TextOf(e)));
    }
    return out;
  }
  // The events as a file would give them back.
  std::vector<trace::LoadedEvent> Loaded() const {
    std::string text = "kline-trace 1\n";
    for (std::uint64_t i = trace.FirstIndex(); i < trace.TotalRecorded(); ++i) {
      text += trace::TraceLine(trace.At(i), trace.TextOf(trace.At(i))) + "\n";
    }
    text += "end events=0 dropped=0\n";
    trace::TraceLoad load = trace::ParseTrace(text, "recorded");
    EXPECT_TRUE(load.ok()) << load.error;
    return load.events;
  }

  Rig rig;
  VirtualTraceClock clock{rig.clock};
  trace::LineTraceRecorder trace{10000, clock};
};

const Bytes kStartComm = {0x81, 0x11, 0xF1, 0x81, 0x04};

// Fast init and the start request on the KWP2000 ECU: each event at the time
// the virtual line gave it. A byte takes 962 us; the ECU answers P2 = 30 ms
// after the request's last byte (74810 us), its bytes back to back in one
// chunk.
TEST(SimLineTrace, FastInitRecordsEveryEdgeWriteAndChunkAtItsTime) {
  TracedRig t("kwp2000");
  t.rig.Open();
  t.trace.WakeupStarted(trace::TraceWakeup::kFastInit);
  t.rig.FastInit(25, 25, kStartComm);
  ASSERT_NE(t.rig.WaitForBytes({0x83, 0xF1, 0x11, 0xC1, 0xEF, 0x8F, 0xC4}), std::string::npos);
  // Received times are counted back from each chunk's arrival: the last byte
  // ended 1 ms (the reader's gap) before it, the others back to back. The
  // line ends a chunk 997 us after its last byte and hands a break's 00 over
  // at once, so those estimates are 3 us and 1 ms early. The start request is
  // written at its deadline on this thread and recorded then, before the
  // break's echo, which waited for this thread meanwhile.
  EXPECT_EQ(t.Lines(), (std::vector<std::string>{
                           "0 wakeup type=fast",
                           "20000 break-set",
                           "45000 break-clear",
                           "70000 tx end=74810 bytes=81 11 F1 81 04",
                           "44000 rx echo est arrival=45000 bytes=00",
                           "70959 rx echo est arrival=75807 bytes=81 11 F1 81 04",
                           "105766 rx est arrival=112538 bytes=83 F1 11 C1 EF 8F C4",
                       }));
  const init::WakeupAnalysis a = init::AnalyseWakeup(t.trace.Events(t.trace.LastWakeupIndex()), 10400);
  EXPECT_TRUE(a.all_ok()) << a.Text();
  EXPECT_EQ(a.Text().substr(0, 80), "fast init: TiniL 25.00 ms ok [24..26] tester; TWuP 50.00 ms ok [49..51] tester (");
}

// The 5-baud handshake of the tester, on `rig`, as the sim tests drive it.
void FiveBaudSession(Rig& rig, std::uint8_t kw2) {
  rig.FiveBaudAddress(0x33, 200);
  const std::size_t keys = rig.WaitForBytes({0x55, 0x08, kw2});
  ASSERT_NE(keys, std::string::npos);
  rig.clock.SleepFor(30ms);
  const auto inverted_kw2 = static_cast<std::uint8_t>(kw2 ^ 0xFF);
  rig.Send({inverted_kw2});
  ASSERT_NE(rig.WaitForBytes({inverted_kw2, 0xCC}, keys + 3), std::string::npos);
  rig.Send({0xCC});
  rig.clock.SleepFor(60ms);
  rig.Send(WithChecksum({0x68, 0x6A, 0xF1, 0x10, 0x00}));
  ASSERT_NE(rig.WaitForBytes(WithChecksum({0x48, 0x6B, 0x10, 0x50, 0x00})), std::string::npos);
}

// The ECU's bytes (not the echo) with their times, relative to the first
// break: what the replay has to reproduce.
struct EcuByte {
  std::int64_t at_us;
  std::uint8_t value;
};
std::vector<EcuByte> EcuTimeline(const TracedRig& t) {
  std::vector<EcuByte> out;
  std::int64_t zero = -1;
  for (std::uint64_t i = t.trace.FirstIndex(); i < t.trace.TotalRecorded(); ++i) {
    const trace::TraceEvent& e = t.trace.At(i);
    if (zero < 0 && e.kind == trace::TraceKind::kBreakSet) zero = e.time_us;
    if (e.kind != trace::TraceKind::kReceive || e.Has(trace::trace_flag::kEcho) || zero < 0) continue;
    for (std::size_t b = 0; b < e.count; ++b) {
      out.push_back({e.time_us + static_cast<std::int64_t>(b) * 962 - zero, e.bytes[b]});
    }
  }
  return out;
}

TEST(SimLineTrace, RecordedFiveBaudSessionReplaysWithItsBytesAndTiming) {
  std::vector<trace::LoadedEvent> recorded;
  std::vector<EcuByte> timeline;
  {
    sim::EcuProfile profile = *sim::FindProfile("iso9141");
    profile.w1_ms = 123;  // a recorded ECU of its own
    profile.kw2 = 0x94;
    profile.w4_ms = 41;
    TracedRig t(profile);
    t.rig.Open();
    t.trace.WakeupStarted(trace::TraceWakeup::kFiveBaud);
    FiveBaudSession(t.rig, 0x94);
    recorded = t.Loaded();
    timeline = EcuTimeline(t);
    const init::WakeupAnalysis a = init::AnalyseWakeup(t.trace.Events(t.trace.LastWakeupIndex()), 10400);
    EXPECT_NE(a.Text().find("W1 123.00 ms ok"), std::string::npos) << a.Text();
    EXPECT_NE(a.Text().find("sync 55 ok"), std::string::npos) << a.Text();
  }
  auto script = std::make_shared<const sim::ReplayScript>(sim::ReplayScript::FromTrace(recorded));
  ASSERT_TRUE(script->FiveBaud().has_value());
  EXPECT_EQ(script->FiveBaud()->kw2, 0x94);
  EXPECT_NEAR(script->FiveBaud()->w1_ms, 123, 0.01);
  EXPECT_NEAR(script->FiveBaud()->w4_ms, 41, 0.01);
  ASSERT_EQ(script->Requests().size(), 1u);  // the session request; the handshake's bytes are not requests
  EXPECT_TRUE(script->Answers(std::vector<std::uint8_t>{0x6B}.data(), 1));  // the inverted KW2
  const Bytes unknown = WithChecksum({0x68, 0x6A, 0xF1, 0x01, 0x0C});
  EXPECT_FALSE(script->Answers(unknown.data(), unknown.size()));

  TracedRig replay(script->Profile(script));
  replay.rig.Open();
  replay.trace.WakeupStarted(trace::TraceWakeup::kFiveBaud);
  FiveBaudSession(replay.rig, 0x94);
  // The same bytes at the same times, but for the few microseconds each
  // estimate of a received time is off.
  const std::vector<EcuByte> replayed = EcuTimeline(replay);
  ASSERT_EQ(replayed.size(), timeline.size());
  for (std::size_t i = 0; i < replayed.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(replayed[i].value, timeline[i].value);
    EXPECT_NEAR(static_cast<double>(replayed[i].at_us), static_cast<double>(timeline[i].at_us), 50);
  }

  // Never recorded: the replayed ECU stays silent, as the recorded one would.
  const std::size_t before = replay.rig.received.size();
  replay.rig.Send(unknown);
  replay.rig.Drain(500ms);
  EXPECT_EQ(Bytes(replay.rig.received.begin() + static_cast<long>(before), replay.rig.received.end()), unknown);
}

}  // namespace
}  // namespace sim_test
