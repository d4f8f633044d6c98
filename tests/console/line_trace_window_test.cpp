// The line trace through the real window: a wake-up on the simulated line
// recorded and analysed, a recorded session replayed to the same replies in
// the same rows, and the trace window (table, filters, save, a burst).
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QShortcut>
#include <QTest>
#include <QTableView>
#include <filesystem>
#include <fstream>
#include <memory>

#include "console/trace_window.h"
#include "sim/replay_script.h"
#include "tests/support/temp_dir.h"
#include "trace/trace_file.h"
#include "wakeup_sim_window.h"

namespace console {
namespace {

using namespace std::chrono_literals;

using testing::SimWindow;
constexpr int kWaitMs = 10000;
constexpr std::chrono::milliseconds kPatience{10000};  // of virtual time

std::vector<std::string> TraceLines(const trace::LineTraceRecorder& trace) {
  std::vector<std::string> lines;
  for (std::uint64_t i = trace.FirstIndex(); i < trace.TotalRecorded(); ++i) {
    lines.push_back(trace::TraceLine(trace.At(i), trace.TextOf(trace.At(i))));
  }
  return lines;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& part) {
  for (const auto& l : lines) {
    if (l.find(part) != std::string::npos) return true;
  }
  return false;
}

bool AnalysisIn(const trace::LineTraceRecorder& trace) {
  for (std::uint64_t i = trace.FirstIndex(); i < trace.TotalRecorded(); ++i) {
    if (trace.At(i).kind == trace::TraceKind::kAnalysis) return true;
  }
  return false;
}

TEST(LineTraceWindow, FastInitIsRecordedWithItsStepsEchoAndAnalysis) {
  SimWindow w("kwp2000", SimWindow::Time::kVirtual);
  TForm1& f = w.form();
  f.Button8->click();
  ASSERT_TRUE(w.RunUntil([&] { return AnalysisIn(f.LineTrace()); }, kPatience));
  const auto lines = TraceLines(f.LineTrace());
  EXPECT_TRUE(HasLine(lines, " open rate=10400 ")) << ::testing::PrintToString(lines);
  EXPECT_TRUE(HasLine(lines, " wakeup type=fast"));
  EXPECT_TRUE(HasLine(lines, " step text=fast init phases as measured: low phase "));
  EXPECT_TRUE(HasLine(lines, " break-set"));
  EXPECT_TRUE(HasLine(lines, " break-clear"));
  EXPECT_TRUE(HasLine(lines, " tx end="));
  EXPECT_TRUE(HasLine(lines, "bytes=81 11 F1 81 04"));
  EXPECT_TRUE(HasLine(lines, " rx echo est arrival="));
  EXPECT_TRUE(HasLine(lines, "bytes=83 F1 11 C1 EF 8F C4"));  // the ECU's reply, no echo flag
  for (const auto& l : lines) {
    if (l.find("bytes=83 F1") != std::string::npos) {
      EXPECT_EQ(l.find(" echo "), std::string::npos) << l;
    }
  }
  const std::string analysis = *std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find(" analysis") != std::string::npos;
  });
  // On virtual time the window's sleeps last what they ask: the window's own
  // 23 ms phases, shorter than the standard's windows as set (the
  // operator's choice, so the analysis is not out), and the ECU's P2 of 30 ms
  // less the reader's estimate. The analysis comes 300 ms after the handler
  // returned.
  const std::string expected =
      "386432 analysis text=fast init: TiniL 23.00 ms set shorter than the standard [24..26] tester; TWuP 46.00 ms "
      "set shorter than the standard [49..51] tester (to the start request's first byte); P2 29.99 ms ok";
  EXPECT_EQ(analysis.substr(0, expected.size()), expected);
  // The wake-up opened the port: the open comes first, and the wake-up is
  // timed from it, so its plot spans the pattern and its answer.
  EXPECT_EQ(lines.at(0).substr(0, 7), "0 open ");
  EXPECT_EQ(f.LineTrace().LastWakeupIndex(), 1);
  EXPECT_LT(f.LineTrace().At(1).time_us, 100'000);
  // The trace window shows it, the plot draws the pattern.
  f.ShowLineTrace();
  ASSERT_NE(f.LineTraceWindow(), nullptr);
  EXPECT_EQ(f.LineTraceWindow()->Model()->rowCount(), static_cast<int>(f.LineTrace().Size()));
  EXPECT_GT(f.LineTraceWindow()->Plot()->SpanUs(), 100'000)
      << "a flat line of 1 ms: the wake-up timed from another open";
  f.LineTraceWindow()->Plot()->repaint();
}

// The session the replay tests record: open, fast init, rows 0 to 3 sent.
void RunSession(SimWindow& w, int rows) {
  TForm1& f = w.form();
  f.Button1->click();  // OpenPort
  f.Button8->click();
  ASSERT_TRUE(w.RunUntil([&] { return f.ListBox2->Row(0).contains(QStringLiteral("C1 EF 8F")); }, kPatience));
  for (int row = 0; row < rows; ++row) {
    f.ListBox1->SetItemIndex(row);
    f.Button10->click();
    ASSERT_TRUE(w.RunUntil([&] { return f.ListBox2->Row(row).contains(QStringLiteral("48 6B")); }, kPatience))
        << row << " " << f.ListBox2->Row(row).toStdString();
  }
}

std::vector<QString> ReplyRows(TForm1& f, int rows) {
  std::vector<QString> out;
  for (int row = 0; row < rows; ++row) out.push_back(f.ListBox2->Row(row));
  return out;
}

TEST(LineTraceWindow, ReplayOfARecordedSessionGivesTheSameRepliesInTheSameRows) {
  constexpr int kRows = 4;
  const auto path = (std::filesystem::temp_directory_path() /
                     ("kline-replay-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".ktrace"))
                        .string();
  std::vector<QString> recorded;
  {
    SimWindow w("kwp2000", SimWindow::Time::kVirtual);
    RunSession(w, kRows);
    recorded = ReplyRows(w.form(), kRows);
    const core::Result<void> saved = trace::SaveTrace(w.form().LineTrace(), path, trace::TraceFormat::kText);
    ASSERT_TRUE(saved.ok()) << saved.error().message;
  }
  trace::TraceLoad load = trace::LoadTrace(path);
  std::filesystem::remove(path);
  ASSERT_TRUE(load.ok()) << load.error;
  // One recorded value changed: the replay must give it, which a live ECU
  // could not.
  for (auto& loaded : load.events) {
    trace::TraceEvent& e = loaded.event;
    if (e.kind == trace::TraceKind::kReceive && e.count >= 6 && e.bytes[0] == 0x48 && e.bytes[4] == 0x03) {
      const QString before = QString::fromStdString(core::HexByte(e.bytes[5]));
      e.bytes[5] ^= 0x5A;
      QStringList tokens = recorded[0].split(u' ');
      const auto at = tokens.indexOf(QStringLiteral("03")) + 1;
      ASSERT_EQ(tokens.value(at), before);
      tokens[at] = QString::fromStdString(core::HexByte(e.bytes[5]));
      recorded[0] = tokens.join(u' ');
      break;
    }
  }
  auto script = std::make_shared<const sim::ReplayScript>(sim::ReplayScript::FromTrace(load.events));
  EXPECT_EQ(script->Requests().size(), static_cast<std::size_t>(kRows + 1));  // the start request and each row

  SimWindow replay(script->Profile(script), SimWindow::Time::kVirtual);
  TForm1& f = replay.form();
  f.LineTrace().SetWriteNote([script, line = replay.line](const std::uint8_t* data, std::size_t count) {
    return sim::ReplayWriteNote(*script, *line, data, count);
  });
  RunSession(replay, kRows);
  EXPECT_EQ(ReplyRows(f, kRows), recorded);

  // A request the recorded ECU was never asked: no answer, and the trace says so.
  f.ListBox1->SetItemIndex(kRows + 2);
  f.Button10->click();
  replay.RunFor(std::chrono::milliseconds(300));
  EXPECT_TRUE(f.ListBox2->Row(kRows + 2).trimmed().isEmpty()) << f.ListBox2->Row(kRows + 2).toStdString();
  EXPECT_TRUE(HasLine(TraceLines(f.LineTrace()), " note text=no recorded answer"));
}

// --- The trace window ----------------------------------------------------

class TraceWindowTest : public ::testing::Test {
 protected:
  testing::NoDevices no_devices;
  testing::WindowFixture window{no_devices};
  TForm1& form() { return *window.form; }
  trace::LineTraceRecorder& trace() { return form().LineTrace(); }

  TraceWindow& Open() {
    std::unique_ptr<QMenu> menu(form().Memo1->ContextMenu());
    auto* action = menu->findChild<QAction*>(QStringLiteral("LineTraceAction"));
    EXPECT_NE(action, nullptr);
    EXPECT_EQ(action->text(), QStringLiteral("Line trace..."));
    action->trigger();
    EXPECT_NE(form().LineTraceWindow(), nullptr);
    return *form().LineTraceWindow();
  }

  // A little traffic a second ago: a request sent from a row, its echo and
  // the ECU's reply, an analysis (the window's events at their moments).
  void Traffic() {
    const core::Time open = trace().Clock().Now() - 1s;
    trace().PortOpened("COM2", 10400, open);
    At(trace::TraceKind::kRequest, 100'000);
    const std::uint8_t request[] = {0x68, 0x6A, 0xF1, 0x01, 0x00, 0xC4};
    const core::Time t = open + 100'010us;
    trace().WriteHandedOver(request, sizeof request, t);
    trace().Received(request, sizeof request, t + 7000us);
    const std::uint8_t reply[] = {0x48, 0x6B, 0x10, 0x41, 0x00, 0xBE};
    trace().Received(reply, sizeof reply, t + 45000us);
    At(trace::TraceKind::kAnalysis, 400'000, "fast init: TiniL 30.00 ms out of window",
       trace::trace_flag::kOutOfWindow);
  }
  // A window event at `time_us` after the open.
  void At(trace::TraceKind kind, std::int64_t time_us, std::string_view text = {}, std::uint8_t flags = 0) {
    trace::TraceEvent e;
    e.kind = kind;
    e.time_us = e.end_us = time_us;
    e.flags = flags;
    trace().Append(e, text);
  }

  static QString Cell(TraceWindow& tw, int row, int column) {
    return tw.Model()->data(tw.Model()->index(row, column)).toString();
  }
};

TEST_F(TraceWindowTest, OpensFromTheLogsMenuAndTheShortcutAndShowsTheEvents) {
  TraceWindow& tw = Open();
  EXPECT_TRUE(tw.isVisible());
  tw.hide();
  QShortcut* shortcut = nullptr;
  for (QShortcut* s : form().findChildren<QShortcut*>()) {
    if (s->key() == QKeySequence(QStringLiteral("Ctrl+T"))) shortcut = s;
  }
  ASSERT_NE(shortcut, nullptr);
  emit shortcut->activated();
  EXPECT_TRUE(tw.isVisible());

  Traffic();
  tw.Refresh();
  ASSERT_EQ(tw.Model()->rowCount(), 6);
  EXPECT_EQ(Cell(tw, 1, TraceTableModel::kNote), QStringLiteral("request sent from row 0"));
  EXPECT_EQ(Cell(tw, 2, TraceTableModel::kDirection), QStringLiteral("tester"));
  EXPECT_EQ(Cell(tw, 2, TraceTableModel::kBytes), QStringLiteral("68 6A F1 01 00 C4"));
  EXPECT_EQ(Cell(tw, 3, TraceTableModel::kDirection), QStringLiteral("echo"));
  EXPECT_EQ(Cell(tw, 4, TraceTableModel::kDirection), QStringLiteral("ECU"));
  EXPECT_EQ(Cell(tw, 4, TraceTableModel::kBytes), QStringLiteral("48 6B 10 41 00 BE"));
  EXPECT_EQ(Cell(tw, 5, TraceTableModel::kDirection), QStringLiteral("analysis"));
  // An analysis out of its window stands out.
  EXPECT_TRUE(tw.Model()->data(tw.Model()->index(5, 0), Qt::BackgroundRole).isValid());
  EXPECT_FALSE(tw.Model()->data(tw.Model()->index(4, 0), Qt::BackgroundRole).isValid());
}

TEST_F(TraceWindowTest, FiltersByDirectionAndHidesTheEcho) {
  TraceWindow& tw = Open();
  Traffic();
  tw.Refresh();
  struct Case {
    int direction;
    bool hide_echo;
    std::vector<QString> directions;
  };
  const Case cases[] = {
      {0, true, {"line", "window", "tester", "ECU", "analysis"}},
      {1, false, {"tester", "analysis"}},
      {2, false, {"echo", "ECU", "analysis"}},
      {2, true, {"ECU", "analysis"}},
      {3, false, {"line", "analysis"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.direction);
    tw.DirectionFilter()->setCurrentIndex(c.direction);
    tw.HideEcho()->setChecked(c.hide_echo);
    std::vector<QString> shown;
    for (int row = 0; row < tw.Model()->rowCount(); ++row) shown.push_back(Cell(tw, row, TraceTableModel::kDirection));
    EXPECT_EQ(shown, c.directions);
  }
}

TEST_F(TraceWindowTest, TheSaveFilterDecidesTheFormatAndTheExtension) {
  struct Case {
    const char* typed;
    TraceSaveFilter filter;
    const char* saved_as;
    bool csv;
  };
  const Case cases[] = {
      {"session", TraceSaveFilter::kCsv, "session.csv", true},
      {"session", TraceSaveFilter::kText, "session.ktrace", false},
      {"session.txt", TraceSaveFilter::kCsv, "session.txt", true},  // a name's own extension stays
      {"session.csv", TraceSaveFilter::kAll, "session.csv", true},
      {"session.log", TraceSaveFilter::kAll, "session.log", false},
  };
  TraceWindow& tw = Open();
  Traffic();
  kline_test::TempDir temp{"kline-trace-save"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const QString typed = QString::fromStdString(temp.PathOf(c.typed));
    tw.AskSavePath = [&](QWidget*) -> std::optional<TraceSaveChoice> { return TraceSaveChoice{typed, c.filter}; };
    tw.Save();
    const std::string saved = temp.PathOf(c.saved_as);
    EXPECT_TRUE(tw.Status()->text().contains(QStringLiteral("saved to ") + QString::fromStdString(saved)))
        << tw.Status()->text().toStdString();
    const std::string content = kline_test::TempDir::Read(saved);
    EXPECT_EQ(content.rfind(c.csv ? "time_us,kind," : "kline-trace 1\n", 0), 0u) << content.substr(0, 40);
    if (!c.csv) {
      const trace::TraceLoad load = trace::LoadTrace(saved);
      EXPECT_TRUE(load.ok()) << load.error;
      EXPECT_EQ(load.events.size(), trace().Size());
    }
    std::filesystem::remove(saved);
  }
  tw.AskSavePath = [](QWidget*) -> std::optional<TraceSaveChoice> {
    return TraceSaveChoice{QStringLiteral("/nonexistent-dir/x.ktrace"), TraceSaveFilter::kText};
  };
  tw.Save();
  EXPECT_TRUE(tw.Status()->text().contains(QStringLiteral("cannot be written"))) << tw.Status()->text().toStdString();
}

TEST_F(TraceWindowTest, ShowsASavedTraceAndSaysWhereADamagedOneBreaks) {
  TraceWindow& tw = Open();
  Traffic();
  const auto dir = std::filesystem::temp_directory_path();
  const auto seed = std::to_string(::testing::UnitTest::GetInstance()->random_seed());
  const std::string good = (dir / ("kline-open-" + seed + ".ktrace")).string();
  const std::string bad = (dir / ("kline-open-bad-" + seed + ".ktrace")).string();
  const std::string cut = (dir / ("kline-open-cut-" + seed + ".ktrace")).string();
  const core::Result<void> saved = trace::SaveTrace(trace(), good, trace::TraceFormat::kText);
  ASSERT_TRUE(saved.ok()) << saved.error().message;
  { std::ofstream(bad) << "68 6A F1 01 00\n"; }
  {
    std::ifstream in(good);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream(cut) << content.substr(0, content.find(" rx est"));  // cut inside the ECU's reply
  }
  std::string next;
  tw.AskOpenPath = [&](QWidget*) -> std::optional<QString> { return QString::fromStdString(next); };

  trace().Note("recorded after the save");  // the live line goes on
  next = good;
  tw.Open();  // read off the window thread
  ASSERT_TRUE(QTest::qWaitFor([&] { return !tw.Loading(); }, kWaitMs));
  EXPECT_EQ(tw.Model()->rowCount(), 6);
  EXPECT_EQ(Cell(tw, 4, TraceTableModel::kBytes), QStringLiteral("48 6B 10 41 00 BE"));
  EXPECT_TRUE(tw.Status()->text().startsWith(QString::fromStdString(good))) << tw.Status()->text().toStdString();

  next = bad;  // not a trace: the error, and the view stays as it was
  tw.Open();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !tw.Loading(); }, kWaitMs));
  EXPECT_TRUE(tw.Status()->text().contains(QString::fromStdString(bad + ":1: not a line trace")))
      << tw.Status()->text().toStdString();
  EXPECT_EQ(tw.Model()->rowCount(), 6);

  next = cut;  // what was read, and where it broke
  tw.Open();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !tw.Loading(); }, kWaitMs));
  EXPECT_EQ(tw.Model()->rowCount(), 4);
  EXPECT_TRUE(tw.Status()->text().contains(QStringLiteral(":7: truncated"))) << tw.Status()->text().toStdString();

  tw.ShowLive();
  EXPECT_EQ(tw.Model()->rowCount(), 7);
  for (const auto& path : {good, bad, cut}) std::filesystem::remove(path);
}

TEST_F(TraceWindowTest, KeepsUpWithAOneByteChunkBurstInOneBatch) {
  TraceWindow& tw = Open();
  trace().PortOpened("COM2", 10400, trace().Clock().Now());
  const core::Time t = trace().Clock().Now();
  // A second of the line's worst case: a one-byte chunk every 0.96 ms.
  for (int i = 0; i < 1040; ++i) {
    const std::uint8_t b = static_cast<std::uint8_t>(i);
    trace().Received(&b, 1, t + i * 962us);
  }
  EXPECT_EQ(tw.Model()->rowCount(), 0);  // nothing is drawn per chunk
  tw.Refresh();
  EXPECT_EQ(tw.Model()->rowCount(), 1041);
  EXPECT_EQ(Cell(tw, 1040, TraceTableModel::kBytes), QStringLiteral("0F"));
  // The live window takes them in on its own timer.
  for (int i = 0; i < 10; ++i) {
    const std::uint8_t b = 0xAA;
    trace().Received(&b, 1, t + 2s + i * 962us);
  }
  EXPECT_TRUE(QTest::qWaitFor([&] { return tw.Model()->rowCount() == 1051; }, kWaitMs));
  tw.Plot()->repaint();  // draws without a wake-up in the trace
}

}  // namespace
}  // namespace console
