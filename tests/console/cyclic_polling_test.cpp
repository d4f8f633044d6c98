// Cyclic polling through the real window on the simulated K-line: which rows
// go out and in what order, judged from the line's own trace (the order of
// events and the simulated byte times, never the wall clock).
#include <gtest/gtest.h>

#include <QAccessible>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "core/hex_codec.h"
#include "sim/sim_device.h"
#include "sim/simulated_line.h"
#include "wakeup_sim_window.h"
#include "window_fixture.h"

namespace console {
namespace {

using testing::NoDevices;
using testing::SimWindow;
using testing::WindowFixture;
using sim::TraceEntry;

constexpr std::chrono::milliseconds kPatience{20000};  // of virtual time

// One request as it went over the line: the tester's bytes sent back to back.
struct Frame {
  std::string hex;
  sim::Time start;
  sim::Time end;
};

// The tester's bytes on the trace, cut into requests: a request's bytes
// follow each other without a pause, requests are an interval apart.
std::vector<Frame> TesterFrames(const std::vector<TraceEntry>& trace) {
  std::vector<Frame> frames;
  for (const TraceEntry& e : trace) {
    if (e.source != TraceEntry::Source::kTester || e.kind != TraceEntry::Kind::kByte) continue;
    if (frames.empty() || e.time - frames.back().end > sim::Ms(2)) {
      frames.push_back({core::HexByte(e.value), e.time, e.end});
    } else {
      frames.back().hex += " " + core::HexByte(e.value);
      frames.back().end = e.end;
    }
  }
  return frames;
}

// The ECU's bytes that start between two instants, in line order.
std::vector<const TraceEntry*> EcuBytesBetween(const std::vector<TraceEntry>& trace, sim::Time from,
                                               sim::Time to) {
  std::vector<const TraceEntry*> bytes;
  for (const TraceEntry& e : trace) {
    if (e.source == TraceEntry::Source::kEcu && e.kind == TraceEntry::Kind::kByte && e.time >= from &&
        e.time < to) {
      bytes.push_back(&e);
    }
  }
  return bytes;
}

std::vector<std::string> Hexes(const std::vector<Frame>& frames, std::size_t count) {
  std::vector<std::string> hex;
  for (std::size_t i = 0; i < count && i < frames.size(); ++i) hex.push_back(frames[i].hex);
  return hex;
}

// The window on a simulated line, counting the ticks of Timer1, all on
// virtual time: the cycle timer fires at its exact deadlines and the line's
// bytes take their exact times, however loaded the machine is.
class PollingWindow {
 public:
  explicit PollingWindow(bool silent_ecu) : sim(sim::DefaultProfile().name, SimWindow::Time::kVirtual) {
    sim.line->SetSilent(silent_ecu);
    std::function<void()> tick = form().Timer1->OnTimer;
    form().Timer1->OnTimer = [this, tick] {
      tick();
      ++ticks;
      if (after_tick) after_tick(ticks);
    };
  }
  TForm1& form() { return sim.form(); }
  sim::SimulatedLine& line() { return *sim.line; }
  WindowFixture& w() { return sim.window; }

  bool RunUntil(const std::function<bool()>& done) { return sim.RunUntil(done, kPatience); }
  bool WaitForFrames(std::size_t count) {
    return RunUntil([&] { return TesterFrames(sim.line->Trace()).size() >= count; });
  }

  SimWindow sim;
  int ticks = 0;
  std::function<void(int tick)> after_tick;
};

struct OrderCase {
  const char* name;
  QStringList rows;
  int selected;
  std::vector<std::string> frames;  // the first requests on the line
};

// A silent ECU answers nothing: each request's transmit-empty report and its
// echo restart the timer, and polling goes on row after row.
TEST(CyclicPolling, RowsGoOutInTurnAndWrapAlsoWithASilentEcu) {
  const OrderCase cases[] = {
      {"a single row is sent at every tick", {"01 02"}, 0, {"01 02 03", "01 02 03", "01 02 03"}},
      {"the last row selected: the first tick sends row 0",
       {"01 02", "03 04", "05 06"}, 2, {"01 02 03", "03 04 07", "05 06 0B", "01 02 03"}},
      {"the second-to-last selected: the last row, then row 0",
       {"01 02", "03 04", "05 06"}, 1, {"05 06 0B", "01 02 03"}},
      {"rows that send nothing are passed over", {"01 02", "", "0 ", "GG"}, 0, {"00", "01 02 03", "00"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PollingWindow s(/*silent_ecu=*/true);
    TForm1& f = s.form();
    f.ListBox1->SetRows(c.rows);
    f.ListBox1->SetItemIndex(c.selected);
    f.SpinEdit3->SetValue(10);
    f.Button5->click();
    ASSERT_TRUE(f.CyclicOn);
    ASSERT_TRUE(f.Timer1->Enabled());

    EXPECT_TRUE(s.WaitForFrames(c.frames.size()));
    f.Button5->click();
    EXPECT_FALSE(f.CyclicOn);
    EXPECT_FALSE(f.Timer1->Enabled());
    EXPECT_EQ(Hexes(TesterFrames(s.line().Trace()), c.frames.size()), c.frames);
    EXPECT_TRUE(f.Edit1->text().isEmpty());  // the ticks' selections are not the operator's
    EXPECT_TRUE(s.w().ErrorTexts().empty());
  }
}

// An answering ECU: every request leaves only after the reply to the one
// before it has ended, the rows in turn, and the replies fill the reply rows.
TEST(CyclicPolling, EachRequestWaitsForTheReplyBeforeIt) {
  PollingWindow s(/*silent_ecu=*/false);
  TForm1& f = s.form();
  f.ListBox1->SetRows({"68 6A F1 01 0C", "68 6A F1 01 0D", "68 6A F1 01 05"});

  // Wake the ECU with the fast initialisation and let its answer come in.
  f.Button8->click();
  ASSERT_TRUE(s.RunUntil(
      [&] { return s.line().EcuState() == sim::SimulatedEcu::State::kSession && !f.Rx.RxRaw.empty() &&
                   f.Rx.RxRaw[f.Rx.RxRaw.size() - 1] == 0xC4; }));
  s.line().ClearTrace();

  // The ECU takes the end of a request from a pause of P2 (30 ms): a shorter
  // interval would run the requests together.
  f.ListBox1->SetItemIndex(1);
  f.SpinEdit3->SetValue(40);
  f.Button5->click();
  f.SpinEdit3->SetValue(5000);  // read only when polling is switched on
  const std::size_t kFrames = 5;
  ASSERT_TRUE(s.WaitForFrames(kFrames + 1));
  f.Button5->click();
  EXPECT_EQ(f.Timer1->Interval(), 40U);

  const std::vector<TraceEntry> trace = s.line().Trace();
  const std::vector<Frame> frames = TesterFrames(trace);
  const std::vector<std::string> expected{"68 6A F1 01 05 C9", "68 6A F1 01 0C D0", "68 6A F1 01 0D D1",
                                          "68 6A F1 01 05 C9", "68 6A F1 01 0C D0"};
  EXPECT_EQ(Hexes(frames, kFrames), expected);
  for (std::size_t k = 0; k + 1 < kFrames && k + 1 < frames.size(); ++k) {
    SCOPED_TRACE("request " + std::to_string(k));
    const auto reply = EcuBytesBetween(trace, frames[k].end, frames[k + 1].start);
    ASSERT_GE(reply.size(), 6U);  // 48 6B 10 41 pid data... checksum
    EXPECT_EQ(reply[0]->value, 0x48);
    EXPECT_EQ(reply[3]->value, 0x41);
    EXPECT_EQ(core::HexByte(reply[4]->value), frames[k].hex.substr(12, 2));  // the PID asked for
    EXPECT_LE(reply.back()->end, frames[k + 1].start);
  }
  // The reply to the last request may still be on its way.
  EXPECT_TRUE(s.RunUntil(
      [&] {
        return f.ListBox2->Row(0).startsWith(QStringLiteral(" 48 6B 10 41 0C ")) &&
               f.ListBox2->Row(1).startsWith(QStringLiteral(" 48 6B 10 41 0D ")) &&
               f.ListBox2->Row(2).startsWith(QStringLiteral(" 48 6B 10 41 05 "));
      }));
  EXPECT_TRUE(f.Edit1->text().isEmpty());
  EXPECT_TRUE(s.w().ErrorTexts().empty());
}

// The interval counts from the moment the reply's last chunk arrived (1 ms,
// the chunk gap, after its last byte), not from when the window got to it:
// here the window handles its messages in steps of up to 1 ms of virtual
// time, as a busy window thread would be late. A NUL in a reply (01 0D's
// 00) is a line event of its own, timed from when the reader saw it too.
// The tick then writes the request itself, with no hand-over to the writer
// thread.
TEST(CyclicPolling, EachRequestLeavesOneIntervalAfterTheReplyArrived) {
  PollingWindow s(/*silent_ecu=*/false);
  TForm1& f = s.form();
  f.Button8->click();
  ASSERT_TRUE(s.RunUntil([&] { return s.line().EcuState() == sim::SimulatedEcu::State::kSession; }));
  s.sim.RunFor(std::chrono::milliseconds(200));
  s.line().ClearTrace();
  f.ListBox1->SetItemIndex(0);
  f.SpinEdit3->SetValue(60);
  f.Button5->click();
  const std::size_t kFrames = 8;
  ASSERT_TRUE(s.WaitForFrames(kFrames));
  f.Button5->click();

  const std::vector<TraceEntry> trace = s.line().Trace();
  const std::vector<Frame> frames = TesterFrames(trace);
  for (std::size_t k = 0; k + 1 < kFrames; ++k) {
    SCOPED_TRACE("request " + std::to_string(k));
    const auto reply = EcuBytesBetween(trace, frames[k].end, frames[k + 1].start);
    ASSERT_FALSE(reply.empty());
    const sim::Duration gap = frames[k + 1].start - reply.back()->end;
    EXPECT_GE(gap, std::chrono::milliseconds(60));
    EXPECT_LE(gap, std::chrono::microseconds(61'000)) << sim::ToMs(gap) << " ms";
  }
  EXPECT_TRUE(s.w().ErrorTexts().empty());
}

// Bytes that keep coming, each its own chunk well within one interval of the
// one before, hold the next request back until the line has been quiet.
TEST(CyclicPolling, ChunksWithoutPauseHoldTheNextRequestBack) {
  PollingWindow s(/*silent_ecu=*/true);
  TForm1& f = s.form();
  f.ListBox1->SetRows({"01 02"});
  f.ListBox1->SetItemIndex(0);
  f.SpinEdit3->SetValue(60);
  f.Button5->click();
  ASSERT_TRUE(s.WaitForFrames(1));
  s.sim.RunFor(std::chrono::milliseconds(5));  // the request's three bytes and their echo
  s.line().InjectBytes(std::vector<std::uint8_t>(30, 0x55), sim::Ms(3));
  ASSERT_TRUE(s.WaitForFrames(2));
  f.Button5->click();

  const std::vector<TraceEntry> trace = s.line().Trace();
  std::vector<sim::Time> injected;
  for (const TraceEntry& e : trace) {
    if (e.source == TraceEntry::Source::kInjected) injected.push_back(e.time);
  }
  ASSERT_EQ(injected.size(), 30U);
  const std::vector<Frame> frames = TesterFrames(trace);
  ASSERT_GE(frames.size(), 2U);
  EXPECT_LT(frames[0].end, injected.front());
  EXPECT_GT(frames[1].start, injected.back());
}

TEST(CyclicPolling, ChecksumBoxIsReadAtEveryTick) {
  PollingWindow s(/*silent_ecu=*/true);
  TForm1& f = s.form();
  f.ListBox1->SetRows({"01 02", "03 04"});
  f.ListBox1->SetItemIndex(1);
  s.after_tick = [&](int tick) {
    if (tick == 2) f.CheckBox1->setChecked(false);
  };
  f.SpinEdit3->SetValue(10);
  f.Button5->click();
  ASSERT_TRUE(s.WaitForFrames(4));
  f.Button5->click();
  const std::vector<std::string> expected{"01 02 03", "03 04 07", "01 02", "03 04"};
  EXPECT_EQ(Hexes(TesterFrames(s.line().Trace()), 4), expected);
}

// With no row selected the ticks find nothing to send; once the operator
// selects a row, the next tick sends the row after it.
TEST(CyclicPolling, IdleWithoutSelectionUntilTheOperatorSelects) {
  PollingWindow s(/*silent_ecu=*/true);
  TForm1& f = s.form();
  f.ListBox1->SetRows({"01 02", "03 04", "05 06"});
  f.SpinEdit3->SetValue(10);
  f.Button5->click();
  ASSERT_TRUE(s.RunUntil([&] { return s.ticks >= 3; }));
  EXPECT_TRUE(f.Timer1->Enabled());
  EXPECT_FALSE(f.Comm321.Enabled());  // nothing was sent, so nothing opened the port
  EXPECT_TRUE(s.line().Trace().empty());

  QTest::mouseClick(f.ListBox1->viewport(), Qt::LeftButton, {},
                    f.ListBox1->RowRect(0).center());
  EXPECT_EQ(f.Edit1->text(), QStringLiteral("01 02"));
  ASSERT_TRUE(s.WaitForFrames(1));
  f.Button5->click();
  EXPECT_EQ(TesterFrames(s.line().Trace()).front().hex, "03 04 07");
}

TEST(CyclicPolling, TwoPressesWithinOneIntervalSendNothing) {
  PollingWindow s(/*silent_ecu=*/true);
  TForm1& f = s.form();
  f.ListBox1->SetItemIndex(0);
  f.SpinEdit3->SetValue(10);
  f.Button5->click();
  f.Button5->click();
  EXPECT_FALSE(f.CyclicOn);
  EXPECT_FALSE(f.Timer1->Enabled());
  s.sim.RunFor(std::chrono::milliseconds(60));  // several intervals' worth of chances for a stray tick
  EXPECT_EQ(s.ticks, 0);
  EXPECT_FALSE(f.Comm321.Enabled());
  EXPECT_TRUE(s.line().Trace().empty());
}

// With an interval far shorter than a request takes on the line (86 bytes,
// about 83 ms), the ticks queue requests faster than they leave; the click
// that stops polling drops those still waiting, so none starts after it.
// Only the one the writer had already taken may still go out.
TEST(CyclicPolling, StopSendsNothingMoreEvenWithRequestsQueued) {
  PollingWindow s(/*silent_ecu=*/true);
  TForm1& f = s.form();
  QString row;
  for (int i = 0; i < 85; ++i) row += QStringLiteral("01 ");
  f.ListBox1->SetRows({row.trimmed(), row.trimmed()});
  f.ListBox1->SetItemIndex(0);
  f.SpinEdit3->SetValue(1);
  f.Button5->click();
  ASSERT_TRUE(s.RunUntil([&] { return s.ticks >= 10; }));
  f.Button5->click();
  const sim::Time stopped = s.sim.clock.Now();
  EXPECT_FALSE(f.Timer1->Enabled());

  // Long enough for several more requests of a backlog to leave.
  s.sim.RunFor(std::chrono::milliseconds(400));
  std::size_t after = 0;
  for (const TraceEntry& e : s.line().Trace()) {
    if (e.source == TraceEntry::Source::kTester && e.kind == TraceEntry::Kind::kByte && e.time >= stopped) ++after;
  }
  EXPECT_LE(after, 86U);
  EXPECT_TRUE(s.w().ErrorTexts().empty());
}

// "SendC" looks pressed while polling is on, to the eye and to assistive
// tools; the status bar's standing text says that polling runs, or when it
// is on but cannot send, why, and the reason goes once it no longer holds.
TEST(CyclicPolling, ButtonShowsPollingAndStatusSaysWhyNothingIsSent) {
  struct Case {
    const char* name;
    int interval;
    int selected;
    QString status;
  };
  const Case cases[] = {
      {"interval 0", 0, 0, QStringLiteral("SendC: interval 0 ms, no request is sent")},
      {"interval 0 and no row", 0, -1, QStringLiteral("SendC: interval 0 ms, no request is sent")},
      {"no row selected", 10, -1, QStringLiteral("SendC: no row selected, nothing is sent until one is")},
      {"a row and an interval: polling runs", 10, 0, QStringLiteral("polling every 10 ms")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PollingWindow s(/*silent_ecu=*/true);
    TForm1& f = s.form();
    f.ListBox1->SetItemIndex(c.selected);
    f.SpinEdit3->SetValue(c.interval);
    QAccessibleInterface* button = QAccessible::queryAccessibleInterface(f.Button5);
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(f.Button5->isChecked());
    EXPECT_TRUE(button->state().checkable);
    EXPECT_FALSE(button->state().checked);

    f.Button5->click();
    EXPECT_TRUE(f.Button5->isChecked());
    EXPECT_TRUE(button->state().checked);
    EXPECT_EQ(f.StatusBar1->PanelText(), c.status);

    f.Button5->click();
    EXPECT_FALSE(f.Button5->isChecked());
    EXPECT_FALSE(button->state().checked);
    EXPECT_EQ(f.StatusBar1->PanelText(), QString());
  }
}

// The reason for idling goes with the first request that leaves.
TEST(CyclicPolling, IdleReasonGoesWhenTheOperatorSelectsARow) {
  PollingWindow s(/*silent_ecu=*/true);
  TForm1& f = s.form();
  f.SpinEdit3->SetValue(10);
  f.Button5->click();
  EXPECT_FALSE(f.StatusBar1->PanelText().isEmpty());
  f.ListBox1->SetItemIndex(0);
  ASSERT_TRUE(s.WaitForFrames(1));
  // The first send opened the port, and the status says so instead.
  EXPECT_TRUE(f.StatusBar1->PanelText().startsWith(QStringLiteral("Port open: ")))
      << f.StatusBar1->PanelText().toStdString();
  f.Button5->click();
}

// A tick whose send cannot open the port halts polling: the error box, the
// timer stopped, CyclicOn still true; two presses of "SendC" poll again.
TEST(CyclicPolling, FailedOpenHaltsUntilTwoFurtherPresses) {
  kline_test::VirtualClock clock;
  kline_test::VirtualPlatform os(clock);
  testing::VirtualWindowTime time(clock);
  NoDevices devices;
  WindowFixture w(devices, &os, time.Wakers());
  TForm1& f = *w.form;
  f.ListBox1->SetItemIndex(12);  // the last row
  f.SpinEdit3->SetValue(10);
  f.Button5->click();
  const sim::Time started = clock.Now();
  ASSERT_TRUE(time.RunUntil([&] { return w.errors.shown.size() == 1; }, kPatience));
  EXPECT_EQ(clock.Now() - started, sim::Ms(10));  // the first tick
  EXPECT_EQ(w.ErrorTexts().front(),
            QStringLiteral("Error opening com port.\n\\\\.\\COM2: no device has this port number"));
  EXPECT_TRUE(f.CyclicOn);
  EXPECT_FALSE(f.Timer1->Enabled());
  EXPECT_EQ(f.ListBox1->ItemIndex(), 0);  // the selection had moved on already
  EXPECT_FALSE(f.StatusBar1->PanelText().contains(QStringLiteral("polling every")))
      << f.StatusBar1->PanelText().toStdString();  // halted

  f.Button5->click();  // halted -> off: nothing visible
  EXPECT_FALSE(f.CyclicOn);
  EXPECT_FALSE(f.Timer1->Enabled());
  EXPECT_EQ(w.errors.shown.size(), 1U);

  f.Button5->click();  // off -> polling
  EXPECT_TRUE(f.Timer1->Enabled());
  ASSERT_TRUE(time.RunUntil([&] { return w.errors.shown.size() == 2; }, kPatience));
  EXPECT_FALSE(f.Timer1->Enabled());
  EXPECT_EQ(f.ListBox1->ItemIndex(), 1);
}

// A negative interval: "Range check error", halted at once; the press after
// the next one polls again, and an interval of 0 runs without ticking.
TEST(CyclicPolling, NegativeIntervalIsARangeError) {
  NoDevices devices;
  WindowFixture w(devices);
  TForm1& f = *w.form;
  f.SpinEdit3->SetText(QStringLiteral("-1"));
  f.Button5->click();
  EXPECT_EQ(w.ErrorTexts(), std::vector<QString>{QStringLiteral("Range check error.")});
  EXPECT_TRUE(f.CyclicOn);
  EXPECT_FALSE(f.Timer1->Enabled());

  f.Button5->click();
  EXPECT_FALSE(f.CyclicOn);
  EXPECT_FALSE(f.Timer1->Enabled());
  EXPECT_EQ(w.errors.shown.size(), 1U);

  f.SpinEdit3->SetText(QStringLiteral("x"));  // not a whole number: reads as 0
  f.Button5->click();
  EXPECT_TRUE(f.CyclicOn);
  EXPECT_TRUE(f.Timer1->Enabled());
  EXPECT_EQ(f.Timer1->Interval(), 0U);
  EXPECT_EQ(w.errors.shown.size(), 1U);
}

}  // namespace
}  // namespace console
