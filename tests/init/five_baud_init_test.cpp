#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/platform_services.h"
#include "init/five_baud_init.h"
#include "serial/comm32.h"
#include "tests/init/fake_wakeup_host.h"
#include "tests/support/expect_throw.h"
#include "tests/support/recording_platform.h"

namespace init {
namespace {

using testing::FakeWakeupHost;
using testing::HexText;
using testing::Joined;

constexpr int kPolls = kFiveBaudPollLimit;

// Index of the first log line equal to `line`, or the log's size.
std::size_t IndexOf(const std::vector<std::string>& log, const std::string& line) {
  std::size_t i = 0;
  while (i < log.size() && log[i] != line) ++i;
  return i;
}

// The address pattern: the log from the start through the withdrawal of
// the resolution (or through the end, when it is cut short).
std::string PatternPart(const std::vector<std::string>& log) {
  return Joined(log, 0, IndexOf(log, "timeEndPeriod 1") + 1);
}

// The K-line levels the ECU sees, from the log: "H 20" = high for 20 ms.
// Consecutive phases at the same level merge; the level after the last
// operation has no length.
std::vector<std::string> LineLevels(const std::vector<std::string>& log) {
  std::vector<std::pair<char, unsigned>> phases{{'H', 0}};
  for (const auto& line : log) {
    if (line == "SETBREAK" || line == "CLRBREAK") {
      const char level = line == "SETBREAK" ? 'L' : 'H';
      if (phases.back().first != level) phases.push_back({level, 0});
    } else if (line.rfind("Sleep ", 0) == 0) {
      phases.back().second += static_cast<unsigned>(std::stoul(line.substr(6)));
    } else if (line == "timeEndPeriod 1") {
      break;
    }
  }
  std::vector<std::string> levels;
  for (std::size_t i = 0; i < phases.size(); ++i) {
    levels.push_back(std::string(1, phases[i].first) +
                     (i + 1 < phases.size() ? " " + std::to_string(phases[i].second) : ""));
  }
  return levels;
}

TEST(FiveBaudInit, Address33AtBitTime200GivesTheDescribedLineLevels) {
  kline_test::RecordingPlatform platform;
  FakeWakeupHost host(platform);
  (void)FiveBaudInit(host, platform);
  EXPECT_EQ(LineLevels(platform.log),
            (std::vector<std::string>{"H 20", "L 200", "H 400", "L 400", "H 400", "L 400", "H"}));
}

struct PatternCase {
  const char* name;
  std::string address;
  std::vector<std::int32_t> bit_times;  // successive reads
  std::string operations;               // log through the end of the pattern
  bool range_check;
};

TEST(FiveBaudInit, AddressPatternSequences) {
  const PatternCase cases[] = {
      {"address 33, bit time 200", "33", {200},
       "button disabled, timeBeginPeriod 1, Sleep 20, SETBREAK, Sleep 200, "
       "CLRBREAK, Sleep 200, CLRBREAK, Sleep 200, SETBREAK, Sleep 200, SETBREAK, Sleep 200, "
       "CLRBREAK, Sleep 200, CLRBREAK, Sleep 200, SETBREAK, Sleep 200, SETBREAK, Sleep 200, "
       "CLRBREAK, timeEndPeriod 1",
       false},
      {"address 01: bit 0 first", "01", {20},
       "button disabled, timeBeginPeriod 1, Sleep 20, SETBREAK, Sleep 20, "
       "CLRBREAK, Sleep 20, SETBREAK, Sleep 20, SETBREAK, Sleep 20, SETBREAK, Sleep 20, "
       "SETBREAK, Sleep 20, SETBREAK, Sleep 20, SETBREAK, Sleep 20, SETBREAK, Sleep 20, "
       "CLRBREAK, timeEndPeriod 1",
       false},
      {"address 80: bit 7 last, no parity bit", "80", {20},
       "button disabled, timeBeginPeriod 1, Sleep 20, SETBREAK, Sleep 20, "
       "SETBREAK, Sleep 20, SETBREAK, Sleep 20, SETBREAK, Sleep 20, SETBREAK, Sleep 20, "
       "SETBREAK, Sleep 20, SETBREAK, Sleep 20, SETBREAK, Sleep 20, CLRBREAK, Sleep 20, "
       "CLRBREAK, timeEndPeriod 1",
       false},
      {"bit time 0: nine zero-length sleeps", "33", {0},
       "button disabled, timeBeginPeriod 1, Sleep 20, SETBREAK, Sleep 0, "
       "CLRBREAK, Sleep 0, CLRBREAK, Sleep 0, SETBREAK, Sleep 0, SETBREAK, Sleep 0, "
       "CLRBREAK, Sleep 0, CLRBREAK, Sleep 0, SETBREAK, Sleep 0, SETBREAK, Sleep 0, "
       "CLRBREAK, timeEndPeriod 1",
       false},
      {"bit time read before every sleep", "33", {10, 11, 12, 13, 14, 15, 16, 17, 18},
       "button disabled, timeBeginPeriod 1, Sleep 20, SETBREAK, Sleep 10, "
       "CLRBREAK, Sleep 11, CLRBREAK, Sleep 12, SETBREAK, Sleep 13, SETBREAK, Sleep 14, "
       "CLRBREAK, Sleep 15, CLRBREAK, Sleep 16, SETBREAK, Sleep 17, SETBREAK, Sleep 18, "
       "CLRBREAK, timeEndPeriod 1",
       false},
      // A negative bit time at each of the nine sleeps. Address 33 sends the
      // bits 1 1 0 0 1 1 0 0: the break is cleared only where it is set.
      {"negative at the start bit", "33", {-1},
       "button disabled, timeBeginPeriod 1, Sleep 20, SETBREAK, "
       "CLRBREAK, timeEndPeriod 1, button enabled",
       true},
      {"negative at bit 0 (line high)", "33", {5, -1},
       "button disabled, timeBeginPeriod 1, Sleep 20, SETBREAK, Sleep 5, CLRBREAK, "
       "timeEndPeriod 1, button enabled",
       true},
      {"negative at bit 1 (line high)", "33", {5, 5, -1},
       "button disabled, timeBeginPeriod 1, Sleep 20, SETBREAK, Sleep 5, CLRBREAK, Sleep 5, "
       "CLRBREAK, timeEndPeriod 1, button enabled",
       true},
      {"negative at bit 2 (line low)", "33", {5, 5, 5, -1},
       "button disabled, timeBeginPeriod 1, Sleep 20, SETBREAK, Sleep 5, CLRBREAK, Sleep 5, "
       "CLRBREAK, Sleep 5, SETBREAK, CLRBREAK, timeEndPeriod 1, button enabled",
       true},
      {"negative at bit 3 (line low)", "33", {5, 5, 5, 5, -1},
       "button disabled, timeBeginPeriod 1, Sleep 20, SETBREAK, Sleep 5, CLRBREAK, Sleep 5, "
       "CLRBREAK, Sleep 5, SETBREAK, Sleep 5, SETBREAK, CLRBREAK, timeEndPeriod 1, "
       "button enabled",
       true},
      {"negative at bit 4 (line high)", "33", {5, 5, 5, 5, 5, -1},
       "button disabled, timeBeginPeriod 1, Sleep 20, SETBREAK, Sleep 5, CLRBREAK, Sleep 5, "
       "CLRBREAK, Sleep 5, SETBREAK, Sleep 5, SETBREAK, Sleep 5, CLRBREAK, timeEndPeriod 1, "
       "button enabled",
       true},
      {"negative at bit 5 (line high)", "33", {5, 5, 5, 5, 5, 5, -1},
       "button disabled, timeBeginPeriod 1, Sleep 20, SETBREAK, Sleep 5, CLRBREAK, Sleep 5, "
       "CLRBREAK, Sleep 5, SETBREAK, Sleep 5, SETBREAK, Sleep 5, CLRBREAK, Sleep 5, "
       "CLRBREAK, timeEndPeriod 1, button enabled",
       true},
      {"negative at bit 6 (line low)", "33", {5, 5, 5, 5, 5, 5, 5, -1},
       "button disabled, timeBeginPeriod 1, Sleep 20, SETBREAK, Sleep 5, CLRBREAK, Sleep 5, "
       "CLRBREAK, Sleep 5, SETBREAK, Sleep 5, SETBREAK, Sleep 5, CLRBREAK, Sleep 5, "
       "CLRBREAK, Sleep 5, SETBREAK, CLRBREAK, timeEndPeriod 1, button enabled",
       true},
      {"negative at bit 7 (line low)", "33", {5, 5, 5, 5, 5, 5, 5, 5, -1},
       "button disabled, timeBeginPeriod 1, Sleep 20, SETBREAK, Sleep 5, CLRBREAK, Sleep 5, "
       "CLRBREAK, Sleep 5, SETBREAK, Sleep 5, SETBREAK, Sleep 5, CLRBREAK, Sleep 5, "
       "CLRBREAK, Sleep 5, SETBREAK, Sleep 5, SETBREAK, CLRBREAK, timeEndPeriod 1, "
       "button enabled",
       true},
      // Above the longest phase: refused like a negative time.
      {"2147483647 at the start bit", "33", {2147483647},
       "button disabled, timeBeginPeriod 1, Sleep 20, SETBREAK, "
       "CLRBREAK, timeEndPeriod 1, button enabled",
       true},
      {"10001 at bit 2 (line low)", "33", {5, 5, 5, 10001},
       "button disabled, timeBeginPeriod 1, Sleep 20, SETBREAK, Sleep 5, CLRBREAK, Sleep 5, "
       "CLRBREAK, Sleep 5, SETBREAK, CLRBREAK, timeEndPeriod 1, button enabled",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kline_test::RecordingPlatform platform;
    FakeWakeupHost host(platform);
    host.init_address = c.address;
    host.bit_times = c.bit_times;
    if (c.range_check) {
      EXPECT_TRUE(kline_test::ThrowsWithMessage<std::range_error>([&] { (void)FiveBaudInit(host, platform); },
                                                                  "Range check error"));
      EXPECT_EQ(Joined(platform.log), c.operations);
      // Only the start line; no wait ran.
      EXPECT_EQ(host.memo, std::vector<std::string>{"05baud send Addr Init"});
      EXPECT_EQ(host.pumps, 0);
    } else {
      (void)FiveBaudInit(host, platform);
      EXPECT_EQ(PatternPart(platform.log), c.operations);
      EXPECT_EQ(host.bit_time_reads, 9);
    }
    EXPECT_TRUE(host.button_enabled);
    EXPECT_EQ(platform.resolution_depth, 0);
  }
}

// Nothing answers: 201 polls in the first wait, none in the second, 201 in
// the third. Each poll is one pump and one 1 ms sleep, all after the
// resolution was withdrawn; no line is logged for a failed wait.
TEST(FiveBaudInit, SilentEcuPollsTwiceTheLimitAndReportsOnlyTheBuffer) {
  kline_test::RecordingPlatform platform;
  FakeWakeupHost host(platform);
  host.bit_times = {5};
  (void)host.buffers.RxHex.Append("11 ");
  EXPECT_FALSE(FiveBaudInit(host, platform));

  const std::size_t waits_start = IndexOf(platform.log, "timeEndPeriod 1") + 1;
  std::vector<std::string> polls;
  for (int i = 0; i < 2 * kPolls; ++i) {
    polls.push_back("ProcessMessages");
    polls.push_back("Sleep 1");
  }
  polls.push_back("button enabled");
  EXPECT_EQ(std::vector<std::string>(platform.log.begin() + static_cast<long>(waits_start),
                                     platform.log.end()),
            polls);
  EXPECT_EQ(host.memo, (std::vector<std::string>{"05baud send Addr Init", "()"}));
  EXPECT_TRUE(host.writes.empty());
  EXPECT_EQ(host.kw1, "--");
  EXPECT_EQ(host.kw2, "--");
}

struct HandshakeCase {
  const char* name;
  std::map<int, std::string> feeds;  // pump index (over the whole run) -> chunk
  std::vector<std::string> memo;
  std::vector<std::string> writes;
  std::string kw1, kw2;
};

// The waits against what RxRaw holds. Address 33, so the inverted address
// is CC. Pumps 0.. belong to the first wait; when it succeeds at count n the
// second wait's pumps start at index n.
TEST(FiveBaudInit, WaitsAgainstReceivedBytes) {
  const HandshakeCase cases[] = {
      {"full success; third wait ends at its first test",
       {{0, "00 55 08 08"}, {1, "F7 CC"}},
       {"05baud send Addr Init", "00 55 08 08 ", "1 msec, init... send KW2 xor $FF", "F7 CC ",
        "1 msec, Reverse init... send Addr_Init xor $FF", "0 msec, Init Is Ok", "()",
        " Send Open Diag Session..."},
       {"F7", "CC", "68 6A F1 10 00 D3"},
       "08", "08"},
      {"counters count polls until the bytes arrive",
       // First wait: found at count 5, so the second wait's pumps start at 5.
       {{2, "55"}, {4, "08 08"}, {5 + 1, "F7"}, {5 + 3, "CC"}},
       {"05baud send Addr Init", "55 ", "08 08 ", "5 msec, init... send KW2 xor $FF", "F7 ",
        "CC ", "4 msec, Reverse init... send Addr_Init xor $FF", "0 msec, Init Is Ok", "()",
        " Send Open Diag Session..."},
       {"F7", "CC", "68 6A F1 10 00 D3"},
       "08", "08"},
      {"sync with bytes behind the key bytes is never accepted",
       {{0, "55 08 08 F7"}},
       {"05baud send Addr Init", "55 08 08 F7 ", "(55 08 08 F7 )"},
       {},
       "--", "--"},
      {"more bytes only move the sync further from the end",
       {{0, "55 08"}, {1, "08 F7"}, {2, "00"}},
       {"05baud send Addr Init", "55 08 ", "08 F7 ", "00 ", "(55 08 08 F7 00 )"},
       {},
       "--", "--"},
      {"first 55 decides: 55 55 08 gives KW1 55, KW2 08",
       {{0, "55 55 08"}},
       {"05baud send Addr Init", "55 55 08 ", "1 msec, init... send KW2 xor $FF", "()"},
       {"F7"},
       "55", "08"},
      {"inverted address alone is not tested; any second byte makes it",
       {{0, "55 08 08"}, {1, "CC"}, {4, "00"}},
       {"05baud send Addr Init", "55 08 08 ", "1 msec, init... send KW2 xor $FF", "CC ", "00 ",
        "4 msec, Reverse init... send Addr_Init xor $FF", "0 msec, Init Is Ok", "()",
        " Send Open Diag Session..."},
       {"F7", "CC", "68 6A F1 10 00 D3"},
       "08", "08"},
      {"only the third wait succeeds: nothing inverted is sent",
       {{0, "CC 00"}},
       {"05baud send Addr Init", "CC 00 ", "0 msec, Init Is Ok", "(CC 00 )",
        " Send Open Diag Session..."},
       {"68 6A F1 10 00 D3"},
       "--", "--"},
      {"second wait fails, third finds the inverted address",
       // Second wait: pumps 1 to 201; third wait from pump 202.
       {{0, "55 08 08"}, {1, "F7"}, {1 + kPolls + 1, "CC"}},
       {"05baud send Addr Init", "55 08 08 ", "1 msec, init... send KW2 xor $FF", "F7 ", "CC ",
        "2 msec, Init Is Ok", "(F7 CC )", " Send Open Diag Session..."},
       {"F7", "68 6A F1 10 00 D3"},
       "08", "08"},
      {"second wait fails and the third finds nothing",
       {{0, "55 08 08"}, {1, "F7 00"}},
       {"05baud send Addr Init", "55 08 08 ", "1 msec, init... send KW2 xor $FF", "F7 00 ",
        "(F7 00 )"},
       {"F7"},
       "08", "08"},
      {"bytes of the last poll of a wait come too late for it",
       {{kPolls - 1, "55 08 08"}},
       {"05baud send Addr Init", "55 08 08 ", "(55 08 08 )"},
       {},
       "--", "--"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kline_test::RecordingPlatform platform;
    FakeWakeupHost host(platform);
    host.bit_times = {20};
    host.feeds = c.feeds;
    (void)FiveBaudInit(host, platform);
    EXPECT_EQ(host.memo, c.memo);
    EXPECT_EQ(host.writes, c.writes);
    EXPECT_EQ(host.kw1, c.kw1);
    EXPECT_EQ(host.kw2, c.kw2);
    EXPECT_EQ(platform.log.back(), "button enabled");
    EXPECT_TRUE(host.button_enabled);
  }
}

// The tests themselves, at the edges of what RxRaw can hold.
TEST(FiveBaudInit, BufferTests) {
  struct Case {
    const char* raw;
    bool before;  // the shared flag on entry
    bool sync_after;
    bool inverted_after;  // looking for CC
  };
  const Case cases[] = {
      {"", false, false, false},
      {"", true, true, true},              // too short to test: flag kept
      {"55 08", true, true, false},        // sync: two bytes are not tested
      {"CC", false, false, false},         // inverted: one byte is not tested
      {"00 55 08 08", false, true, false},
      {"55 08 08 F7", true, false, false},
      {"08 08 55", false, false, false},   // nothing behind the sync
      {"F7 CC", false, false, true},
      {"CC CC CC", false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    core::ByteString raw;
    core::ParseHexText(c.raw, raw);
    bool sync = c.before;
    TestSyncAndKeyBytes(raw, sync);
    EXPECT_EQ(sync, c.sync_after);
    bool inverted = c.before;
    TestInvertedAddress(raw, 0xCC, inverted);
    EXPECT_EQ(inverted, c.inverted_after);
  }
}

struct PreparationCase {
  const char* address;
  bool started;
  std::string raw_after;  // what RxRaw holds when the click ends early
};

// AddrINIT must convert to exactly one byte; otherwise the click ends after
// emptying RxHex, leaving the converted bytes in RxRaw, with the button
// untouched and nothing logged or put on the line.
TEST(FiveBaudInit, AddressMustBeExactlyOneByte) {
  const PreparationCase cases[] = {
      {"", false, ""},          {"3", false, ""},     {"33 44", false, "33 44"},
      {"GG", false, ""},        {"0x", false, ""},    {"3\t3", false, ""},
      {" 3 3 ", true, ""},      {"cc", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    kline_test::RecordingPlatform platform;
    FakeWakeupHost host(platform);
    host.init_address = c.address;
    host.bit_times = {1};
    (void)host.buffers.RxHex.Append("11 22 ");
    (void)host.buffers.RxRaw.Append(0x77);
    (void)FiveBaudInit(host, platform);
    if (c.started) {
      EXPECT_EQ(host.memo.front(), "05baud send Addr Init");
      EXPECT_EQ(platform.log.front(), "button disabled");
    } else {
      EXPECT_TRUE(platform.log.empty()) << Joined(platform.log);
      EXPECT_TRUE(host.memo.empty());
      EXPECT_EQ(HexText(host.buffers.RxRaw), c.raw_after);
    }
    EXPECT_TRUE(host.buffers.RxHex.empty());
  }
}

TEST(FiveBaudInit, ClosedPortIsOpenedFirst) {
  kline_test::RecordingPlatform platform;
  FakeWakeupHost host(platform);
  host.open = false;
  host.init_address = "";
  (void)host.buffers.RxHex.Append("11 ");
  EXPECT_FALSE(FiveBaudInit(host, platform));
  EXPECT_TRUE(host.open);
  EXPECT_EQ(Joined(platform.log), "EnsurePortOpen");
  EXPECT_TRUE(host.buffers.RxHex.empty());
}

TEST(FiveBaudInit, PortThatCannotBeOpenedEndsTheClickBeforeAnything) {
  kline_test::RecordingPlatform platform;
  FakeWakeupHost host(platform);
  host.open = false;
  host.fail_open = true;
  (void)host.buffers.RxHex.Append("11 ");
  EXPECT_THROW((void)FiveBaudInit(host, platform), serial::ECommsError);
  EXPECT_EQ(Joined(platform.log), "EnsurePortOpen");
  EXPECT_EQ(host.buffers.RxHex.str(), "11 ");
  EXPECT_TRUE(host.memo.empty());
}

// The operator closes the port during a wait and it cannot be reopened: the
// send that needs it raises the error, and the button is enabled first.
TEST(FiveBaudInit, HandshakeSendThatCannotReopenThePortEnablesTheButton) {
  struct Case {
    const char* name;
    std::map<int, std::string> feeds;
    std::vector<std::string> memo;
    std::vector<std::string> writes;
  };
  const Case cases[] = {
      {"sending the inverted KW2",
       {{0, "55 08 08"}},
       {"05baud send Addr Init", "55 08 08 ", "1 msec, init... send KW2 xor $FF"},
       {}},
      {"sending the inverted address",
       {{0, "55 08 08"}, {1, "F7 CC"}},
       {"05baud send Addr Init", "55 08 08 ", "1 msec, init... send KW2 xor $FF", "F7 CC ",
        "1 msec, Reverse init... send Addr_Init xor $FF"},
       {"F7"}},
      {"sending the session request",
       {{0, "CC 00"}},
       {"05baud send Addr Init", "CC 00 ", "0 msec, Init Is Ok", "(CC 00 )",
        " Send Open Diag Session..."},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kline_test::RecordingPlatform platform;
    FakeWakeupHost host(platform);
    host.bit_times = {20};
    host.feeds = c.feeds;
    host.fail_open = true;
    // The "Close" button, clicked inside the pump that delivers the last chunk.
    const int last_feed = c.feeds.rbegin()->first;
    host.on_pump = [&](int pump) {
      if (pump == last_feed) host.open = false;
    };
    EXPECT_TRUE(kline_test::ThrowsWithMessage<serial::ECommsError>([&] { (void)FiveBaudInit(host, platform); },
                                                                   "Error opening com port"));
    EXPECT_EQ(host.memo, c.memo);
    ASSERT_GE(platform.log.size(), 2u);
    EXPECT_EQ(platform.log[platform.log.size() - 2], "EnsurePortOpen");
    EXPECT_EQ(platform.log.back(), "button enabled");
    EXPECT_EQ(host.writes, c.writes);
    EXPECT_EQ(platform.resolution_depth, 0);
  }
}

}  // namespace
}  // namespace init
