// A whole tester session with no window and no Qt: a real session::Session on
// a dumb cable over the simulated K-line, with the headless tester as its
// owner, all on virtual time (the line's bytes, the sleeps, the cycle timer
// and the analysis delay at their exact times). Open, both wake-ups,
// requests, polling and a pulled cable, as the window shows them.

#include "session/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "core/hex_codec.h"
#include "kline/frame.h"
#include "serial/comm32.h"
#include "sim/ecu_profile.h"
#include "sim/line_trace.h"
#include "sim/sim_device.h"
#include "sim/simulated_line.h"
#include "tests/support/expect_throw.h"
#include "tests/support/headless_tester.h"
#include "tests/support/virtual_clock.h"
#include "tests/support/virtual_platform.h"
#include "tests/support/virtual_time_queue.h"

namespace session {
namespace {

using namespace std::chrono_literals;
using sim::TraceEntry;
using Names = std::vector<std::string>;

constexpr sim::Duration kPatience = 20s;  // of virtual time

// The session's events as names, in order (received data left out).
class EventNames final : public SessionEvents {
 public:
  void LineError(std::uint32_t) override { names.emplace_back("LineError"); }
  void HungUp(int) override { names.emplace_back("HungUp"); }
  void PortOpened() override { names.emplace_back("PortOpened"); }
  void PortClosed() override { names.emplace_back("PortClosed"); }
  void WakeupButtonEnabled(bool enabled) override { names.emplace_back(enabled ? "ButtonOn" : "ButtonOff"); }
  void WakeupDone(const WakeResult& result) override {
    names.emplace_back("WakeupDone");
    last_wakeup = result;
  }
  void PollingSends(int row) override { names.push_back("Polls " + std::to_string(row)); }
  void LineActivity() override { ++activity; }
  void FrameReceived(const Exchange&, const kline::Frame& frame) override {
    frames.push_back(core::HexText(frame.bytes.data(), frame.bytes.size()));
  }

  Names names;
  Names frames;  // each frame's hex text, as it was told
  WakeResult last_wakeup;
  int activity = 0;
};

// One request as it went over the line: the tester's bytes back to back.
struct Request {
  std::string hex;
  sim::Time start;
  sim::Time end;
};

std::vector<Request> TesterRequests(const std::vector<TraceEntry>& trace) {
  std::vector<Request> requests;
  for (const TraceEntry& e : trace) {
    if (e.source != TraceEntry::Source::kTester || e.kind != TraceEntry::Kind::kByte) continue;
    if (requests.empty() || e.time - requests.back().end > sim::Ms(2)) {
      requests.push_back({core::HexByte(e.value), e.time, e.end});
    } else {
      requests.back().hex += " " + core::HexByte(e.value);
      requests.back().end = e.end;
    }
  }
  return requests;
}

bool IsHexLine(const std::string& line) {
  static const std::regex hex("([0-9A-F]{2} )+");
  return std::regex_match(line, hex);
}

class SessionOnTheLine {
 public:
  explicit SessionOnTheLine(const std::string& profile)
      : line(std::make_shared<sim::SimulatedLine>(*sim::FindProfile(profile), clock)),
        devices(line),
        tester(
            devices, queue, [this] { queue.RunPending(); }, os, queue.Wakers()) {
    tester.session().AddObserver(events);
    tester.replies.resize(20);  // as the window's reply list at start
  }
  ~SessionOnTheLine() { tester.session().RemoveObserver(events); }
  SessionOnTheLine(const SessionOnTheLine&) = delete;
  SessionOnTheLine& operator=(const SessionOnTheLine&) = delete;

  Session& s() { return tester.session(); }
  bool RunUntil(const std::function<bool()>& done) { return queue.RunUntil(done, kPatience); }
  // The log less the received chunks' hex lines: what the wake-ups wrote.
  [[nodiscard]] Names OwnLogLines() const {
    Names own;
    for (const std::string& l : tester.log)
      if (!IsHexLine(l)) own.push_back(l);
    return own;
  }
  [[nodiscard]] std::string TesterBytes() const {
    std::string text;
    for (auto b : sim::BytesFrom(line->Trace(), TraceEntry::Source::kTester))
      text += (text.empty() ? "" : " ") + core::HexByte(b);
    return text;
  }
  bool LoggedLine(const std::string& wanted) const {
    return std::find(tester.log.begin(), tester.log.end(), wanted) != tester.log.end();
  }

  kline_test::VirtualClock clock;
  kline_test::VirtualPlatform os{clock};  // this thread drives the clock
  std::shared_ptr<sim::SimulatedLine> line;
  sim::SimDeviceProvider devices;
  kline_test::VirtualTimeQueue queue{clock};
  EventNames events;
  kline_test::HeadlessTester tester;
};

bool AnalysisIn(const trace::LineTraceRecorder& trace) {
  for (std::uint64_t i = trace.FirstIndex(); i < trace.TotalRecorded(); ++i) {
    if (trace.At(i).kind == trace::TraceKind::kAnalysis) return true;
  }
  return false;
}

std::string AnalysisText(const trace::LineTraceRecorder& trace) {
  for (std::uint64_t i = trace.FirstIndex(); i < trace.TotalRecorded(); ++i) {
    if (trace.At(i).kind == trace::TraceKind::kAnalysis) return std::string(trace.TextOf(trace.At(i)));
  }
  return {};
}

// Open, fast init and one request: the log, the reply row and the exchange
// hold what the window would show, and the wake-up is analysed 300 ms later.
TEST(Session, OpenFastInitAndARequest) {
  SessionOnTheLine t("kwp2000");
  t.tester.rows = {"68 6A F1 01 0C", "68 6A F1 01 0D"};
  t.s().EnsurePortOpen();
  EXPECT_TRUE(t.s().IsOpen());
  const LinkPort port = t.s().link().Port();
  EXPECT_EQ(port.name, "\\\\.\\COM2");
  EXPECT_EQ(port.device, "simulated ECU (kwp2000)");
  EXPECT_EQ(port.rate, 10400U);

  t.s().FastInit();
  ASSERT_EQ(t.tester.timings.size(), 1U);
  EXPECT_EQ(t.tester.timings[0].pattern, "fast init");
  EXPECT_EQ(t.s().LastPatternTiming().phases.size(), 2U);
  ASSERT_TRUE(t.events.last_wakeup.pattern.has_value());
  EXPECT_EQ(t.events.last_wakeup.by, WakeupBy::kTester);
  const sim::Time woken = t.clock.Now();
  ASSERT_TRUE(t.RunUntil([&] { return AnalysisIn(t.s().LineTrace()); }));
  EXPECT_EQ(t.clock.Now() - woken, 300ms);
  // The break's echo, the start request's echo, the ECU's answer.
  EXPECT_EQ(t.tester.log, (Names{"00 ", "81 11 F1 81 04 ", "83 F1 11 C1 EF 8F C4 "}));
  // The window's 23 ms are shorter than ISO 14230's 25 +- 1, as set: the
  // operator's choice, no failure.
  const std::string analysis =
      "fast init: TiniL 23.00 ms set shorter than the standard [24..26] tester; TWuP 46.00 ms set shorter than the "
      "standard [49..51] tester (to the start request's first byte); P2 29.99 ms ok";
  EXPECT_EQ(AnalysisText(t.s().LineTrace()).substr(0, analysis.size()), analysis);
  // The start request's exchange: its echo skipped (after the break's 00),
  // the answer a frame as soon as its length was in.
  EXPECT_EQ(t.events.frames, Names{"83 F1 11 C1 EF 8F C4 "});
  EXPECT_EQ(t.s().CurrentExchange().Frames().size(), 1U);
  EXPECT_TRUE(t.s().CurrentExchange().Frames()[0].checksum_ok());

  t.tester.selected = 0;
  EXPECT_EQ(t.s().SendRequestRow(0, true), core::SendOutcome::kSentWithChecksum);
  ASSERT_TRUE(t.RunUntil([&] { return t.s().CurrentExchange().Reply().size() >= 7; }));
  t.queue.RunFor(50ms);  // the whole reply
  const Exchange& e = t.s().CurrentExchange();
  EXPECT_EQ(e.Row(), 0);
  EXPECT_TRUE(e.EchoSeen());
  const std::vector<std::uint8_t> request{0x68, 0x6A, 0xF1, 0x01, 0x0C, 0xD0};
  EXPECT_EQ(std::vector<std::uint8_t>(e.Request().begin(), e.Request().end()), request);
  const std::vector<std::uint8_t> reply(e.Reply().begin(), e.Reply().end());
  ASSERT_GE(reply.size(), 6U);
  EXPECT_EQ(std::vector<std::uint8_t>(reply.begin(), reply.begin() + 5),
            (std::vector<std::uint8_t>{0x48, 0x6B, 0x10, 0x41, 0x0C}));
  EXPECT_EQ(reply.back(), core::AdditiveChecksum(reply.data(), reply.size() - 1));
  // The reply row: the echo removed from RxHex, as the window's row shows it.
  EXPECT_EQ(t.tester.replies[0], " " + core::HexText(reply.data(), reply.size()));
  EXPECT_EQ(t.s().Buffers().RxHex.str(), t.tester.replies[0]);
  // The reply's ISO 9141-2 frame says no length: it ended with the pause.
  ASSERT_EQ(e.Frames().size(), 1U);
  const kline::Frame& frame = e.Frames()[0];
  EXPECT_EQ(frame.bytes, reply);
  EXPECT_TRUE(frame.checksum_ok());
  EXPECT_EQ(frame.form, kline::HeaderForm::kIso9141);
  ASSERT_TRUE(frame.first_time && frame.last_time);
  EXPECT_EQ(*frame.last_time - *frame.first_time,
            std::chrono::nanoseconds(10'000'000'000LL / 10400) * static_cast<std::int64_t>(reply.size() - 1));
  EXPECT_LE(*frame.last_time, e.ReplyArrival().back().time_since_epoch());
  EXPECT_EQ(t.events.frames.back(), core::HexText(reply.data(), reply.size()));
  EXPECT_EQ(t.events.names, (Names{"PortOpened", "WakeupDone"}));

  EXPECT_TRUE(t.s().Close());
  EXPECT_FALSE(t.s().Close());
  EXPECT_FALSE(t.line->IsOpen());
  EXPECT_EQ(t.events.names.back(), "PortClosed");
}

// The 5-baud handshake at the ECU's 200 ms bit time, the port opened by it:
// the same log lines and poll counts as through the window, the key bytes,
// the button disabled while it runs, and the answers on the line.
TEST(Session, FiveBaudHandshake) {
  SessionOnTheLine t("iso9141");
  t.s().FiveBaudInit();
  EXPECT_EQ(t.OwnLogLines(), (Names{
                                 "05baud send Addr Init",
                                 "20 msec, init... send KW2 xor $FF",
                                 "4 msec, Reverse init... send Addr_Init xor $FF",
                                 "0 msec, Init Is Ok",
                                 "()",
                                 " Send Open Diag Session...",
                             }));
  EXPECT_EQ(t.tester.kw1, "08");
  EXPECT_EQ(t.tester.kw2, "08");
  EXPECT_TRUE(t.tester.button_enabled);
  EXPECT_EQ(t.events.names, (Names{"PortOpened", "ButtonOff", "ButtonOn", "WakeupDone"}));
  const WakeResult& result = t.events.last_wakeup;
  ASSERT_TRUE(result.key_bytes.has_value());
  EXPECT_EQ(*result.key_bytes, (std::array<std::uint8_t, 2>{0x08, 0x08}));
  ASSERT_TRUE(result.pattern.has_value());
  EXPECT_EQ(result.pattern->phases.size(), 9U);
  EXPECT_TRUE(t.RunUntil([&] { return t.TesterBytes() == "F7 CC 68 6A F1 10 00 D3"; })) << t.TesterBytes();
  // The ECU's answer to the session request, a frame of its exchange.
  EXPECT_TRUE(t.RunUntil([&] { return !t.s().CurrentExchange().Frames().empty(); }));
  EXPECT_TRUE(t.LoggedLine("48 6B 10 50 00 13 ")) << ::testing::PrintToString(t.tester.log);
  EXPECT_EQ(t.events.frames.back(), "48 6B 10 50 00 13 ");
  const Exchange& e = t.s().CurrentExchange();
  EXPECT_EQ(std::vector<std::uint8_t>(e.Request().begin(), e.Request().end()),
            (std::vector<std::uint8_t>{0x68, 0x6A, 0xF1, 0x10, 0x00, 0xD3}));
}

// An address that is not one byte: the port opened, RxHex emptied, nothing
// else; a bit time out of range: the range error with the line idle again.
TEST(Session, FiveBaudRefusals) {
  SessionOnTheLine t("iso9141");
  (void)t.s().Buffers().RxHex.Append("48 ");
  t.tester.address = "3";
  t.s().FiveBaudInit();
  EXPECT_TRUE(t.s().IsOpen());
  EXPECT_TRUE(t.s().Buffers().RxHex.empty());
  EXPECT_TRUE(t.OwnLogLines().empty());
  EXPECT_FALSE(t.events.last_wakeup.pattern.has_value());

  t.tester.address = "33";
  t.tester.bit_ms = -1;
  EXPECT_TRUE(kline_test::ThrowsWithMessage<std::range_error>([&] { t.s().FiveBaudInit(); }, "Range check error"));
  EXPECT_TRUE(t.tester.button_enabled);
  const auto trace = t.line->Trace();
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(trace.back().kind, TraceEntry::Kind::kLineHigh);
}

// Polling after a fast init: the rows in turn from the one after the
// selection, each request only after the reply before it, the replies in
// their rows; switched off, nothing more leaves.
TEST(Session, PollingSendsTheRowsInTurn) {
  SessionOnTheLine t("default");
  t.tester.rows = {"68 6A F1 01 0C", "68 6A F1 01 0D", "68 6A F1 01 05"};
  t.s().FastInit();
  ASSERT_TRUE(t.RunUntil([&] { return t.LoggedLine("83 F1 11 C1 EF 8F C4 "); }));
  t.line->ClearTrace();

  t.tester.selected = 1;
  t.tester.interval_ms = 40;
  t.s().SwitchPolling();
  EXPECT_TRUE(t.s().CyclicOn());
  EXPECT_TRUE(t.s().PollTimer().Enabled());
  t.tester.interval_ms = 5000;  // read only when polling is switched on
  ASSERT_TRUE(t.RunUntil([&] { return TesterRequests(t.line->Trace()).size() >= 5; }));
  t.s().SwitchPolling();
  EXPECT_FALSE(t.s().CyclicOn());
  EXPECT_FALSE(t.s().PollTimer().Enabled());
  EXPECT_EQ(t.s().PollTimer().Interval(), 40U);

  const auto trace = t.line->Trace();
  const std::vector<Request> requests = TesterRequests(trace);
  std::vector<std::string> hex;
  for (std::size_t i = 0; i < 5; ++i) hex.push_back(requests[i].hex);
  EXPECT_EQ(hex, (std::vector<std::string>{"68 6A F1 01 05 C9", "68 6A F1 01 0C D0", "68 6A F1 01 0D D1",
                                           "68 6A F1 01 05 C9", "68 6A F1 01 0C D0"}));
  for (std::size_t k = 0; k + 1 < 5; ++k) {
    SCOPED_TRACE("request " + std::to_string(k));
    sim::Time last_reply_byte{};
    for (const TraceEntry& e : trace) {
      if (e.source == TraceEntry::Source::kEcu && e.kind == TraceEntry::Kind::kByte && e.time > requests[k].end &&
          e.time < requests[k + 1].start)
        last_reply_byte = e.end;
    }
    ASSERT_NE(last_reply_byte, sim::Time{}) << "no reply between two requests";
    EXPECT_GE(requests[k + 1].start - last_reply_byte, 40ms);
  }
  EXPECT_EQ(std::count(t.events.names.begin(), t.events.names.end(), "Polls 2"), 2);
  const auto sent = requests.size();
  t.queue.RunFor(300ms);
  EXPECT_EQ(TesterRequests(t.line->Trace()).size(), sent);
  EXPECT_EQ(t.tester.replies[0].substr(0, 16), " 48 6B 10 41 0C ");
  EXPECT_EQ(t.tester.replies[1].substr(0, 16), " 48 6B 10 41 0D ");
  EXPECT_EQ(t.tester.replies[2].substr(0, 16), " 48 6B 10 41 05 ");
}

// With no ECU answering, the line's activity (the transmission's end, the
// echo) restarts the cycle timer: each request leaves one interval after
// the echo of the one before, not one interval after the tick.
TEST(Session, LineActivityPacesPollingWithASilentEcu) {
  SessionOnTheLine t("default");
  t.line->SetSilent(true);
  t.tester.rows = {"01 02"};
  t.tester.selected = 0;
  t.tester.interval_ms = 10;
  t.s().SwitchPolling();
  ASSERT_TRUE(t.RunUntil([&] { return TesterRequests(t.line->Trace()).size() >= 4; }));
  t.s().SwitchPolling();
  const std::vector<Request> requests = TesterRequests(t.line->Trace());
  for (std::size_t k = 0; k + 1 < 4; ++k) {
    SCOPED_TRACE("request " + std::to_string(k));
    EXPECT_EQ(requests[k].hex, "01 02 03");
    // The echo's chunk comes 1 ms after its last byte: the gap is the
    // interval plus that, give or take the reader's hand-over.
    EXPECT_GE(requests[k + 1].start - requests[k].end, 11ms);
    EXPECT_LT(requests[k + 1].start - requests[k].end, 13ms);
  }
  EXPECT_GT(t.events.activity, 0);
}

// A negative interval halts polling at once; a tick whose send cannot open
// the port raises past the restart, so polling halts there too.
TEST(Session, PollingHaltsOnARangeErrorAndOnAFailedOpen) {
  SessionOnTheLine t("default");
  t.tester.rows = {"01 02", "03 04"};
  t.tester.interval_ms = -1;
  EXPECT_TRUE(kline_test::ThrowsWithMessage<std::range_error>([&] { t.s().SwitchPolling(); }, "Range check error"));
  EXPECT_TRUE(t.s().CyclicOn());
  EXPECT_FALSE(t.s().PollTimer().Enabled());
  t.s().SwitchPolling();
  EXPECT_FALSE(t.s().CyclicOn());

  t.line->SetCablePulled(true);
  t.tester.selected = 1;
  t.tester.interval_ms = 10;
  t.s().SwitchPolling();
  EXPECT_TRUE(kline_test::ThrowsWithMessage<serial::ECommsError>([&] { t.s().PollTick(); }, serial::kMsgCannotOpen));
  EXPECT_EQ(t.tester.selected, 0);  // the selection had moved on already
  EXPECT_TRUE(t.s().CyclicOn());
  EXPECT_FALSE(t.s().PollTimer().Enabled());
}

// A pulled cable: the session is told, lets go of the port, a send fails
// while the cable is out and opens the port afresh once it is back.
TEST(Session, APulledCableHangsUpAndTheNextSendOpensAfresh) {
  SessionOnTheLine t("default");
  t.tester.rows = {"68 6A F1 01 0C"};
  t.s().EnsurePortOpen();
  t.line->SetCablePulled(true);
  ASSERT_TRUE(t.RunUntil([&] { return !t.tester.hangups.empty(); }));
  EXPECT_EQ(t.tester.hangups, std::vector<int>{EIO});
  EXPECT_FALSE(t.s().IsOpen());
  EXPECT_FALSE(t.line->IsOpen());
  EXPECT_EQ(t.events.names, (Names{"PortOpened", "HungUp", "PortClosed"}));

  EXPECT_TRUE(kline_test::ThrowsWithMessage<serial::ECommsError>([&] { (void)t.s().SendRequestRow(0, true); },
                                                                 serial::kMsgCannotOpen));
  EXPECT_FALSE(t.s().IsOpen());

  t.line->SetCablePulled(false);
  EXPECT_EQ(t.s().SendRequestRow(0, true), core::SendOutcome::kSentWithChecksum);
  EXPECT_TRUE(t.s().IsOpen());
  EXPECT_TRUE(t.RunUntil([&] { return t.TesterBytes() == "68 6A F1 01 0C D0"; })) << t.TesterBytes();
  EXPECT_EQ(t.events.names.back(), "PortOpened");
}

// A line error reaches the observers with the driver's flags.
TEST(Session, ALineErrorIsTold) {
  SessionOnTheLine t("default");
  t.s().EnsurePortOpen();
  t.line->InjectFramingError(0x55);
  ASSERT_TRUE(t.RunUntil([&] { return !t.tester.line_errors.empty(); }));
  EXPECT_EQ(t.tester.line_errors, std::vector<std::uint32_t>{serial::line_error::kFrame});
  EXPECT_EQ(t.tester.log, Names{"55 "});
}

// A link that makes the wake-up itself and speaks for itself: what it says
// reaches the observers and the line trace, and its wake-up is not measured
// against edges it never showed.
class SpeakingAdapter final : public Link {
 public:
  void SetListener(LinkListener* listener) override { listener_ = listener; }
  void SetTrace(trace::LineTraceRecorder*) override {}
  [[nodiscard]] LinkAbilities Abilities() const override {
    LinkAbilities a;
    a.wakeup = WakeupBy::kAdapter;
    a.whole_frames = true;
    return a;
  }
  [[nodiscard]] bool IsOpen() const override { return open_; }
  void Open(int) override { open_ = true; }
  void Close() override { open_ = false; }
  [[nodiscard]] LinkPort Port() const override { return {"\\\\.\\COM1", "an adapter", 38400}; }
  [[nodiscard]] bool Send(const core::ByteString&) override {
    ++sent;
    return open_;
  }
  [[nodiscard]] bool AwaitsReply() const override { return busy; }
  int sent = 0;
  bool busy = false;
  [[nodiscard]] bool SendDirect(const core::ByteString& bytes) override { return Send(bytes); }
  void DropUnsent() override {}
  // A whole reply, as an adapter hands it over.
  void Reply(const std::vector<std::uint8_t>& frame) {
    ReceivedData data;
    data.bytes = frame.data();
    data.count = frame.size();
    data.whole = true;
    listener_->Received(data);
  }
  WakeResult Wake(const WakeRequest&, WakeContext& context) override {
    context.EnsurePortOpen();
    listener_->Notice("adapter: BUS INIT: ERROR", true);
    WakeResult r;
    r.by = WakeupBy::kAdapter;
    return r;
  }

 private:
  LinkListener* listener_ = nullptr;
  bool open_ = false;
};

TEST(Session, AnAdapterSpeaksForItselfAndItsWakeUpIsNotMeasured) {
  kline_test::VirtualClock clock;
  kline_test::VirtualPlatform os{clock};
  kline_test::VirtualTimeQueue queue{clock};
  kline_test::HeadlessTester tester(
      std::make_unique<SpeakingAdapter>(), [&queue] { queue.RunPending(); }, os, queue.Wakers());
  tester.session().FastInit();
  queue.RunFor(1s);  // the analysis' delay
  EXPECT_EQ(tester.notices, Names{"error: adapter: BUS INIT: ERROR"});
  const trace::LineTraceRecorder& trace = tester.session().LineTrace();
  bool noted = false;
  for (std::uint64_t i = trace.FirstIndex(); i < trace.TotalRecorded(); ++i) {
    noted = noted ||
            (trace.At(i).kind == trace::TraceKind::kNote && trace.TextOf(trace.At(i)) == "adapter: BUS INIT: ERROR");
  }
  EXPECT_TRUE(noted);
  EXPECT_EQ(AnalysisText(trace).rfind("wake-up made by the adapter on its own timing", 0), 0U) << AnalysisText(trace);
}

TEST(Session, PollingWaitsForALinkThatAwaitsItsReply) {
  kline_test::VirtualClock clock;
  kline_test::VirtualPlatform os{clock};
  kline_test::VirtualTimeQueue queue{clock};
  auto owned = std::make_unique<SpeakingAdapter>();
  SpeakingAdapter& adapter = *owned;
  kline_test::HeadlessTester tester(
      std::move(owned), [&queue] { queue.RunPending(); }, os, queue.Wakers());
  tester.rows = {"68 6A F1 01 0C", "68 6A F1 01 0D"};
  tester.selected = 1;
  tester.interval_ms = 50;
  tester.session().EnsurePortOpen();
  tester.session().SwitchPolling();
  queue.RunFor(120ms);
  EXPECT_EQ(adapter.sent, 2);  // ticks at 50 and 100 ms
  adapter.busy = true;
  queue.RunFor(500ms);
  EXPECT_EQ(adapter.sent, 2);  // none while it works, and the selection stays
  EXPECT_EQ(tester.selected, 1);
  // Its answer restarts the timer; the next tick sends one interval after it.
  adapter.busy = false;
  adapter.Reply({0x48, 0x6B, 0x10, 0x41, 0x0D, 0x00, 0x11});
  queue.RunFor(49ms);
  EXPECT_EQ(adapter.sent, 2);
  queue.RunFor(2ms);
  EXPECT_EQ(adapter.sent, 3);
  tester.session().SwitchPolling();
}

TEST(Session, AWholeReplyIsAFrameAtOnceEvenWithoutALength) {
  kline_test::VirtualClock clock;
  kline_test::VirtualPlatform os{clock};
  kline_test::VirtualTimeQueue queue{clock};
  auto owned = std::make_unique<SpeakingAdapter>();
  SpeakingAdapter& adapter = *owned;
  kline_test::HeadlessTester tester(
      std::move(owned), [&queue] { queue.RunPending(); }, os, queue.Wakers());
  EventNames events;
  tester.session().AddObserver(events);
  (void)tester.session().SendRequest("68 6A F1 01 00", true);
  adapter.Reply({0x48, 0x6B, 0x10, 0x41, 0x00, 0xBE, 0x3E, 0x98, 0x00, 0x98});  // ISO 9141-2: no length
  EXPECT_EQ(events.frames, Names{"48 6B 10 41 00 BE 3E 98 00 98 "});
  adapter.Reply({0x48, 0x6B, 0x10, 0x41, 0x00, 0xBE, 0x3E, 0x98, 0x00, 0x98});
  EXPECT_EQ(events.frames.size(), 2U);  // each whole reply its own frame
  tester.session().RemoveObserver(events);
}

}  // namespace
}  // namespace session
