// Wake-ups measured against the standard's windows: made-up traces with
// times inside, at and just outside each window.

#include "init/wakeup_analysis.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace init {
namespace {

using trace::TraceEvent;
using trace::TraceKind;
constexpr std::int64_t kByte = 962;  // us at 10400 baud

class TraceBuilder {
 public:
  explicit TraceBuilder(trace::TraceWakeup kind) { Add(TraceKind::kWakeup, 0).value = static_cast<std::uint32_t>(kind); }
  void Break(bool on, std::int64_t t) { Add(on ? TraceKind::kBreakSet : TraceKind::kBreakClear, t); }
  // Returns the due end of the last byte.
  std::int64_t Write(std::int64_t t, std::vector<std::uint8_t> bytes) {
    TraceEvent& e = Add(TraceKind::kWrite, t, bytes);
    e.end_us = t + static_cast<std::int64_t>(bytes.size()) * kByte;
    return e.end_us;
  }
  // A byte whose start bit begins at `start`; returns its end.
  std::int64_t Rx(std::int64_t start, std::uint8_t value, bool echo = false) {
    TraceEvent& e = Add(TraceKind::kReceive, start + kByte, {value});
    e.flags = trace::trace_flag::kEstimated | (echo ? trace::trace_flag::kEcho : 0);
    return start + kByte;
  }
  std::vector<TraceEvent> events;

 private:
  TraceEvent& Add(TraceKind kind, std::int64_t t, const std::vector<std::uint8_t>& bytes = {}) {
    TraceEvent e;
    e.kind = kind;
    e.time_us = e.end_us = t;
    for (std::uint8_t b : bytes) e.bytes[e.count++] = b;
    events.push_back(e);
    return events.back();
  }
};

std::map<std::string, bool> Verdicts(const WakeupAnalysis& a) {
  std::map<std::string, bool> out;
  for (const auto& c : a.checks) out[c.name] = c.ok();
  return out;
}

struct FastCase {
  const char* name;
  std::int64_t low, high, p2, p1;
  int reply_bytes;
  std::map<std::string, bool> expected;
};

TEST(WakeupAnalysis, FastInitAgainstTiniLTWuPP2P1) {
  const FastCase cases[] = {
      {"inside", 25000, 25000, 30000, 5000, 3, {{"TiniL", true}, {"TWuP", true}, {"P2", true}, {"P1", true}}},
      {"at the edges", 24000, 27000, 25000, 20000, 3, {{"TiniL", true}, {"TWuP", true}, {"P2", true}, {"P1", true}}},
      {"at the other edges", 26000, 23000, 50000, 0, 3, {{"TiniL", true}, {"TWuP", true}, {"P2", true}, {"P1", true}}},
      {"low too long", 26001, 25000, 30000, 0, 3, {{"TiniL", false}, {"TWuP", false}, {"P2", true}, {"P1", true}}},
      {"low too short", 23999, 26000, 30000, 0, 3, {{"TiniL", false}, {"TWuP", true}, {"P2", true}, {"P1", true}}},
      {"answer too late, gaps too wide", 25000, 25000, 50001, 20001, 3,
       {{"TiniL", true}, {"TWuP", true}, {"P2", false}, {"P1", false}}},
      {"answer too soon", 25000, 25000, 24999, 0, 2, {{"TiniL", true}, {"TWuP", true}, {"P2", false}, {"P1", true}}},
      {"no answer", 25000, 25000, 0, 0, 0, {{"TiniL", true}, {"TWuP", true}, {"P2", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TraceBuilder t(trace::TraceWakeup::kFastInit);
    const std::int64_t fall = 20000;
    t.Break(true, fall);
    t.Rx(fall + c.low - kByte + 100, 0x00, true);  // the break's echo
    t.Break(false, fall + c.low);
    const std::int64_t sent = t.Write(fall + c.low + c.high, {0xC1, 0x33, 0xF1, 0x81, 0x66});
    std::int64_t start = fall + c.low + c.high;
    for (int i = 0; i < 5; ++i) start = t.Rx(start, 0xC1, true);  // its echo, values do not matter here
    start = sent + c.p2;
    for (int i = 0; i < c.reply_bytes; ++i) start = t.Rx(start, static_cast<std::uint8_t>(0x80 + i)) + c.p1;
    const WakeupAnalysis a = AnalyseWakeup(t.events, 10400);
    EXPECT_EQ(Verdicts(a), c.expected) << a.Text();
    EXPECT_EQ(a.all_ok(), c.name == std::string("inside") || c.name == std::string("at the edges") ||
                              c.name == std::string("at the other edges"));
  }
}

TEST(WakeupAnalysis, FastInitTextSaysWhereEachTimeComesFrom) {
  TraceBuilder t(trace::TraceWakeup::kFastInit);
  t.Break(true, 20000);
  t.Break(false, 45000);
  const std::int64_t sent = t.Write(70000, {0xC1, 0x33, 0xF1, 0x81, 0x66});
  t.Rx(sent + 30000, 0x83);
  const std::string text = AnalyseWakeup(t.events, 10400).Text();
  EXPECT_EQ(text.substr(0, text.find(". ")),
            "fast init: TiniL 25.00 ms ok [24..26] tester; TWuP 50.00 ms ok [49..51] tester (to the start request's "
            "first byte); P2 30.00 ms ok [25..50] received");
  EXPECT_NE(text.find("adapter's latency"), std::string::npos);
}

struct FiveBaudCase {
  const char* name;
  std::int64_t bit, w1;
  std::uint8_t sync;
  std::int64_t w2, w3, w4a, w4b, p3;
  std::map<std::string, bool> expected;  // the checks named here; the rest must be ok
  const char* cause = nullptr;           // in the sync's note
};

TEST(WakeupAnalysis, FiveBaudAgainstBitsW1SyncW2W3W4P3) {
  const FiveBaudCase cases[] = {
      {"inside", 200000, 60000, 0x55, 5000, 5000, 30000, 30000, 60000, {}},
      {"at the edges", 190000, 20000, 0x55, 20000, 0, 50000, 25000, 55000, {}},
      {"bits too long", 210001, 300000, 0x55, 5000, 5000, 30000, 30000, 60000,
       {{"start bit", false}, {"bit 0", false}, {"bit 1", false}, {"bit 2", false}, {"bit 3", false},
        {"bit 4", false}, {"bit 5", false}, {"bit 6", false}, {"bit 7", false}}},
      {"W1 too long, W2 too short", 200000, 300001, 0x55, 4999, 20001, 30000, 30000, 60000,
       {{"W1", false}, {"W2", false}, {"W3", false}}},
      {"wrong rate", 200000, 60000, 0xA5, 5000, 5000, 30000, 30000, 60000, {{"sync", false}}, "another rate"},
      {"line held low", 200000, 60000, 0x00, 5000, 5000, 30000, 30000, 60000, {{"sync", false}}, "held low"},
      {"tester answers KW2 too soon, P3 too short", 200000, 60000, 0x55, 5000, 5000, 24999, 50001, 54999,
       {{"W4 (KW2 to inverted KW2)", false}, {"W4 (to inverted address)", false}, {"P3", false}}},
  };
  const std::uint8_t address = 0x33;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TraceBuilder t(trace::TraceWakeup::kFiveBaud);
    std::int64_t at = 20000;
    t.Break(true, at);  // start bit
    for (int bit = 0; bit < 8; ++bit) {
      at += c.bit;
      t.Break(((address >> bit) & 1) == 0, at);
    }
    at += c.bit;
    t.Break(false, at);  // stop bit
    const std::int64_t address_end = at + c.bit;
    const std::int64_t sync_end = t.Rx(address_end + c.w1, c.sync);
    const std::int64_t kw1_end = t.Rx(sync_end + c.w2, 0x08);
    const std::int64_t kw2_end = t.Rx(kw1_end + c.w3, 0x08);
    const std::int64_t inverted_kw2_end = t.Write(kw2_end + c.w4a, {0xF7});
    t.Rx(kw2_end + c.w4a, 0xF7, true);
    const std::int64_t inverted_address_end = t.Rx(inverted_kw2_end + c.w4b, 0xCC);
    t.Write(inverted_address_end + 20000, {0xCC});
    const std::int64_t session_end = t.Write(inverted_address_end + c.p3, {0x68, 0x6A, 0xF1, 0x10, 0x00, 0xD3});
    t.Rx(session_end + 30000, 0x48);
    const WakeupAnalysis a = AnalyseWakeup(t.events, 10400);
    std::map<std::string, bool> expected;
    for (const auto& check : a.checks) expected[check.name] = true;
    for (const auto& [name, ok] : c.expected) expected[name] = ok;
    EXPECT_EQ(Verdicts(a), expected) << a.Text();
    EXPECT_EQ(expected.count("P3"), 1u);
    EXPECT_EQ(expected.count("bit 7"), 1u);
    if (c.cause != nullptr) {
      for (const auto& check : a.checks) {
        if (check.name == "sync") {
          EXPECT_NE(check.note.find(c.cause), std::string::npos) << check.note;
        }
      }
    }
  }
}

TEST(WakeupAnalysis, FiveBaudWithoutASyncSaysSoAndStops) {
  TraceBuilder t(trace::TraceWakeup::kFiveBaud);
  std::int64_t at = 0;
  for (int edge = 0; edge < 10; ++edge, at += 200000) t.Break(edge % 2 == 0, at);
  const WakeupAnalysis a = AnalyseWakeup(t.events, 10400);
  ASSERT_FALSE(a.checks.empty());
  EXPECT_EQ(a.checks.back().name, "W1");
  EXPECT_FALSE(a.checks.back().present);
  EXPECT_FALSE(a.all_ok());
  EXPECT_NE(a.Text().find("W1 missing"), std::string::npos);
}

TEST(WakeupAnalysis, SyncCausesAreNamed) {
  EXPECT_NE(SyncByteCause(0xB5).find("another rate"), std::string::npos);
  EXPECT_NE(SyncByteCause(0xFF).find("start bit"), std::string::npos);
  EXPECT_NE(SyncByteCause(0x12).find("not a sync byte"), std::string::npos);
}

}  // namespace
}  // namespace init
