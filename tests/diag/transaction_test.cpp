// One request and its whole answer: frames split into chunks and late within
// the standard's windows are gathered, later ones are not; responsePending
// and its cap; replies that do not fit; the ECU left P3 min; and the request
// never leaving while polling runs or the ECU is not awake.
#include "diag/transaction.h"

#include <gtest/gtest.h>

#include "core/hex_codec.h"
#include "diag_bench.h"
#include "kline/frame_builder.h"
#include "sim/line_trace.h"
#include "sim/simulated_ecu.h"

namespace diag_test {
namespace {

using diag::Outcome;

Bytes Reply(const Bytes& data) { return *kline::BuildFrame(kline::Iso9141Reply(0x10), data).bytes; }

std::vector<std::string> FrameTexts(const std::vector<kline::Frame>& frames) {
  std::vector<std::string> out;
  for (const auto& f : frames) out.push_back(core::HexText(f.bytes.data(), f.bytes.size()));
  return out;
}

// An ISO 9141-2 ECU, woken, whose P1 and P2 the test sets.
class Timing : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(b.FiveBaud()); }
  void Set(double p1_ms, double p2_ms) {
    b.line->Configure([&](sim::EcuProfile& p) {
      p.p1_ms = p1_ms;
      p.p2_ms = p2_ms;
    });
  }
  DiagBench b{"iso9141"};
};

// Mode 03's five codes come in two frames; each is gathered whether its
// bytes come in one chunk or one by one (P1 up to its 20 ms), and however
// late within P2 max (50 ms) each frame starts.
TEST_F(Timing, FramesSplitAndLateWithinTheWindowsAreGathered) {
  for (const auto& [p1, p2] : {std::pair{0.0, 25.0}, {0.0, 49.0}, {19.0, 25.0}, {19.0, 49.0}, {5.0, 40.0}}) {
    SCOPED_TRACE(std::to_string(p1) + " " + std::to_string(p2));
    Set(p1, p2);
    const diag::TransactionResult r = b.Ask({0x03});
    EXPECT_EQ(r.outcome, Outcome::kAnswered) << r.error;
    const Bytes one = Reply({0x43, 0x03, 0x01, 0x03, 0x02, 0x04, 0x20});
    const Bytes two = Reply({0x43, 0x11, 0x30, 0x20, 0x96, 0x00, 0x00});
    EXPECT_EQ(FrameTexts(r.answer),
              (std::vector<std::string>{core::HexText(one.data(), one.size()), core::HexText(two.data(), two.size())}));
  }
}

TEST_F(Timing, AReplyLaterThanP2MaxIsNoAnswer) {
  // Given up once P2 max and the longest OBD frame's time have passed after
  // the request's end, before the late reply came.
  Set(0, 75);
  const diag::TransactionResult r = b.Ask({0x01, 0x0C});
  EXPECT_EQ(r.outcome, Outcome::kNoAnswer);
  EXPECT_EQ(r.error, "no answer from the ECU");
  EXPECT_TRUE(r.answer.empty());
}

// Frames put on the line by hand, to a request the ECU does not answer.
class ByHand : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(b.FiveBaud());
    b.queue.RunFor(200ms);  // the handshake's last answer is in
  }
  // Starts `data` and waits for the echo.
  void Start(const Bytes& data) {
    b.transaction.Start(data, [this](const diag::TransactionResult& r) { result = r; });
    ASSERT_TRUE(b.queue.RunUntil([&] { return b.s().CurrentExchange().EchoSeen(); }, 1s));
  }
  void Put(const Bytes& bytes) { b.line->InjectBytes(bytes, sim::ByteTimeAt(10400)); }
  void After(sim::Duration d) { b.queue.RunFor(d); }
  diag::TransactionResult Result() {
    EXPECT_TRUE(b.queue.RunUntil([&] { return result.has_value(); }, kPatience));
    return result.value_or(diag::TransactionResult());
  }

  DiagBench b{"iso9141+silent-codes+silent-identify"};
  std::optional<diag::TransactionResult> result;
};

TEST_F(ByHand, AFrameSplitAcrossAPauseAndOneTooLate) {
  Start({0x03});
  const Bytes one = Reply({0x43, 0x03, 0x01, 0x03, 0x02, 0x04, 0x20});
  const Bytes two = Reply({0x43, 0x11, 0x30, 0x00, 0x00, 0x00, 0x00});
  After(40ms);
  Put(Bytes(one.begin(), one.begin() + 5));
  After(15ms);  // within P1 max
  Put(Bytes(one.begin() + 5, one.end()));
  After(sim::ByteTimeAt(10400) * 6 + 48ms);  // the next frame starts within P2 max
  Put(two);
  After(sim::ByteTimeAt(10400) * 11 + 80ms);  // and this one well after it
  Put(Reply({0x43, 0x20, 0x96, 0x00, 0x00, 0x00, 0x00}));
  const diag::TransactionResult r = Result();
  EXPECT_EQ(r.outcome, Outcome::kAnswered);
  EXPECT_EQ(FrameTexts(r.answer),
            (std::vector<std::string>{core::HexText(one.data(), one.size()), core::HexText(two.data(), two.size())}));
}

TEST_F(ByHand, RepliesThatDoNotFit) {
  Start({0x09, 0x02});
  After(30ms);
  Put(Reply({0x49, 0x04, 0x01, 0x4B, 0x4C, 0x31, 0x36}));
  diag::TransactionResult r = Result();
  EXPECT_EQ(r.outcome, Outcome::kMisfit);
  EXPECT_EQ(r.error, "the reply does not fit the request: a reply for PID 04, but PID 02 was asked");

  result.reset();
  b.queue.RunFor(100ms);
  Start({0x03});
  After(30ms);
  Bytes bad = Reply({0x43, 0x03, 0x01, 0x00, 0x00, 0x00, 0x00});
  bad.back() ^= 0x01;
  Put(bad);
  r = Result();
  EXPECT_EQ(r.outcome, Outcome::kMisfit);
  EXPECT_EQ(r.error, "the reply does not fit the request: a frame with a bad checksum (0B, expected 0A)");

  result.reset();
  b.queue.RunFor(100ms);
  Start({0x03});
  After(30ms);
  Put(Reply({0x7F, 0x01, 0x11}));  // a refusal of another request
  r = Result();
  EXPECT_EQ(r.outcome, Outcome::kMisfit);
  EXPECT_EQ(r.error.substr(0, 50), "the reply does not fit the request: a negative rep");
}

TEST_F(ByHand, ResponsePendingWaitsP2StarEachTimeUpToTheCap) {
  Start({0x03});
  After(30ms);
  Put(Reply({0x7F, 0x03, 0x78}));
  After(4900ms);  // within P2* of it
  Put(Reply({0x7F, 0x03, 0x78}));
  After(4900ms);
  Put(Reply({0x43, 0x03, 0x01, 0x00, 0x00, 0x00, 0x00}));
  diag::TransactionResult r = Result();
  EXPECT_EQ(r.outcome, Outcome::kAnswered) << r.error;
  EXPECT_EQ(r.pending, 2);

  // responsePending for ever: given up at the cap.
  result.reset();
  b.queue.RunFor(100ms);
  Start({0x03});
  After(30ms);
  for (int i = 0; i < 10 && !result; ++i) {
    Put(Reply({0x7F, 0x03, 0x78}));
    After(4500ms);
  }
  r = Result();
  EXPECT_EQ(r.outcome, Outcome::kPendingTooLong);
  EXPECT_EQ(r.error, "mode 03: the ECU still answered responsePending after 30.0 s");
  EXPECT_EQ(r.pending, 8);  // the last at 31.5 s

  // One responsePending and then nothing.
  result.reset();
  b.queue.RunFor(100ms);
  Start({0x07});
  After(30ms);
  Put(Reply({0x7F, 0x07, 0x78}));
  const sim::Time pending_at = b.clock.Now();
  r = Result();
  EXPECT_EQ(r.outcome, Outcome::kNoAnswer);
  EXPECT_EQ(r.error, "no answer from the ECU within P2* (5.0 s) after responsePending");
  EXPECT_GE(b.clock.Now() - pending_at, 5000ms);
}

// busy-repeatRequest asks for the request again: it goes out again P3 min
// after the refusal, and the answer to the repeat is the answer.
TEST_F(ByHand, ABusyEcuIsAskedAgain) {
  Start({0x03});
  After(30ms);
  Put(Reply({0x7F, 0x03, 0x21}));
  const std::uint64_t first = b.s().CurrentExchange().Number();
  ASSERT_TRUE(b.queue.RunUntil([&] { return b.s().CurrentExchange().Number() != first; }, 1s));
  ASSERT_TRUE(b.queue.RunUntil([&] { return b.s().CurrentExchange().EchoSeen(); }, 1s));
  After(30ms);
  Put(Reply({0x43, 0x03, 0x01, 0x00, 0x00, 0x00, 0x00}));
  const diag::TransactionResult r = Result();
  EXPECT_EQ(r.outcome, Outcome::kAnswered) << r.error;
  EXPECT_EQ(r.asked, 2);
  EXPECT_TRUE(r.negative.empty());
}

TEST_F(ByHand, AnotherRequestMeanwhileInterrupts) {
  Start({0x03});
  EXPECT_EQ(b.s().SendRequest("68 6A F1 01 0C", true), core::SendOutcome::kSentWithChecksum);
  const diag::TransactionResult r = Result();
  EXPECT_EQ(r.outcome, Outcome::kInterrupted);
  EXPECT_EQ(r.error, "another request went out before the answer was in");
}

TEST_F(ByHand, NothingLeavesWhilePolling) {
  b.tester.rows = {"68 6A F1 01 0C"};
  b.tester.interval_ms = 1000;
  b.s().SwitchPolling();
  const diag::TransactionResult r = b.Ask({0x03});
  EXPECT_EQ(r.outcome, Outcome::kNotSent);
  EXPECT_EQ(r.error, "the request list is being polled (\"SendC\"): switch polling off first");
  EXPECT_TRUE(r.request.empty());
  b.s().SwitchPolling();
}

// A strict ECU ignores a request sooner than P3 min after its reply: the
// transaction waits for it, however soon the next request is asked for.
TEST(Transaction, TheNextRequestWaitsP3Min) {
  DiagBench b("iso9141-strict");
  ASSERT_TRUE(b.FiveBaud());  // asked at once after the handshake's last request
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(b.Ask({0x01, 0x0C}).ok());
  sim::Time ecu_end{};
  sim::Duration shortest = sim::Duration::max();
  bool after_ecu = false;
  int requests = 0;
  for (const sim::TraceEntry& e : b.line->Trace()) {
    if (e.kind != sim::TraceEntry::Kind::kByte) continue;
    if (e.source == sim::TraceEntry::Source::kEcu) {
      ecu_end = e.end;
      after_ecu = true;
    } else if (e.source == sim::TraceEntry::Source::kTester && after_ecu) {
      // The requests' first bytes; the handshake's own answers keep W4, and
      // its session request follows the tester's own inverted address.
      if (e.value == 0x68) {
        ++requests;
        shortest = std::min(shortest, e.time - ecu_end);
      }
      after_ecu = false;
    }
  }
  EXPECT_EQ(requests, 3);
  EXPECT_GE(shortest, 55ms);
}

// A request to one ECU, answered in one frame, ends with that frame.
TEST(Transaction, APhysicalRequestEndsWithItsOneFrame) {
  DiagBench b("kwp2000");
  ASSERT_TRUE(b.FastInit());
  b.queue.RunFor(100ms);
  const sim::Time from = b.clock.Now();
  const diag::TransactionResult r = b.Ask({0x1A, 0x91});
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.answer.size(), 1U);
  // The request's 6 bytes, P2 of 30 ms, the reply's 16: about 52 ms.
  EXPECT_LT(b.clock.Now() - from, 60ms);
  EXPECT_EQ(diag::RequestName(0x1A), "readEcuIdentification");
  EXPECT_EQ(diag::RequestName(0x04), "mode 04");
  EXPECT_EQ(diag::RequestName(0x5F), "service 0x5F");
}

}  // namespace
}  // namespace diag_test
