// Meaning beside the hex, through the real window on the simulated line (on
// virtual time): every row's decode in its tooltip, the Values window with
// the values as the engine model sets them (780 rpm at idle, the coolant
// warming from 20 C), a row expanding into its frame's fields, the plot, the
// CSV value log, and the line trace's notes and CSV export.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QHelpEvent>
#include <QLabel>
#include <QLineSeries>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolTip>
#include <QTreeView>
#include <QValueAxis>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#ifdef __linux__
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "console/trace_window.h"
#include "console/values_window.h"
#include "tests/support/temp_dir.h"
#include "trace/trace_file.h"
#include "wakeup_sim_window.h"

namespace console {
namespace {

using testing::SimWindow;
using namespace std::chrono_literals;

std::string Tip(ListBox* list, int row) { return list->ToolTipAt(list->RowRect(row).center()).toStdString(); }

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// "OpenPort" and "FastInit+Init", then the line quiet.
void Wake(SimWindow& w) {
  TForm1& f = w.form();
  f.Button1->click();  // OpenPort: row 0 selected
  f.Button8->click();
  ASSERT_TRUE(w.RunUntil([&] { return f.ListBox2->Row(0).contains(QStringLiteral("C1 EF 8F")); }, 5s));
  w.RunFor(300ms);
}

// Polls rows 0C and 05 with "SendC" for `how_long` of virtual time, waking
// the ECU first when it sleeps.
void Poll(SimWindow& w, std::chrono::milliseconds how_long) {
  TForm1& f = w.form();
  if (!f.Session().IsOpen()) Wake(w);
  f.ListBox1->SetRows({QStringLiteral("68 6A F1 01 0C"), QStringLiteral("68 6A F1 01 05")});
  f.ListBox1->SetItemIndex(1);  // the first tick moves on to row 0
  f.Button5->click();           // SendC
  w.RunFor(how_long);
  f.Button5->click();
  w.RunFor(200ms);
}

// The decoder's cases, as rows of the lists: the reply row's tooltip decodes
// it against the request in the same row.
TEST(RowToolTips, EachRowDecodedAgainstItsRequest) {
  SimWindow w("default", SimWindow::Time::kVirtual);
  TForm1& f = w.form();
  struct Case {
    const char* request;  // as a request row holds it (no checksum: ChS adds it)
    const char* reply;    // as the reply row shows it
    std::vector<const char*> parts;
  };
  const Case cases[] = {
      {"68 6A F1 01 0C", " 48 6B 10 41 0C 0C 30 4C ", {"mode 01 reply from 10", "engine speed: 780 rpm"}},
      {"68 6A F1 01 05", " 48 6B 10 41 05 3C E7 ", {"engine coolant temperature: 20 °C"}},
      {"68 6A F1 03", " 48 6B 10 43 03 01 04 20 00 00 FA ", {"P0301", "P0420"}},
      {"68 6A F1 04", " 48 6B 10 7F 04 22 90 ", {"negative reply", "conditionsNotCorrect"}},
      {"C2 33 F1 01 0D", " 83 F1 11 41 0D 2A 00 ", {"checksum: 00, bad"}},
      {"81 11 F1 81", " 83 F1 11 C1 EF 8F C4 ", {"startCommunication reply", "EF 8F"}},
      {"68 6A F1 01 0D", " 48 6B 10 41 0C 0C 30 4C ", {"engine speed: 780 rpm", "warning"}},  // another PID
  };
  QStringList requests;
  for (const Case& c : cases) requests << QString::fromLatin1(c.request);
  f.ListBox1->SetRows(requests);
  for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
    const Case& c = cases[i];
    if (i < f.ListBox2->Count())
      f.ListBox2->SetRow(i, QString::fromUtf8(c.reply));
    else
      f.ListBox2->AppendRow(QString::fromUtf8(c.reply));
    const std::string tip = Tip(f.ListBox2, i);
    for (const char* part : c.parts) EXPECT_TRUE(Has(tip, part)) << c.reply << "\n" << tip;
    // The rows themselves stay as they are.
    EXPECT_EQ(f.ListBox2->Row(i).toStdString(), c.reply);
  }
  // A request row's tip is the request as a send puts it on the line.
  const std::string request_tip = Tip(f.ListBox1, 0);
  EXPECT_TRUE(Has(request_tip, "68 6A F1 01 0C D0 (with the checksum ChS appends)")) << request_tip;
  EXPECT_TRUE(Has(request_tip, "mode 01 request: engine speed (PID 0C)")) << request_tip;
  f.CheckBox1->setChecked(false);
  EXPECT_TRUE(Has(Tip(f.ListBox1, 0), "checksum: 0C, bad")) << Tip(f.ListBox1, 0);
  // A row that is no hex has no decode; its tip says where the conversion
  // stops.
  f.ListBox1->SetRow(0, QStringLiteral("not hex"));
  EXPECT_EQ(Tip(f.ListBox1, 0), "Not sent whole: the conversion stops at \"no\" (character 1); no bytes are sent");
}

TEST(RowToolTips, TheLogsRowsOnTheLineWithTheEchoSaidToBeOne) {
  SimWindow w("default", SimWindow::Time::kVirtual);
  TForm1& f = w.form();
  Wake(w);
  f.ListBox1->SetItemIndex(6);  // 68 6A F1 01 0C
  f.Button10->click();
  ASSERT_TRUE(w.RunUntil([&] { return f.ListBox2->Row(6).contains(QStringLiteral("48 6B 10 41 0C")); }, 5s));
  w.RunFor(100ms);
  EXPECT_TRUE(Has(Tip(f.ListBox2, 6), "engine speed: 780 rpm")) << Tip(f.ListBox2, 6);
  // Hover each log row: the echo's and the reply's lines.
  std::string all;
  const int lines = f.Memo1->document()->blockCount();
  for (int line = 0; line < lines; ++line)
    all += f.Memo1->ToolTipAt(f.Memo1->PointOfLine(line)).toStdString() + "\n---\n";
  EXPECT_TRUE(Has(all, "(the echo of the tester's request)")) << all;
  EXPECT_TRUE(Has(all, "engine speed: 780 rpm")) << all;
  // Hovering through Qt's own tooltip event shows the same.
  f.show();
  const QPoint at = f.Memo1->PointOfLine(lines - 1);
  QHelpEvent help(QEvent::ToolTip, at, f.Memo1->viewport()->mapToGlobal(at));
  QCoreApplication::sendEvent(f.Memo1->viewport(), &help);
  EXPECT_TRUE(QToolTip::text().contains(QStringLiteral("engine speed: 780 rpm"))) << QToolTip::text().toStdString();
  QToolTip::hideText();
}

TEST(ValuesWindow, OpensFromTheContextMenuAndWithCtrlEWhereverTheFocusIs) {
  SimWindow w("default", SimWindow::Time::kVirtual);
  TForm1& f = w.form();
  f.show();
  QMenu* menu = f.Memo1->ContextMenu();
  QAction* action = menu->findChild<QAction*>(QStringLiteral("ValuesAction"));
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(action->text(), QStringLiteral("Values..."));
  EXPECT_EQ(action->shortcut(), QKeySequence(QStringLiteral("Ctrl+E")));
  delete menu;
  ASSERT_EQ(f.Values(), nullptr);  // nothing decoded until then
  for (QWidget* focus : std::initializer_list<QWidget*>{f.Edit1, f.ListBox1, f.Memo1, f.InitDiagS}) {
    focus->setFocus();
    QTest::keyClick(focus, Qt::Key_E, Qt::ControlModifier);
    ASSERT_NE(f.Values(), nullptr) << focus->objectName().toStdString();
    EXPECT_TRUE(f.Values()->isVisible()) << focus->objectName().toStdString();
    f.Values()->hide();
  }
  // The main window's controls kept their text: the key went to the shortcut.
  EXPECT_EQ(f.Edit1->text(), QString());
}

TEST(ValuesWindow, ShowsTheEngineModelsValuesAsTheyCome) {
  SimWindow w("default", SimWindow::Time::kVirtual);
  TForm1& f = w.form();
  f.ShowValues();
  ValuesWindow& v = *f.Values();
  Poll(w, 3s);
  v.Refresh();
  ValuesModel& m = *v.Model();
  const int rpm = m.RowOf({0, 0x10, 0x01, 0x0C, "engine speed"});
  const int coolant = m.RowOf({1, 0x10, 0x01, 0x05, "engine coolant temperature"});
  ASSERT_GE(rpm, 0);
  ASSERT_GE(coolant, 0);
  EXPECT_EQ(m.data(m.index(rpm, ValuesModel::kValue)).toString(), QStringLiteral("780"));
  EXPECT_EQ(m.data(m.index(rpm, ValuesModel::kUnit)).toString(), QStringLiteral("rpm"));
  EXPECT_EQ(m.data(m.index(rpm, ValuesModel::kRaw)).toString(), QStringLiteral("0C 30"));
  EXPECT_EQ(m.data(m.index(rpm, ValuesModel::kRow)).toInt(), 0);
  // The coolant starts at 20 C and warms by a degree in 2.6 s.
  const values::Series* coolant_series = v.Store().Find({1, 0x10, 0x01, 0x05, "engine coolant temperature"});
  ASSERT_NE(coolant_series, nullptr);
  EXPECT_EQ(coolant_series->Points().front().value, 20);
  EXPECT_EQ(m.data(m.index(coolant, ValuesModel::kValue)).toString(), QStringLiteral("21"));
  EXPECT_EQ(m.data(m.index(coolant, ValuesModel::kUnit)).toString(), QStringLiteral("°C"));
  // Over a minute later the coolant has warmed (70 C in 3 minutes), the
  // engine still idles at the start of each cycle.
  f.Button5->click();
  w.RunFor(62s);
  f.Button5->click();
  w.RunFor(200ms);
  v.Refresh();
  EXPECT_GE(m.Latest(coolant).number.value_or(0), 43.0);
  EXPECT_LE(m.Latest(coolant).number.value_or(0), 46.0);
  EXPECT_GT(m.Latest(coolant).since_open_us, 60'000'000);
  // Every reply came into the plot's series: one a poll of each row.
  const values::Series* rpm_series = v.Store().Find({0, 0x10, 0x01, 0x0C, "engine speed"});
  ASSERT_NE(rpm_series, nullptr);
  EXPECT_GT(rpm_series->Added(), 200u);
  // The age is counted on the line's clock.
  EXPECT_TRUE(m.data(m.index(rpm, ValuesModel::kAge)).toString().endsWith(QStringLiteral(" s")));
}

TEST(ValuesWindow, ARowExpandsIntoItsFramesFieldsAndASelectionHighlightsTheirBytes) {
  SimWindow w("default", SimWindow::Time::kVirtual);
  TForm1& f = w.form();
  f.ShowValues();
  ValuesWindow& v = *f.Values();
  Poll(w, 1s);
  v.Refresh();
  ValuesModel& m = *v.Model();
  const int rpm = m.RowOf({0, 0x10, 0x01, 0x0C, "engine speed"});
  ASSERT_GE(rpm, 0);
  const QModelIndex parent = m.index(rpm, 0);
  const int fields = m.rowCount(parent);
  ASSERT_GE(fields, 5);
  std::vector<std::string> names;
  int checksum = -1;
  for (int i = 0; i < fields; ++i) {
    names.push_back(m.data(m.index(i, ValuesModel::kName, parent)).toString().toStdString());
    if (names.back() == "checksum") checksum = i;
  }
  EXPECT_EQ(names.front(), "header") << ::testing::PrintToString(names);
  ASSERT_GE(checksum, 0) << ::testing::PrintToString(names);
  EXPECT_EQ(m.data(m.index(checksum, ValuesModel::kRaw, parent)).toString(), QStringLiteral("4C"));
  // The value's row lights its two bytes, the checksum field its one.
  v.Table()->setCurrentIndex(m.index(rpm, ValuesModel::kName));
  EXPECT_TRUE(v.FrameBytes()->text().contains(
      QStringLiteral("<b>0C</b></span> <span style=\"background-color:#ffd54f\"><b>30</b>")))
      << v.FrameBytes()->text().toStdString();
  v.Table()->setCurrentIndex(m.index(checksum, ValuesModel::kName, parent));
  EXPECT_TRUE(v.FrameBytes()->text().contains(QStringLiteral("<b>4C</b>"))) << v.FrameBytes()->text().toStdString();
  EXPECT_EQ(v.FrameBytes()->text().count(QStringLiteral("<b>")), 1);
}

TEST(ValuesWindow, PlotsTheCheckedValuesOneAxisPerUnitFollowsZoomsAndSaves) {
  SimWindow w("default", SimWindow::Time::kVirtual);
  TForm1& f = w.form();
  f.ShowValues();
  ValuesWindow& v = *f.Values();
  Poll(w, 5s);
  v.Refresh();
  ValuesModel& m = *v.Model();
  ValuesPlot& plot = *v.Plot();
  const values::ValueKey rpm{0, 0x10, 0x01, 0x0C, "engine speed"};
  const values::ValueKey coolant{1, 0x10, 0x01, 0x05, "engine coolant temperature"};
  // The first value came checked; its points are drawn in the view.
  ASSERT_NE(plot.SeriesOf(rpm), nullptr);
  EXPECT_EQ(plot.SeriesOf(coolant), nullptr);
  EXPECT_GT(plot.SeriesOf(rpm)->count(), 20);
  EXPECT_EQ(plot.SeriesOf(rpm)->at(0).y(), 780);
  EXPECT_EQ(plot.AxisCount(), 1);
  // Checking the coolant: a second axis, for its unit.
  ASSERT_TRUE(m.setData(m.index(m.RowOf(coolant), ValuesModel::kName), Qt::Checked, Qt::CheckStateRole));
  ASSERT_NE(plot.SeriesOf(coolant), nullptr);
  EXPECT_EQ(plot.AxisCount(), 2);
  ASSERT_NE(plot.AxisOf(QStringLiteral("°C")), nullptr);
  EXPECT_LE(plot.AxisOf(QStringLiteral("°C"))->min(), 20);
  v.Normalised()->setChecked(true);
  EXPECT_EQ(plot.AxisCount(), 1);
  for (const QPointF& p : plot.SeriesOf(rpm)->points()) EXPECT_TRUE(p.y() >= 0 && p.y() <= 1) << p.y();
  v.Normalised()->setChecked(false);
  // Following: the view ends at the line's now.
  EXPECT_TRUE(plot.Following());
  EXPECT_EQ(plot.ToUs() - plot.FromUs(), 60'000'000);
  // Zooming stops following (the check box says so); Reset follows again.
  plot.ZoomAround(plot.ToUs() - 1'000'000, 0.5);
  EXPECT_FALSE(plot.Following());
  EXPECT_FALSE(v.Follow()->isChecked());
  EXPECT_EQ(plot.ToUs() - plot.FromUs(), 30'000'000);
  const std::int64_t held = plot.ToUs();
  w.RunFor(1s);
  v.Refresh();
  EXPECT_EQ(plot.ToUs(), held);
  plot.Pan(-5'000'000);
  EXPECT_EQ(plot.ToUs(), held - 5'000'000);
  v.findChild<QPushButton*>(QStringLiteral("ResetPlot"))->click();
  EXPECT_TRUE(plot.Following());
  EXPECT_TRUE(v.Follow()->isChecked());
  // Pause holds the view while the values go on coming.
  v.Pause()->setChecked(true);
  const int drawn = plot.SeriesOf(rpm)->count();
  Poll(w, 2s);
  v.Refresh();
  EXPECT_EQ(plot.SeriesOf(rpm)->count(), drawn);
  v.Pause()->setChecked(false);
  EXPECT_GT(plot.SeriesOf(rpm)->count(), drawn);
  // Saved as a picture.
  kline_test::TempDir dir;
  const std::string png = dir.PathOf("plot.png");
  v.AskSavePath = [&](QWidget*, const QString&) -> std::optional<QString> { return QString::fromStdString(png); };
  v.resize(800, 600);
  v.SavePicture();
  EXPECT_GT(std::filesystem::file_size(png), 1000u);
  EXPECT_EQ(kline_test::TempDir::Read(png).substr(1, 3), "PNG");
}

TEST(ValuesWindow, TheCsvValueLogTakesEveryValueAsItComes) {
  SimWindow w("default", SimWindow::Time::kVirtual);
  TForm1& f = w.form();
  f.ShowValues();
  ValuesWindow& v = *f.Values();
  kline_test::TempDir dir;
  const std::string path = dir.PathOf("values.csv");
  v.AskSavePath = [&](QWidget*, const QString&) -> std::optional<QString> { return QString::fromStdString(path); };
  v.ToggleLog();
  ASSERT_TRUE(f.ValueLogging()) << f.ValueLogStatus().toStdString();
  Poll(w, 1s);
  f.ValueLog().Drain();  // the log's own thread writes each reply as it comes
  // On disk as it came, before the window takes it in.
  const std::string csv = kline_test::TempDir::Read(path);
  EXPECT_EQ(csv.rfind("time_us,wall_time,ecu,service,pid,name,value,unit,raw,note\n", 0), 0u) << csv;
  EXPECT_TRUE(Has(csv, ",10,01,0C,engine speed,780,rpm,0C 30,\n")) << csv;
  EXPECT_TRUE(Has(csv, ",10,01,05,engine coolant temperature,20,°C,3C,\n")) << csv;
  v.Refresh();
  EXPECT_TRUE(v.LogStatus()->text().startsWith(QStringLiteral("logging to "))) << v.LogStatus()->text().toStdString();
  v.ToggleLog();  // stops
  EXPECT_FALSE(f.ValueLogging());
  // A file that cannot be made is told, and nothing is logged.
  v.AskSavePath = [&](QWidget*, const QString&) -> std::optional<QString> {
    return QString::fromStdString(dir.PathOf("no-folder/values.csv"));
  };
  v.ToggleLog();
  EXPECT_FALSE(f.ValueLogging());
  EXPECT_TRUE(v.LogStatus()->text().contains(QStringLiteral("no-folder/values.csv: ")))
      << v.LogStatus()->text().toStdString();
}

#ifdef __linux__
TEST(ValuesWindow, AValueLogWhoseReaderWentAwayIsToldInTheStatusBarAndStops) {
  SimWindow w("default", SimWindow::Time::kVirtual);
  TForm1& f = w.form();
  kline_test::TempDir dir;
  const std::string fifo = dir.PathOf("values.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Nobody reads it yet: refused at once, not waited on.
  EXPECT_EQ(f.StartValueLog(QString::fromStdString(fifo)).toStdString(),
            fifo + ": is a FIFO that no program reads; start its reader first");
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(f.StartValueLog(QString::fromStdString(fifo)).toStdString(), "");
  Poll(w, 500ms);
  f.ValueLog().Drain();
  char taken[4096];
  EXPECT_GT(::read(reader, taken, sizeof taken), 0);
  ::close(reader);
  f.Button5->click();  // SendC: polling goes on, the next rows meet the reader gone
  ASSERT_TRUE(w.RunUntil([&] { return !f.ValueLogging(); }, 5s));
  const QString told = f.StatusBar1->PanelText();
  EXPECT_TRUE(told.endsWith(QStringLiteral("; logging stopped"))) << told.toStdString();
  EXPECT_TRUE(told.contains(QString::fromUtf8(std::strerror(EPIPE)))) << told.toStdString();
  EXPECT_EQ(f.ValueLogStatus(), told);
  f.Button5->click();
  w.RunFor(200ms);
}
#endif

TEST(LineTraceDecode, TheNoteColumnAndTheCsvCarryTheDecode) {
  SimWindow w("default", SimWindow::Time::kVirtual);
  TForm1& f = w.form();
  Poll(w, 500ms);
  f.ShowLineTrace();
  TraceWindow& t = *f.LineTraceWindow();
  t.Refresh();
  TraceTableModel& m = *t.Model();
  std::string notes;
  for (int row = 0; row < m.rowCount(); ++row) notes += m.NoteText(row).toStdString() + "\n";
  EXPECT_TRUE(Has(notes, "| mode 01 request: engine speed (PID 0C)")) << notes;
  EXPECT_TRUE(Has(notes, "| mode 01 reply from 10: engine speed 780 rpm")) << notes;
  EXPECT_TRUE(Has(notes, "| mode 01 reply from 10: engine coolant temperature 20 °C")) << notes;
  kline_test::TempDir dir;
  const std::string path = dir.PathOf("trace.csv");
  t.AskSavePath = [&](QWidget*) -> std::optional<TraceSaveChoice> {
    return TraceSaveChoice{QString::fromStdString(path), TraceSaveFilter::kCsv};
  };
  t.Save();
  const std::string csv = kline_test::TempDir::Read(path);
  EXPECT_TRUE(Has(csv, ",\"mode 01 reply from 10: engine speed 780 rpm\"\n")) << csv.substr(0, 2000);
}

}  // namespace
}  // namespace console
