// What a wake-up came to, as the main window says it, on virtual time: the
// status bar's verdict after every wake-up (the ECU answered, or what was
// missing), the key-byte boxes pending while it runs, and a wake-up that the
// machine stalled made again after W5.
#include <gtest/gtest.h>

#include <QTest>
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "sim/ecu_profile.h"
#include "sim/line_trace.h"
#include "tests/support/virtual_clock.h"
#include "tests/support/virtual_platform.h"
#include "virtual_window_time.h"
#include "wakeup_sim_window.h"
#include "window_fixture.h"

namespace console {
namespace {

using namespace std::chrono_literals;
using testing::SimWindow;

constexpr auto kVirtual = SimWindow::Time::kVirtual;
const QString kShortcut = QStringLiteral(" (Ctrl+T: the line trace's analysis)");

std::string Status(TForm1& f) { return f.StatusBar1->PanelText().toStdString(); }

// Every verdict, as the status bar gives it once the answer has had its
// time (the analysis 300 ms after the wake-up), and the key bytes it shows.
TEST(WakeupVerdict, TheStatusBarSaysWhatEachWakeUpCameTo) {
  struct Case {
    const char* name;
    const char* profile;
    const char* button;
    std::function<void(SimWindow&)> arrange;
    QString verdict;
    QString kw1, kw2;
  };
  const Case cases[] = {
      {"fast init answered", "kwp2000", "Button8", nullptr,
       QStringLiteral("fast init: the ECU answered 83 F1 11 C1 EF 8F C4 (key bytes EF 8F)"), "EF", "8F"},
      {"fast init on a silent line", "kwp2000", "Button8", [](SimWindow& w) { w.line->SetSilent(true); },
       QStringLiteral("fast init: no reply to the start request within P2 max (50 ms)"), "--", "--"},
      {"fast init without a start request", "kwp2000", "Button8",
       [](SimWindow& w) { w.form().InitDiagS->setText(QStringLiteral("8")); },
       QStringLiteral("fast init: no start request went out (InitDiagS converts to nothing), so nothing answered"),
       "--", "--"},
      {"5-baud answered", "iso9141", "Button9", nullptr,
       QStringLiteral("5-baud: the ECU answered: key bytes 08 08, then 48 6B 10 50 00 13 to the session request"), "08",
       "08"},
      {"5-baud to an address nobody answers", "iso9141", "Button9",
       [](SimWindow& w) { w.form().AddrINIT->setText(QStringLiteral("34")); },
       QStringLiteral("5-baud: no sync byte within W1 (300 ms) after the address: the ECU did not answer 34"), "--",
       "--"},
      {"5-baud without the inverted address", "iso9141", "Button9",
       [](SimWindow& w) { w.line->Configure([](sim::EcuProfile& p) {
                            p.inverted_kw2 = {0, 1};
                          }); },
       QStringLiteral("5-baud: key bytes 08 08, but no inverted address came back"), "08", "08"},
      {"5-baud address of two bytes", "iso9141", "Button9",
       [](SimWindow& w) { w.form().AddrINIT->setText(QStringLiteral("33 44")); },
       QStringLiteral("5-baud: the address \"33 44\" is not one byte: nothing was sent"), "--", "--"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimWindow w(c.profile, kVirtual);
    TForm1& f = w.form();
    f.KW1->setText(QStringLiteral("AA"));  // the last session's
    f.KW2->setText(QStringLiteral("BB"));
    if (c.arrange) c.arrange(w);
    auto* button = qobject_cast<QPushButton*>(f.Control(QString::fromLatin1(c.button)));
    ASSERT_NE(button, nullptr);
    button->click();
    // Until the verdict the boxes show that the key bytes are pending.
    if (QString::fromLatin1(c.button) == QStringLiteral("Button8") || c.kw1 == QStringLiteral("--")) {
      EXPECT_EQ(f.KW1->text(), QStringLiteral(".."));
    }
    EXPECT_TRUE(w.RunUntil([&] { return f.StatusBar1->PanelText().endsWith(kShortcut); }, 5s)) << Status(f);
    EXPECT_EQ(Status(f), (c.verdict + kShortcut).toStdString());
    EXPECT_EQ(f.KW1->text(), c.kw1);
    EXPECT_EQ(f.KW2->text(), c.kw2);
    EXPECT_TRUE(w.window.errors.shown.empty());
  }
}

// The verdict is a message: it goes after its time, and the status says what
// the port is doing again.
TEST(WakeupVerdict, TheVerdictGoesAndThePortStateComesBack) {
  SimWindow w("kwp2000", kVirtual);
  TForm1& f = w.form();
  f.Button8->click();
  ASSERT_TRUE(w.RunUntil([&] { return f.StatusBar1->PanelText().endsWith(kShortcut); }, 5s)) << Status(f);
  w.RunFor(21s);
  EXPECT_EQ(Status(f),
            "Port open: \\\\.\\COM2 = simulated ECU (kwp2000), 10400 baud; the ECU is asleep: nothing on the line "
            "for longer than P3 max (5 s); wake it again");
}

// A platform that stalls the window thread in the first `stalls` low phases
// of a fast init: the phase lasts `stall` longer than it was set, as when
// the host holds the virtual CPU back.
class StallingPlatform final : public core::PlatformServices {
 public:
  StallingPlatform(kline_test::VirtualPlatform& inner, int stalls, std::chrono::milliseconds stall)
      : inner_(inner), stalls_(stalls), stall_(stall) {}
  void Sleep(std::uint32_t ms) override { inner_.Sleep(ms); }
  void SleepEx(std::uint32_t ms) override {
    inner_.SleepEx(ms);
    // The low phase: the first sleep at the fine resolution after the break.
    if (inner_.resolution_depth() > 0 && ++phase_ % 2 == 1 && stalls_ > 0) {
      --stalls_;
      inner_.clock().SleepFor(stall_);
    }
  }
  void TimeBeginPeriod(std::uint32_t ms) override {
    phase_ = 0;
    inner_.TimeBeginPeriod(ms);
  }
  void TimeEndPeriod(std::uint32_t ms) override { inner_.TimeEndPeriod(ms); }
  [[nodiscard]] core::Time Now() const override { return inner_.Now(); }
  void SleepUntil(core::Time deadline) override { inner_.SleepUntil(deadline); }

 private:
  kline_test::VirtualPlatform& inner_;
  int stalls_;
  std::chrono::milliseconds stall_;
  int phase_ = 0;
};

// The window on a simulated line whose fast inits the platform stalls.
struct StalledWindow {
  StalledWindow(const std::string& profile, int stalls, std::chrono::milliseconds stall)
      : stalling(os, stalls, stall),
        line(std::make_shared<sim::SimulatedLine>(*sim::FindProfile(profile), clock)),
        devices(line),
        window(devices, &stalling, time.Wakers()) {}
  TForm1& form() { return *window.form; }
  bool RunUntil(const std::function<bool()>& done) { return time.RunUntil(done, 20s); }
  [[nodiscard]] std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    for (const QString& l : window.form->Memo1->Lines()) lines.push_back(ToBytes(l));
    return lines;
  }
  [[nodiscard]] long Count(const std::string& part) const {
    const auto lines = LogLines();
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.find(part) != std::string::npos; });
  }
  [[nodiscard]] std::vector<sim::Time> Falls() const {
    std::vector<sim::Time> falls;
    for (const sim::TraceEntry& e : line->Trace()) {
      if (e.kind == sim::TraceEntry::Kind::kLineLow) falls.push_back(e.time);
    }
    return falls;
  }

  kline_test::VirtualClock clock;
  kline_test::VirtualPlatform os{clock};
  StallingPlatform stalling;
  testing::VirtualWindowTime time{clock};
  std::shared_ptr<sim::SimulatedLine> line;
  sim::SimDeviceProvider devices;
  testing::WindowFixture window;
};

// The strict ECU holds TiniL to 25 +- 1 ms: a low phase the machine
// stretched to 30 ms goes unanswered. The window waits W5 and makes the
// wake-up again, says so in the log and the status bar, and the second one
// is answered.
TEST(WakeupRetry, AStalledFastInitIsMadeAgainAfterW5) {
  StalledWindow w("kwp2000-strict", /*stalls=*/1, 5ms);
  TForm1& f = w.form();
  f.SpinEdit1->SetValue(25);
  f.SpinEdit2->SetValue(25);
  f.Button8->click();
  ASSERT_TRUE(w.RunUntil([&] { return f.StatusBar1->PanelText().endsWith(kShortcut); })) << Status(f);
  EXPECT_EQ(f.StatusBar1->PanelText(), QStringLiteral("fast init (attempt 2, the one before stalled): the ECU "
                                                      "answered 83 F1 11 C1 EF 8F C4 (key bytes EF 8F)") +
                                           kShortcut);
  EXPECT_EQ(w.Count("fast init: low phase 30.0 ms, set 25, more than the standard allows: the machine stalled the "
                    "pattern; again after W5 (300 ms), attempt 2 of 3"),
            1);
  const std::vector<sim::Time> falls = w.Falls();
  ASSERT_EQ(falls.size(), 2U);
  // W5 after the first pattern's end, then the second pattern's own 20 ms.
  EXPECT_GE(falls[1] - falls[0], 30ms + 25ms + 300ms + 20ms);
  EXPECT_EQ(f.KW1->text(), QStringLiteral("EF"));
  EXPECT_TRUE(w.window.errors.shown.empty());
}

// At most two more attempts; the verdict then says what was missing.
TEST(WakeupRetry, AtMostTwiceMore) {
  StalledWindow w("kwp2000-strict", /*stalls=*/10, 5ms);
  TForm1& f = w.form();
  f.SpinEdit1->SetValue(25);
  f.SpinEdit2->SetValue(25);
  f.Button8->click();
  ASSERT_TRUE(w.RunUntil([&] { return f.StatusBar1->PanelText().endsWith(kShortcut); })) << Status(f);
  EXPECT_EQ(f.StatusBar1->PanelText(),
            QStringLiteral("fast init (attempt 3, the one before stalled): no reply to the start request within P2 "
                           "max (50 ms)") +
                kShortcut);
  EXPECT_EQ(w.Falls().size(), 3U);
  EXPECT_EQ(w.Count("the machine stalled the pattern; again after W5"), 2);
  EXPECT_EQ(f.KW1->text(), QStringLiteral("--"));
}

// A set time the standard does not allow is the operator's choice, not a
// stall: 23 ms made as 23 ms is not made again, and the analysis words it
// as set shorter than the standard. A stalled pattern that the lenient ECU
// answers all the same is kept.
TEST(WakeupRetry, NoRetryForASettingNorForAnAnsweredStall) {
  {
    StalledWindow w("kwp2000", /*stalls=*/0, 0ms);
    TForm1& f = w.form();
    f.Button8->click();  // 23 ms and 23 ms
    ASSERT_TRUE(w.RunUntil([&] { return f.StatusBar1->PanelText().endsWith(kShortcut); })) << Status(f);
    EXPECT_EQ(w.Falls().size(), 1U);
    EXPECT_EQ(w.Count("stalled"), 0);
    const trace::LineTraceRecorder& trace = f.LineTrace();
    std::string analysis;
    for (std::uint64_t i = trace.FirstIndex(); i < trace.TotalRecorded(); ++i) {
      if (trace.At(i).kind == trace::TraceKind::kAnalysis) analysis = std::string(trace.TextOf(trace.At(i)));
    }
    EXPECT_NE(analysis.find("TiniL 23.00 ms set shorter than the standard [24..26]"), std::string::npos) << analysis;
  }
  {
    StalledWindow w("kwp2000", /*stalls=*/1, 3ms);  // 26 ms: the lenient ECU takes 20 to 30
    TForm1& f = w.form();
    f.Button8->click();
    ASSERT_TRUE(w.RunUntil([&] { return f.StatusBar1->PanelText().endsWith(kShortcut); })) << Status(f);
    EXPECT_EQ(w.Falls().size(), 1U);
    EXPECT_EQ(w.Count("fast init: low phase 26.0 ms, set 23, more than the standard allows: the machine stalled the "
                      "pattern, but the ECU answered all the same: no new attempt"),
              1);
    EXPECT_EQ(f.StatusBar1->PanelText(),
              QStringLiteral("fast init: the ECU answered 83 F1 11 C1 EF 8F C4 (key bytes EF 8F)") + kShortcut);
  }
}

}  // namespace
}  // namespace console
