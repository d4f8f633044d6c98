// "5Baud" and "FastInit+Init" through the real window against the simulated
// ECUs, on virtual time: the window's own sleeps shape the line at the real
// bit time of 200 ms, exactly, and the waits' poll counts come out the same
// every time.
#include <gtest/gtest.h>

#include <QEvent>
#include <QTest>
#include <QTimer>
#include <functional>
#include <map>

#include "core/pattern_clock.h"
#include "wakeup_sim_window.h"

namespace console {
namespace {

using testing::SimWindow;

constexpr auto kVirtual = SimWindow::Time::kVirtual;

// Looks at the window when a wake-up pattern begins (its first request for
// the fine timer) and lets every sleep pass at once.
class PatternStartWatch final : public core::PlatformServices {
 public:
  void Sleep(std::uint32_t) override {}
  void SleepEx(std::uint32_t) override {}
  void TimeBeginPeriod(std::uint32_t) override {
    if (at_pattern_start) std::exchange(at_pattern_start, nullptr)();
  }
  void TimeEndPeriod(std::uint32_t) override {}
  std::function<void()> at_pattern_start;
};

// Counts the paint events of widgets, and those of disabled ones apart.
class PaintCounter final : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      ++painted[watched];
      if (auto* w = qobject_cast<QWidget*>(watched); w != nullptr && !w->isEnabled()) ++painted_disabled[watched];
    }
    return false;
  }
  std::map<QObject*, int> painted;
  std::map<QObject*, int> painted_disabled;
};

// "5Baud" blocks the window thread for its whole pattern: the disabled button
// and the first log line are on the screen before it starts, painted without
// handling any input.
TEST(WakeupWindow, FiveBaudShowsTheDisabledButtonAndFirstLineBeforeThePattern) {
  sim::SimDeviceProvider devices{std::make_shared<sim::SimulatedLine>()};
  PatternStartWatch platform;
  testing::WindowFixture w(devices, &platform);
  TForm1& f = *w.form;
  PaintCounter paints;
  f.Button9->installEventFilter(&paints);
  f.Memo1->viewport()->installEventFilter(&paints);
  QApplication::processEvents();
  paints.painted.clear();

  bool button_shown_disabled = false;
  bool line_shown = false;
  QStringList log_at_start;
  platform.at_pattern_start = [&] {
    button_shown_disabled = paints.painted_disabled[f.Button9] > 0;
    line_shown = paints.painted[f.Memo1->viewport()] > 0;
    log_at_start = f.Memo1->Lines();
  };
  f.Button9->click();
  EXPECT_TRUE(button_shown_disabled);
  EXPECT_TRUE(line_shown);
  ASSERT_FALSE(log_at_start.isEmpty());
  EXPECT_EQ(log_at_start.back(), QStringLiteral("05baud send Addr Init"));
  EXPECT_TRUE(f.Button9->isEnabled());
}

// At the ECU's own bit time of 200 ms: the whole handshake, the key bytes
// shown, the inverted KW2, the inverted address and the session request on
// the line, and the button usable again.
TEST(WakeupWindow, FiveBaudSuccessAtTheDefaultBitTime) {
  SimWindow w("iso9141", kVirtual);
  TForm1& f = w.form();
  bool enabled_while_waiting = true;
  QTimer::singleShot(0, &f, [&] { enabled_while_waiting = f.Button9->isEnabled(); });

  f.Button9->click();

  EXPECT_TRUE(w.window.errors.shown.empty());
  EXPECT_FALSE(enabled_while_waiting);
  EXPECT_TRUE(f.Button9->isEnabled());
  // The waits count polls of "Sleep 1" outside the fine resolution, each
  // ending on a 15.625 ms tick: 20 of them span the 200 ms stop bit, W1 and the
  // sync and key bytes; 4 the inverted KW2, W4 and the inverted address.
  EXPECT_EQ(w.OwnLogLines(), (std::vector<std::string>{
                                 "05baud send Addr Init",
                                 "20 msec, init... send KW2 xor $FF",
                                 "4 msec, Reverse init... send Addr_Init xor $FF",
                                 "0 msec, Init Is Ok",
                                 "()",
                                 " Send Open Diag Session...",
                             }));
  EXPECT_EQ(f.KW1->text(), QStringLiteral("08"));
  EXPECT_EQ(f.KW2->text(), QStringLiteral("08"));
  EXPECT_TRUE(w.RunUntil([&] { return w.TesterBytes() == "F7 CC 68 6A F1 10 00 D3"; })) << w.TesterBytes();
}

// Nothing answers: only the start line and the parenthesised buffer, which
// holds exactly what arrived after the pattern (the interface's echoes of
// the pulses); nothing is sent. The key bytes show that they are pending
// until the verdict says what was missing, then that there are none.
TEST(WakeupWindow, FiveBaudSilentEcu) {
  SimWindow w("iso9141", kVirtual);
  TForm1& f = w.form();
  w.line->SetSilent(true);

  f.Button9->click();

  const std::string received = w.HexLinesAfter("05baud send Addr Init");
  EXPECT_EQ(w.OwnLogLines(), (std::vector<std::string>{"05baud send Addr Init", "(" + received + ")"}));
  EXPECT_EQ(f.KW1->text(), QStringLiteral(".."));
  EXPECT_EQ(f.KW2->text(), QStringLiteral(".."));
  w.RunFor(std::chrono::milliseconds(400));
  EXPECT_EQ(f.KW1->text(), QStringLiteral("--"));
  EXPECT_EQ(f.KW2->text(), QStringLiteral("--"));
  EXPECT_EQ(f.StatusBar1->PanelText(),
            QStringLiteral("5-baud: no sync byte within W1 (300 ms) after the address: the ECU did not answer 33 "
                           "(Ctrl+T: the line trace's analysis)"));
  EXPECT_EQ(w.TesterBytes(), "");
  EXPECT_TRUE(f.Button9->isEnabled());
  EXPECT_TRUE(w.window.errors.shown.empty());
}

// A wrong sync byte that happens to be the inverted address (CC for 33): the
// first wait never sees 55, the third finds CC among the bytes received, and
// the session request goes out without any inverted byte before it.
TEST(WakeupWindow, FiveBaudOnlyTheThirdWaitSucceeds) {
  SimWindow w("iso9141", kVirtual);
  TForm1& f = w.form();
  w.line->SetSyncByte(0xCC);

  f.Button9->click();

  const std::string received = w.HexLinesAfter("05baud send Addr Init");
  EXPECT_NE(received.find("CC 08 08 "), std::string::npos) << received;
  EXPECT_EQ(w.OwnLogLines(), (std::vector<std::string>{"05baud send Addr Init", "0 msec, Init Is Ok",
                                                       "(" + received + ")",
                                                       " Send Open Diag Session..."}));
  EXPECT_EQ(f.KW1->text(), QStringLiteral(".."));
  EXPECT_TRUE(w.RunUntil([&] { return w.TesterBytes() == "68 6A F1 10 00 D3"; })) << w.TesterBytes();
  // The verdict names the wrong sync byte; no key bytes were taken.
  EXPECT_TRUE(w.RunUntil([&] {
    return f.StatusBar1->PanelText().startsWith(QStringLiteral("5-baud: the sync byte was CC"));
  })) << f.StatusBar1->PanelText().toStdString();
  EXPECT_EQ(f.KW1->text(), QStringLiteral("--"));
}

// The KWP2000 ECU answers the default start request; with a request row
// selected the answer also shows in that row's reply cell.
TEST(WakeupWindow, FastInitAnsweredByTheKwp2000Ecu) {
  SimWindow w("kwp2000", kVirtual);
  TForm1& f = w.form();
  f.ListBox1->SetItemIndex(0);

  f.Button8->click();

  EXPECT_TRUE(w.window.errors.shown.empty());
  const std::string positive = "83 F1 11 C1 EF 8F C4 ";
  EXPECT_TRUE(w.RunUntil([&] {
    const auto lines = w.LogLines();
    return std::find(lines.begin(), lines.end(), positive) != lines.end();
  }))
      << ::testing::PrintToString(w.LogLines());
  ASSERT_GE(f.ListBox2->Count(), 1);
  EXPECT_NE(ToBytes(f.ListBox2->Row(0)).find(positive), std::string::npos) << ToBytes(f.ListBox2->Row(0));
  // The request went out as typed, with no checksum of its own added.
  EXPECT_EQ(w.TesterBytes(), "81 11 F1 81 04");
  EXPECT_TRUE(w.OwnLogLines().empty());
}

// A negative time, or one above the longest phase a pattern may take, ends
// the click with "Range check error", the line idle again and the button
// usable; nothing is written. The tooltip names the limit.
TEST(WakeupWindow, OutOfRangeTimeLeavesTheLineIdle) {
  struct Case {
    const char* name;
    const char* button;
    const char* spin_edit;
    const char* value;
  };
  const Case cases[] = {
      {"fast init low time -1", "Button8", "SpinEdit1", "-1"},
      {"fast init high time -1", "Button8", "SpinEdit2", "-1"},
      {"5-baud bit time -1", "Button9", "SpinEdit4", "-1"},
      {"fast init low time 2147483647", "Button8", "SpinEdit1", "2147483647"},
      {"fast init high time 10001", "Button8", "SpinEdit2", "10001"},
      {"5-baud bit time 2147483647", "Button9", "SpinEdit4", "2147483647"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimWindow w("kwp2000", kVirtual);
    TForm1& f = w.form();
    auto* spin = qobject_cast<SpinEdit*>(f.Control(QString::fromLatin1(c.spin_edit)));
    auto* button = qobject_cast<QPushButton*>(f.Control(QString::fromLatin1(c.button)));
    ASSERT_NE(spin, nullptr);
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(spin->toolTip().contains(QStringLiteral("10000"))) << spin->toolTip().toStdString();
    spin->SetText(QString::fromLatin1(c.value));

    button->click();

    ASSERT_EQ(w.window.errors.shown.size(), 1U);
    EXPECT_EQ(w.window.errors.shown[0].text, QStringLiteral("Range check error."));
    EXPECT_TRUE(button->isEnabled());
    const auto trace = w.line->Trace();
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.back().kind, sim::TraceEntry::Kind::kLineHigh);
    EXPECT_EQ(w.TesterBytes(), "");
  }
}

// The fast initialisation's pattern alone, on the open port: the break for
// the low time, then the line high, and no request; a time out of range
// raises the range error with the line high again.
TEST(WakeupWindow, FastInitWakeupMakesThePatternAndWritesNothing) {
  struct Case {
    const char* name;
    const char* low_ms;
    const char* error;  // nullptr: none
  };
  const Case cases[] = {
      {"low time 40", "40", nullptr},
      {"low time -1", "-1", "Range check error."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimWindow w("kwp2000");
    TForm1& f = w.form();
    f.Button1->click();
    ASSERT_TRUE(f.Comm321.Enabled());
    f.SpinEdit1->SetText(QString::fromLatin1(c.low_ms));

    f.CallHandler([&] { f.FastInitWakeup(); });

    if (c.error == nullptr) {
      EXPECT_TRUE(w.window.errors.shown.empty());
    } else {
      ASSERT_EQ(w.window.errors.shown.size(), 1U);
      EXPECT_EQ(w.window.errors.shown[0].text, QString::fromLatin1(c.error));
    }
    std::vector<sim::TraceEntry::Kind> edges;
    sim::Time low_since{};
    double low_ms = 0;
    for (const auto& e : w.line->Trace()) {
      if (e.kind == sim::TraceEntry::Kind::kLineLow) low_since = e.time;
      if (e.kind == sim::TraceEntry::Kind::kLineHigh) low_ms = sim::ToMs(e.time - low_since);
      if (e.kind != sim::TraceEntry::Kind::kByte) edges.push_back(e.kind);
    }
    const std::vector<sim::TraceEntry::Kind> pattern{sim::TraceEntry::Kind::kLineLow,
                                                     sim::TraceEntry::Kind::kLineHigh};
    EXPECT_EQ(edges, pattern);
    if (c.error == nullptr) {
      // The edges keep their deadlines from the pattern's start: a phase is
      // short by at most the catch-up cap (a slow break call before it).
      EXPECT_GE(low_ms, 40.0 - core::Ms(core::kCatchUpCap));
    }
    EXPECT_EQ(w.TesterBytes(), "");
    EXPECT_TRUE(f.Button8->isEnabled());
  }
}

}  // namespace
}  // namespace console
