// A whole session on the ELM327 link, no window: the real session::Session
// with the headless tester as its owner, the link over the simulated chips
// in front of the simulated ECUs, all on virtual time. Open and the chip's
// set-up, both wake-ups made by the chip, requests and their frames (and
// their decode), polling, a chip that stops answering, a pulled cable.

#include "elm/elm327_link.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/hex_codec.h"
#include "decode/decoder.h"
#include "sim/chip_profile.h"
#include "sim/ecu_profile.h"
#include "sim/sim_device.h"
#include "sim/simulated_line.h"
#include "tests/support/headless_tester.h"
#include "tests/support/virtual_clock.h"
#include "tests/support/virtual_platform.h"
#include "tests/support/virtual_time_queue.h"

namespace {

using namespace std::chrono_literals;
using Names = std::vector<std::string>;

class FramesSeen final : public session::SessionEvents {
 public:
  void FrameReceived(const session::Exchange&, const kline::Frame& frame) override {
    frames.push_back(core::HexText(frame.bytes.data(), frame.bytes.size()));
  }
  void PortOpened() override { ++opened; }
  Names frames;
  int opened = 0;
};

class LinkRig {
 public:
  LinkRig(const std::string& chip, const std::string& ecu)
      : line(std::make_shared<sim::SimulatedLine>(*sim::FindProfile(ecu), *sim::FindChip(chip), clock)),
        devices(line),
        tester(
            MakeLink(), [this] { queue.RunPending(); }, os, queue.Wakers()) {
    tester.session().AddObserver(seen);
    tester.port_number = 1;
  }
  ~LinkRig() { tester.session().RemoveObserver(seen); }
  LinkRig(const LinkRig&) = delete;
  LinkRig& operator=(const LinkRig&) = delete;

  session::Session& s() { return tester.session(); }
  bool RunUntil(const std::function<bool()>& done, sim::Duration limit = 20s) { return queue.RunUntil(done, limit); }
  bool Noticed(const std::string& start) const {
    return std::any_of(tester.notices.begin(), tester.notices.end(),
                       [&](const std::string& n) { return n.rfind(start, 0) == 0; });
  }
  bool Logged(const std::string& line_text) const {
    return std::find(tester.log.begin(), tester.log.end(), line_text) != tester.log.end();
  }
  // Opens the port and waits for the chip's set-up.
  bool OpenAndSetUp() {
    s().EnsurePortOpen();
    return RunUntil([&] { return link->Chip() != nullptr; });
  }

  kline_test::VirtualClock clock;
  kline_test::VirtualPlatform os{clock};  // this thread drives the clock
  std::shared_ptr<sim::SimulatedLine> line;
  sim::SimDeviceProvider devices;
  kline_test::VirtualTimeQueue queue{clock};
  elm::Elm327Link* link = nullptr;
  kline_test::HeadlessTester tester;
  FramesSeen seen;

 private:
  std::unique_ptr<session::Link> MakeLink() {
    auto l = std::make_unique<elm::Elm327Link>(devices, queue, os, queue.Wakers());
    link = l.get();
    return l;
  }
};

TEST(ElmLink, OpenFastInitAndRequestsAsTheSessionShowsThem) {
  LinkRig t("elm327", "default");
  const session::LinkAbilities a = t.link->Abilities();
  EXPECT_FALSE(a.shows_edges);
  EXPECT_FALSE(a.echoes);
  EXPECT_EQ(a.wakeup, session::WakeupBy::kAdapter);
  EXPECT_TRUE(a.whole_frames);

  ASSERT_TRUE(t.OpenAndSetUp());
  EXPECT_EQ(t.seen.opened, 1);
  EXPECT_TRUE(t.Noticed("adapter: ELM327 v1.5 at 38400 baud")) << testing::PrintToString(t.tester.notices);
  EXPECT_EQ(t.link->Port().device, "ELM327 v1.5 on simulated ELM327 v1.5 (elm327) with ECU (default)");
  EXPECT_EQ(t.link->Port().rate, 38400U);

  // "FastInit+Init": the chip's fast init, then the start request's reply.
  t.s().FastInit();
  EXPECT_TRUE(
      t.Logged("fast init by the adapter, on its own times (the window's low 23 ms and high 23 ms are not used)"))
      << testing::PrintToString(t.tester.log);
  EXPECT_TRUE(t.Logged("adapter woke the ECU with ATFI, key bytes EF 8F")) << testing::PrintToString(t.tester.log);
  EXPECT_EQ(t.tester.kw1, "EF");
  EXPECT_EQ(t.tester.kw2, "8F");
  EXPECT_TRUE(t.Logged("83 F1 11 C1 EF 8F C4 "));
  EXPECT_EQ(t.seen.frames, Names{"83 F1 11 C1 EF 8F C4 "});

  // A request row: the reply row holds the reply, no echo to take off.
  t.tester.rows = {"81 11 F1 3E", "C2 33 F1 01 0C"};
  t.tester.replies.resize(2);
  t.tester.selected = 0;
  EXPECT_EQ(t.s().SendRequestRow(0, true), core::SendOutcome::kSentWithChecksum);
  ASSERT_TRUE(t.RunUntil([&] { return t.seen.frames.size() == 2; }));
  EXPECT_EQ(t.seen.frames[1], "81 F1 11 7E 01 ");
  EXPECT_EQ(t.tester.replies[0], "81 F1 11 7E 01 ");

  // Engine speed, decoded from the frame the chip handed over.
  t.tester.selected = 1;
  EXPECT_EQ(t.s().SendRequestRow(1, true), core::SendOutcome::kSentWithChecksum);
  ASSERT_TRUE(t.RunUntil([&] { return t.seen.frames.size() == 3; }));
  ASSERT_EQ(t.s().CurrentExchange().Frames().size(), 1U);
  const decode::Decoded rpm = decode::Decode(t.s().CurrentExchange().Frames()[0]);
  ASSERT_TRUE(rpm.ok()) << rpm.error;
  ASSERT_FALSE(rpm.values.empty());
  EXPECT_NE(rpm.summary.find("rpm"), std::string::npos) << rpm.summary;

  // The trace: no edges, the adapter's note, the wake-up not measured.
  const trace::LineTraceRecorder& trace = t.s().LineTrace();
  int edges = 0;
  std::string analysis;
  bool noted = false;
  for (std::uint64_t i = trace.FirstIndex(); i < trace.TotalRecorded(); ++i) {
    const trace::TraceEvent& e = trace.At(i);
    if (e.kind == trace::TraceKind::kBreakSet || e.kind == trace::TraceKind::kBreakClear) ++edges;
    if (e.kind == trace::TraceKind::kAnalysis) analysis = trace.TextOf(e);
    if (e.kind == trace::TraceKind::kNote && trace.TextOf(e).rfind("adapter link:", 0) == 0) noted = true;
  }
  t.queue.RunFor(1s);
  for (std::uint64_t i = trace.FirstIndex(); i < trace.TotalRecorded(); ++i) {
    if (trace.At(i).kind == trace::TraceKind::kAnalysis) analysis = trace.TextOf(trace.At(i));
  }
  EXPECT_EQ(edges, 0);
  EXPECT_TRUE(noted);
  EXPECT_EQ(analysis.rfind("wake-up made by the adapter", 0), 0U) << analysis;
}

TEST(ElmLink, FiveBaudThroughACheapCopy) {
  LinkRig t("elm327-clone", "kwp2000");
  ASSERT_TRUE(t.OpenAndSetUp());
  EXPECT_TRUE(t.Noticed("adapter: ELM327 v2.1 at 38400 baud")) << testing::PrintToString(t.tester.notices);
  t.s().FiveBaudInit();
  EXPECT_TRUE(
      t.Logged("5-baud init of address 33 by the adapter at its own 5 baud (the window's 200 ms bit time is "
               "not used)"))
      << testing::PrintToString(t.tester.log);
  EXPECT_TRUE(
      t.Logged("adapter woke the ECU with the first request (the chip has no ATSI), key bytes not shown by the chip"))
      << testing::PrintToString(t.tester.log);
  EXPECT_TRUE(t.tester.button_enabled);
  // The session request's reply, as on the cable (an ISO 9141-2 frame ends
  // with the pause after it).
  t.queue.RunFor(100ms);
  ASSERT_FALSE(t.seen.frames.empty()) << testing::PrintToString(t.tester.log)
                                      << testing::PrintToString(t.tester.notices);
  EXPECT_EQ(t.seen.frames.back(), "48 6B 10 50 00 13 ");
  EXPECT_TRUE(t.Noticed("adapter: BUS INIT: ...OK"));
}

TEST(ElmLink, PollingAtTheChipsPaceAndAChipThatStopsAnswering) {
  LinkRig t("elm327", "default");
  ASSERT_TRUE(t.OpenAndSetUp());
  t.s().FastInit();
  t.tester.rows = {"C2 33 F1 01 0C", "C2 33 F1 01 0D"};
  t.tester.replies.resize(2);
  t.tester.selected = 1;
  t.tester.interval_ms = 20;  // shorter than a request through the chip
  const std::size_t before = t.seen.frames.size();
  t.s().SwitchPolling();
  t.queue.RunFor(3s);
  const std::size_t polled = t.seen.frames.size() - before;
  EXPECT_GT(polled, 15U);  // some 130 ms each
  EXPECT_LT(polled, 30U);
  EXPECT_NE(t.link->Chip(), nullptr);

  // The chip hangs: each request waits its time, the error is told.
  t.line->SetChipFault(sim::ChipFault::kMute);
  t.queue.RunFor(8s);
  EXPECT_TRUE(t.Noticed("error: adapter: no answer: the adapter did not answer in time"))
      << testing::PrintToString(t.tester.notices);
  const std::size_t stuck = t.seen.frames.size();
  t.line->SetChipFault(sim::ChipFault::kNone);
  t.queue.RunFor(3s);
  EXPECT_GT(t.seen.frames.size(), stuck + 10);
  t.s().SwitchPolling();
}

TEST(ElmLink, TheEcuFallsSilentAndTheCableIsPulled) {
  LinkRig t("elm327", "default");
  ASSERT_TRUE(t.OpenAndSetUp());
  t.s().FastInit();
  t.line->SetSilent(true);
  (void)t.s().SendRequest("C2 33 F1 01 0C", true);
  ASSERT_TRUE(t.RunUntil([&] { return t.Noticed("error: adapter: NO DATA"); }));
  t.line->SetSilent(false);

  t.line->SetCablePulled(true);
  ASSERT_TRUE(t.RunUntil([&] { return !t.tester.hangups.empty(); }));
  EXPECT_FALSE(t.s().IsOpen());
  t.line->SetCablePulled(false);
  // The next request opens the port again, finds the chip again, and is answered.
  const std::size_t before = t.seen.frames.size();
  EXPECT_EQ(t.s().SendRequest("C2 33 F1 01 0C", true), core::SendOutcome::kSentWithChecksum);
  EXPECT_TRUE(t.RunUntil([&] { return t.seen.frames.size() > before; }));
}

}  // namespace
