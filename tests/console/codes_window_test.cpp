// The Codes window through the real window on the simulated line, on virtual
// time: opened from the log's menu and Ctrl+D, reading, clearing (after the
// question) and identifying as the ECU is seeded, the wake-up it offers, the
// refusals in the table, and the report saved as text and CSV.
#include "console/codes_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "diag/report.h"
#include "sim/line_trace.h"
#include "tests/support/temp_dir.h"
#include "wakeup_sim_window.h"

namespace console {
namespace {

using testing::SimWindow;
using Names = std::vector<std::string>;
constexpr std::chrono::milliseconds kPatience{60000};  // of virtual time

class CodesWindowTest : public ::testing::Test {
 protected:
  explicit CodesWindowTest(const std::string& profile = "kwp2000") : w(profile, SimWindow::Time::kVirtual) {}

  TForm1& f() { return w.form(); }
  CodesWindow& Open() {
    f().ShowCodes();
    EXPECT_NE(f().Codes(), nullptr);
    return *f().Codes();
  }
  bool FastInit() {
    f().Button8->click();
    return w.RunUntil([&] { return f().Tracker().State().readiness != diag::Readiness::kWaking; }, kPatience) &&
           f().Tracker().State().awake();
  }
  void Click(QPushButton* button) { button->click(); }
  bool AwaitReport() {
    CodesWindow& c = *f().Codes();
    return w.RunUntil([&] { return !c.Busy() && c.LastReport().has_value() && c.WakeBar->isHidden(); }, kPatience);
  }
  // The table's rows as "item: value" (a section's title alone).
  Names TableRows() {
    QTableWidget& t = *f().Codes()->Table;
    Names rows;
    for (int r = 0; r < t.rowCount(); ++r) {
      const auto cell = [&](int c) { return t.item(r, c) ? t.item(r, c)->text().toStdString() : std::string(); };
      if (t.columnSpan(r, 0) == 4) {
        rows.push_back("== " + cell(0));
        continue;
      }
      std::string text = cell(0) + ": " + (cell(1).empty() ? cell(2) : cell(1));
      rows.push_back(text);
    }
    return rows;
  }

  SimWindow w;
};

TEST_F(CodesWindowTest, OpensFromTheLogsMenuAndCtrlD) {
  std::unique_ptr<QMenu> menu(f().Memo1->ContextMenu());
  auto* action = menu->findChild<QAction*>(QStringLiteral("CodesAction"));
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(action->text(), QStringLiteral("Codes..."));
  EXPECT_EQ(action->shortcut(), QKeySequence(QStringLiteral("Ctrl+D")));
  action->trigger();
  ASSERT_NE(f().Codes(), nullptr);
  EXPECT_TRUE(f().Codes()->isVisible());
  EXPECT_EQ(f().Codes()->windowTitle(), QStringLiteral("Codes"));
  f().Codes()->hide();
  // The key, from any control of the main window (an edit line too, which
  // keeps its own editing keys).
  f().activateWindow();
  QApplication::setActiveWindow(&f());
  for (QWidget* focus : {static_cast<QWidget*>(f().InitDiagS), static_cast<QWidget*>(f().ListBox1)}) {
    f().Codes()->hide();
    focus->setFocus();
    QTest::keyClick(focus, Qt::Key_D, Qt::ControlModifier);
    EXPECT_TRUE(f().Codes()->isVisible()) << focus->objectName().toStdString();
  }
  EXPECT_EQ(f().InitDiagS->text(), QStringLiteral("81 11 F1 81 04"));
  // The main window's layout is as it was: the window is a window of its own.
  EXPECT_TRUE(f().Codes()->isWindow());
}

TEST_F(CodesWindowTest, ReadsIdentifiesAndSaysHowTheEcuIsAsked) {
  ASSERT_TRUE(FastInit());
  CodesWindow& c = Open();
  EXPECT_EQ(c.LinkLabel->text(),
            QStringLiteral("ECU awake: ISO 14230, key bytes EF 8F, requests to 11 from F1 (physical)"));
  Click(c.ReadButton);
  ASSERT_TRUE(AwaitReport());
  EXPECT_EQ(TableRows(),
            (Names{"== Trouble codes", "MIL (warning lamp): on", "confirmed codes (mode 01 PID 01): 4",
                   "stored code: P0301", "stored code: P0420", "stored code: P0134", "stored code: P0442",
                   "pending code: P0171", "pending code: P0300", "pending code: P0128", "pending code: U0101"}));
  EXPECT_EQ(c.StatusLabel->text(), QStringLiteral("Done."));
  // The requests went out as any other: their echo is in the log, and the
  // line trace says what each was.
  const auto log = w.LogLines();
  EXPECT_NE(std::find(log.begin(), log.end(), "82 11 F1 01 01 86 "), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "84 11 F1 18 02 FF 00 9F "), log.end());
  bool noted = false;
  for (std::uint64_t i = f().LineTrace().FirstIndex(); i < f().LineTrace().TotalRecorded(); ++i) {
    noted = noted ||
            f().LineTrace().TextOf(f().LineTrace().At(i)) == "diagnostic request: readDiagnosticTroubleCodesByStatus";
  }
  EXPECT_TRUE(noted);

  Click(c.IdentifyButton);
  ASSERT_TRUE(AwaitReport());
  const Names rows = TableRows();
  ASSERT_GE(rows.size(), 3U);
  EXPECT_EQ(rows[0], "== Identification");
  EXPECT_EQ(rows[1], "VIN: 5KLWP2KB1S0078901");
  EXPECT_EQ(rows[2], "calibration ID: KLKWP20DSL031100");
  EXPECT_EQ(rows.back(), "programming date: 2023-11-02");
}

// Not awake: the window says why and offers the wake-up; the main window's
// button does it with the main window's settings, and the job follows.
class CodesWindowIso : public CodesWindowTest {
 protected:
  CodesWindowIso() : CodesWindowTest("iso9141") {}
};

TEST_F(CodesWindowIso, OffersTheWakeUpAndReadsAfterIt) {
  f().Button1->click();  // OpenPort
  CodesWindow& c = Open();
  EXPECT_EQ(c.LinkLabel->text(), QStringLiteral("ECU not awake: the ECU has not been woken since the port opened"));
  c.ReadButton->click();
  ASSERT_FALSE(c.WakeBar->isHidden());
  EXPECT_EQ(c.WakeText->text(), QStringLiteral("The ECU is not awake (the ECU has not been woken since the port "
                                               "opened). Wake it with the main window's settings:"));
  EXPECT_FALSE(c.Busy());
  // A fast init this ECU does not answer: still not awake, still offered.
  c.FastInitButton->click();
  ASSERT_TRUE(w.RunUntil([&] { return f().Tracker().State().readiness != diag::Readiness::kWaking; }, kPatience));
  w.RunFor(std::chrono::milliseconds(100));
  EXPECT_FALSE(c.WakeBar->isHidden());
  EXPECT_EQ(c.WakeText->text(), QStringLiteral("The ECU is not awake (the last wake-up got no answer from the ECU). "
                                               "Wake it with the main window's settings:"));
  f().AddrINIT->setText(QStringLiteral("33"));
  c.FiveBaudButton->click();
  ASSERT_TRUE(AwaitReport());
  EXPECT_EQ(f().KW1->text(), QStringLiteral("08"));
  EXPECT_EQ(TableRows(), (Names{"== Trouble codes", "MIL (warning lamp): on", "confirmed codes (mode 01 PID 01): 5",
                                "stored code: P0301", "stored code: P0302", "stored code: P0420", "stored code: P1130",
                                "stored code: P2096", "pending code: P0171"}));
}

// Clearing only after the operator said yes to what it erases; then what is
// left.
TEST_F(CodesWindowTest, ClearsOnlyAfterTheQuestion) {
  ASSERT_TRUE(FastInit());
  CodesWindow& c = Open();
  w.window.confirm.answers = {false};
  const std::size_t bytes_before = sim::BytesFrom(w.line->Trace(), sim::TraceEntry::Source::kTester).size();
  c.ClearButton->click();
  ASSERT_EQ(w.window.confirm.asked.size(), 1U);
  const std::string asked = w.window.confirm.asked[0].toStdString();
  for (const char* erased : {"trouble codes", "freeze frames", "readiness monitors"}) {
    EXPECT_NE(asked.find(erased), std::string::npos) << erased << " in " << asked;
  }
  EXPECT_EQ(c.StatusLabel->text(), QStringLiteral("Nothing was cleared."));
  w.RunFor(std::chrono::milliseconds(500));
  EXPECT_EQ(sim::BytesFrom(w.line->Trace(), sim::TraceEntry::Source::kTester).size(), bytes_before);
  EXPECT_FALSE(c.LastReport().has_value());

  w.window.confirm.answers = {true};
  c.ClearButton->click();
  ASSERT_TRUE(AwaitReport());
  EXPECT_EQ(TableRows(),
            (Names{"== Clearing", "trouble codes cleared: yes", "== Trouble codes left", "MIL (warning lamp): off",
                   "confirmed codes (mode 01 PID 01): 0", "trouble codes: none"}));
}

TEST_F(CodesWindowTest, SavesTheReportAsTextAndCsv) {
  ASSERT_TRUE(FastInit());
  CodesWindow& c = Open();
  EXPECT_FALSE(c.SaveButton->isEnabled());
  Click(c.IdentifyButton);
  ASSERT_TRUE(AwaitReport());
  EXPECT_TRUE(c.SaveButton->isEnabled());
  kline_test::TempDir dir;
  const std::string text_path = dir.PathOf("report.txt");
  const std::string csv_path = dir.PathOf("report.csv");
  w.window.dialog.answers = {QString::fromStdString(text_path), QString::fromStdString(csv_path)};
  c.SaveButton->click();
  c.SaveButton->click();
  ASSERT_EQ(w.window.dialog.requests.size(), 2U);
  EXPECT_TRUE(w.window.dialog.requests[0].save);
  const auto read = kline_test::TempDir::Read;
  EXPECT_EQ(read(text_path), diag::ReportText(*c.LastReport()));
  EXPECT_EQ(read(csv_path), diag::ReportCsv(*c.LastReport()));
  EXPECT_NE(read(text_path).find("5KLWP2KB1S0078901  mode 09 PID 02\n"), std::string::npos) << read(text_path);
  EXPECT_NE(read(csv_path).find("Identification,VIN,5KLWP2KB1S0078901,mode 09 PID 02,\r\n"), std::string::npos);
  EXPECT_EQ(c.StatusLabel->text(), QStringLiteral("Saved to %1 as CSV.").arg(QString::fromStdString(csv_path)));
  // A place that cannot be written: the error box says so.
  w.window.dialog.answers = {QString::fromStdString(dir.PathOf("no/such/folder/report.txt"))};
  c.SaveButton->click();
  ASSERT_EQ(w.window.ErrorTexts().size(), 1U);
  EXPECT_TRUE(w.window.ErrorTexts()[0].startsWith(QStringLiteral("Cannot save \"")))
      << w.window.ErrorTexts()[0].toStdString();
}

class CodesWindowRefusing : public CodesWindowTest {
 protected:
  CodesWindowRefusing() : CodesWindowTest("kwp2000+refuse-clear") {}
};

TEST_F(CodesWindowRefusing, ARefusalIsARowOfItsOwn) {
  ASSERT_TRUE(FastInit());
  CodesWindow& c = Open();
  w.window.confirm.answers = {true};
  c.ClearButton->click();
  ASSERT_TRUE(AwaitReport());
  QTableWidget& t = *c.Table;
  ASSERT_GE(t.rowCount(), 2);
  EXPECT_EQ(t.item(1, 0)->text(), QStringLiteral("clear (clearDiagnosticInformation, every group)"));
  EXPECT_EQ(t.item(1, 2)->text(),
            QStringLiteral("failed: clearDiagnosticInformation: conditionsNotCorrect-requestSequenceError"));
  EXPECT_EQ(c.StatusLabel->text(), QStringLiteral("Done; some requests failed: see the table."));
  // Polling on: nothing is asked.
  f().ListBox1->SetItemIndex(0);
  f().Button5->click();  // SendC
  c.ReadButton->click();
  EXPECT_EQ(c.StatusLabel->text(),
            QStringLiteral("The request list is being polled (\"SendC\"): switch polling off first."));
  f().Button5->click();
}

// On the ELM327 link the chip makes the wake-up and hands over whole
// replies; the window reads the same codes.
TEST(CodesWindowElm, ReadsThroughTheAdapter) {
  SimWindow w(*sim::FindProfile("kwp2000"), "elm327", SimWindow::Time::kVirtual);
  TForm1& f = w.form();
  f.ShowCodes();
  CodesWindow& c = *f.Codes();
  c.ReadButton->click();  // the port is closed: the wake-up is offered
  ASSERT_FALSE(c.WakeBar->isHidden());
  EXPECT_EQ(c.WakeText->text(),
            QStringLiteral("The ECU is not awake (the port is closed). Wake it with the main window's settings:"));
  c.FastInitButton->click();
  ASSERT_TRUE(w.RunUntil([&] { return !c.Busy() && c.LastReport().has_value(); }, kPatience))
      << c.StatusLabel->text().toStdString();
  QTableWidget& t = *c.Table;
  ASSERT_EQ(t.rowCount(), 11);
  EXPECT_EQ(t.item(3, 1)->text(), QStringLiteral("P0301"));
  EXPECT_EQ(t.item(10, 1)->text(), QStringLiteral("U0101"));
  EXPECT_FALSE(c.LastReport()->Failed());
}

}  // namespace
}  // namespace console
