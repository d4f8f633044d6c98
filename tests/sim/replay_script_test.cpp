// The replay script: recorded requests found by their bytes among many, the
// sleep taken from the recording, and recorded times at the edge of what a
// trace may hold (clamped, and replayed without overflow on virtual time).

#include "sim/replay_script.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "sim_rig.h"
#include "trace/trace_file.h"

namespace sim_test {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kByteUs = 962;  // at 10400 baud

std::string Hex(const Bytes& bytes) {
  std::string out;
  for (std::uint8_t b : bytes) {
    char text[4];
    std::snprintf(text, sizeof text, "%s%02X", out.empty() ? "" : " ", b);
    out += text;
  }
  return out;
}

// A trace as the tester writes one, built an exchange at a time.
class TraceText {
 public:
  TraceText() { text_ = "kline-trace 1\n0 open rate=10400 wall=2026-12-21T01:54:29.221683Z text=COM2\n"; }
  void Wakeup(std::int64_t at) { Line(at, "wakeup type=fast"); }
  // A request written at `at`, its echo, and the reply `p2_us` after it (none
  // when empty). Returns when the line is quiet again.
  std::int64_t Exchange(std::int64_t at, const Bytes& request, const Bytes& reply, std::int64_t p2_us = 30'000) {
    const auto n = static_cast<std::int64_t>(request.size());
    const std::int64_t end = at + n * kByteUs;
    Line(at, "tx end=" + std::to_string(end) + " bytes=" + Hex(request));
    Line(at + kByteUs, "rx echo est arrival=" + std::to_string(end + 1000) + " bytes=" + Hex(request));
    if (reply.empty()) return end;
    const std::int64_t first = end + p2_us + kByteUs;
    const std::int64_t last = first + static_cast<std::int64_t>(reply.size() - 1) * kByteUs;
    Line(first, "rx est arrival=" + std::to_string(last + 1000) + " bytes=" + Hex(reply));
    return last;
  }
  void Line(std::int64_t at, const std::string& rest) { text_ += std::to_string(at) + " " + rest + "\n"; }
  std::shared_ptr<const sim::ReplayScript> Script() const {
    const trace::TraceLoad load = trace::ParseTrace(text_ + "end events=0 dropped=0\n", "recorded");
    EXPECT_TRUE(load.ok()) << load.error;
    return std::make_shared<const sim::ReplayScript>(sim::ReplayScript::FromTrace(load.events));
  }

 private:
  std::string text_;
};

const Bytes kStartComm = {0x81, 0x11, 0xF1, 0x81, 0x04};
const Bytes kStartReply = {0x83, 0xF1, 0x11, 0xC1, 0xEF, 0x8F, 0xC4};
const Bytes kRequest = WithChecksum({0x68, 0x6A, 0xF1, 0x01, 0x0C});
const Bytes kReply = WithChecksum({0x48, 0x6B, 0x10, 0x41, 0x0C, 0x1A, 0xF8});

TEST(ReplayScript, FindsTheLongestRecordedRequestAmongManyByItsBytes) {
  TraceText trace;
  std::int64_t t = 1000;
  // 3000 distinct requests of two lengths, and one recorded twice.
  for (int i = 0; i < 3000; ++i) {
    const auto hi = static_cast<std::uint8_t>(i >> 8), lo = static_cast<std::uint8_t>(i);
    const Bytes request = i % 2 == 0 ? Bytes{0x22, hi, lo} : Bytes{0x68, 0x6A, 0xF1, 0x22, hi, lo};
    t = trace.Exchange(t + 5000, request, {0x62, hi, lo});
  }
  t = trace.Exchange(t + 5000, {0x22, 0x00, 0x00}, {0x62, 0xAA});
  const auto script = trace.Script();
  ASSERT_EQ(script->Requests().size(), 3000u);

  const sim::RecordedRequest* even = script->Find({0x55, 0x22, 0x07, 0xD0});  // 2000, after a stray byte
  ASSERT_NE(even, nullptr);
  EXPECT_EQ(even->replies.at(0).bytes, (Bytes{0x62, 0x07, 0xD0}));
  // Heard bytes that end with a short and a long request: the long one.
  const sim::RecordedRequest* odd = script->Find({0x68, 0x6A, 0xF1, 0x22, 0x07, 0xD1});
  ASSERT_NE(odd, nullptr);
  EXPECT_EQ(odd->request.size(), 6u);
  EXPECT_EQ(script->Find({0x22, 0x0B, 0xB8}), nullptr);  // 3000: never asked
  const sim::RecordedRequest* twice = script->Find({0x22, 0x00, 0x00});
  ASSERT_NE(twice, nullptr);
  ASSERT_EQ(twice->replies.size(), 2u);
  EXPECT_EQ(twice->replies[1].bytes, (Bytes{0x62, 0xAA}));
}

// A session: fast init, then the request after the given silences (ms); a
// silence with a minus sign goes unanswered, and a fast init follows it.
TraceText Session(const std::vector<int>& silences_ms) {
  TraceText trace;
  trace.Wakeup(0);
  trace.Line(20'000, "break-set");
  trace.Line(45'000, "break-clear");
  std::int64_t t = trace.Exchange(70'000, kStartComm, kStartReply);
  for (int silence : silences_ms) {
    const bool answered = silence > 0;
    t = trace.Exchange(t + std::abs(silence) * 1000LL, kRequest, answered ? kReply : Bytes{});
    if (!answered) {
      trace.Wakeup(t + 1000);
      trace.Line(t + 21'000, "break-set");
      trace.Line(t + 46'000, "break-clear");
      t = trace.Exchange(t + 71'000, kStartComm, kStartReply);
    }
  }
  return trace;
}

TEST(ReplayScript, TheReplayedEcuSleepsAsTheRecordedOneDid) {
  struct Case {
    const char* name;
    std::vector<int> silences_ms;
    std::optional<double> sleep_after_ms;
  };
  const Case cases[] = {
      {"answered after 7 s: it never slept", {1000, 7000, 2000}, std::nullopt},
      {"unanswered after 8 s, answered after 3 s", {1000, 3000, -8000, 500}, 5500},
      {"unanswered after a shorter silence than one answered: a lost request, no sleep",
       {6000, -100, 1000},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto script = Session(c.silences_ms).Script();
    ASSERT_TRUE(script->SleepAfterMs().has_value() == c.sleep_after_ms.has_value());
    if (c.sleep_after_ms) {
      EXPECT_NEAR(*script->SleepAfterMs(), *c.sleep_after_ms, 5);
    }
    EXPECT_EQ(script->Profile(script).p3_max_ms, script->SleepAfterMs().value_or(sim::kStaysAwake));
  }
}

// The replay on the line: after how long a silence a request is answered.
struct ReplayedSilence {
  int silence_ms;
  bool answered;
};

void ExpectAnswers(const std::shared_ptr<const sim::ReplayScript>& script, const std::vector<ReplayedSilence>& steps) {
  Rig rig(script->Profile(script));
  rig.Open();
  rig.FastInit(25, 25, kStartComm);
  ASSERT_NE(rig.WaitForBytes(kStartReply), std::string::npos);
  for (const ReplayedSilence& step : steps) {
    SCOPED_TRACE(step.silence_ms);
    rig.Drain(std::chrono::milliseconds(step.silence_ms));
    const std::size_t from = rig.received.size();
    rig.Send(kRequest);
    rig.Drain(200ms);
    const bool answered = Find(rig.received, kReply, from) != std::string::npos;
    EXPECT_EQ(answered, step.answered);
    // The write's note in the line trace says why no answer came.
    const std::string note = sim::ReplayWriteNote(*script, *rig.line, kRequest.data(), kRequest.size());
    EXPECT_EQ(note.find("the replayed ECU is asleep") != std::string::npos, !step.answered) << note;
  }
}

TEST(ReplayScript, OnTheLineARecordingWithoutSleepStaysAwakeAndOneWithSleepSleeps) {
  ExpectAnswers(Session({1000, 7000}).Script(), {{6000, true}, {9000, true}});
  ExpectAnswers(Session({1000, 3000, -8000, 500}).Script(), {{4000, true}, {7000, false}});
}

TEST(ReplayScript, TimesAtTheEdgeOfATraceAreClampedAndReplayWithoutOverflow) {
  constexpr std::int64_t kEdge = std::int64_t{1} << 50;  // the furthest time a trace may hold
  TraceText trace;
  trace.Wakeup(-kEdge);
  trace.Line(-kEdge + 20'000, "break-set");
  trace.Line(-kEdge + 45'000, "break-clear");
  (void)trace.Exchange(-kEdge + 70'000, kStartComm, kStartReply);
  // The reply a whole trace's span after its request, its bytes as far apart.
  trace.Line(0, "tx end=4810 bytes=" + Hex(kRequest));
  trace.Line(kEdge - 10, "rx est arrival=" + std::to_string(kEdge) + " bytes=" + Hex({kReply[0]}));
  trace.Line(kEdge,
             "rx est arrival=" + std::to_string(kEdge) + " bytes=" + Hex(Bytes(kReply.begin() + 1, kReply.end())));
  // A 5-baud address whose bits take years: no handshake to replay.
  trace.Line(-kEdge, "wakeup type=5baud");
  for (int edge = 0; edge < 10; ++edge) {
    trace.Line(-kEdge + edge * (kEdge / 5), edge % 2 == 0 ? "break-set" : "break-clear");
  }
  const auto script = trace.Script();
  EXPECT_FALSE(script->FiveBaud().has_value());
  const sim::RecordedRequest* recorded = script->Find(kRequest);
  ASSERT_NE(recorded, nullptr);
  EXPECT_EQ(recorded->replies.at(0).p2_ms, sim::kMaxReplayDelayMs);

  // Replayed: the answer a minute after the request, not years.
  Rig rig(script->Profile(script));
  rig.Open();
  rig.FastInit(25, 25, kStartComm);
  ASSERT_NE(rig.WaitForBytes(kStartReply), std::string::npos);
  const std::size_t from = rig.received.size();
  rig.Send(kRequest);
  rig.Drain(59s);
  EXPECT_EQ(Find(rig.received, Bytes{kReply[0]}, from + kRequest.size()), std::string::npos);
  rig.Drain(2s);
  EXPECT_NE(Find(rig.received, Bytes{kReply[0]}, from + kRequest.size()), std::string::npos);
}

}  // namespace
}  // namespace sim_test
