// The layer over Qt's widgets: the behaviour the window's handlers rely on
// where a bare Qt widget behaves otherwise.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "console/error_box.h"
#include "console/list_box.h"
#include "console/open_dialog.h"
#include "console/qt_window_queue.h"
#include "console/spin_edit.h"
#include "console/virtual_keys.h"
#include "console/window_timer.h"
#include "tests/support/virtual_clock.h"
#include "virtual_window_time.h"

namespace console {
namespace {

TEST(SpinEdit, TextStaysAsTypedAndReadsAsItsWholeNumber) {
  struct Case {
    const char* text;
    std::int32_t value;
  };
  const Case cases[] = {{"", 0},   {"-", 0},         {"-5", -5},          {"+7", 7},
                        {"12a", 0}, {"2147483648", 0}, {"-2147483648", -2147483647 - 1}};
  QWidget window;
  auto* spin = new SpinEdit(&window);
  auto* other = new QLineEdit(&window);
  other->move(0, 40);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    spin->SetText(QString::fromLatin1(c.text));
    // Losing the focus corrects nothing.
    spin->setFocus();
    other->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(spin->text(), QString::fromLatin1(c.text));
    EXPECT_EQ(spin->Value(), c.value);
  }
}

TEST(SpinEdit, TypingTakesOnlyDigitsSignsAndTheDecimalSeparator) {
  QWidget window;
  auto* spin = new SpinEdit(&window);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  spin->SetText(QString());
  spin->setFocus();
  QTest::keyClicks(spin, "-1x2 ;3");
  EXPECT_EQ(spin->text(), QStringLiteral("-123"));
  EXPECT_EQ(spin->Value(), -123);
  QTest::keyClicks(spin, QStringLiteral("+") + spin->locale().decimalPoint());
  EXPECT_EQ(spin->text(), QStringLiteral("-123+") + spin->locale().decimalPoint());
  EXPECT_EQ(spin->Value(), 0);
}

TEST(SpinEdit, ArrowKeysAndButtonsStepByOne) {
  QWidget window;
  auto* spin = new SpinEdit(&window);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  spin->SetValue(-1);
  spin->setFocus();
  QTest::keyClick(spin, Qt::Key_Up);
  EXPECT_EQ(spin->Value(), 0);
  QTest::keyClick(spin, Qt::Key_Up);
  EXPECT_EQ(spin->text(), QStringLiteral("1"));
  QTest::keyClick(spin, Qt::Key_Down);
  QTest::keyClick(spin, Qt::Key_Down);
  QTest::keyClick(spin, Qt::Key_Down);
  EXPECT_EQ(spin->Value(), -2);
  spin->SetText(QStringLiteral("abc"));
  spin->stepUp();  // what the spin button does
  EXPECT_EQ(spin->Value(), 1);
  spin->SetValue(2147483647);
  spin->stepUp();
  EXPECT_EQ(spin->Value(), 2147483647);
}

// A wheel turned over an edit without the focus changes nothing and does not
// take the focus; with the focus, one notch steps by 1.
TEST(SpinEdit, WheelStepsOnlyWithTheFocus) {
  QWidget window;
  auto* spin = new SpinEdit(&window);
  auto* other = new QLineEdit(&window);
  other->move(0, 40);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  window.activateWindow();
  spin->SetValue(2);
  auto wheel_notch_up = [&] {
    const QPointF at(5, 5);
    QWheelEvent event(at, spin->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(spin, &event);
  };
  other->setFocus();
  wheel_notch_up();
  EXPECT_EQ(spin->Value(), 2);
  EXPECT_FALSE(spin->hasFocus());
  spin->setFocus();
  ASSERT_TRUE(spin->hasFocus());
  wheel_notch_up();
  EXPECT_EQ(spin->Value(), 3);
}

// What a screen reader sees and does: the value with the 32-bit range and a
// step of 1, a value set through the accessibility bus lands in the edit as
// if typed, and a change of the text is a change of the value (announced to
// the tools as one).
TEST(SpinEdit, AssistiveToolsReadAndSetItsValue) {
  QWidget window;
  auto* spin = new SpinEdit(&window);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  spin->SetValue(23);
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(spin);
  ASSERT_NE(accessible, nullptr);
  QAccessibleValueInterface* value = accessible->valueInterface();
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->currentValue().toInt(), 23);
  EXPECT_EQ(value->minimumValue().toLongLong(), -2147483648LL);
  EXPECT_EQ(value->maximumValue().toLongLong(), 2147483647LL);
  EXPECT_EQ(value->minimumStepSize().toInt(), 1);

  QSignalSpy changes(spin, &SpinEdit::valueChanged);
  value->setCurrentValue(-40);
  EXPECT_EQ(spin->text(), QStringLiteral("-40"));
  EXPECT_EQ(spin->Value(), -40);
  spin->setFocus();
  QTest::keyClick(spin, Qt::Key_Up);
  ASSERT_EQ(changes.count(), 2);
  EXPECT_EQ(changes.at(0).at(0).toInt(), -40);
  EXPECT_EQ(changes.at(1).at(0).toInt(), -39);
  EXPECT_EQ(value->currentValue().toInt(), -39);
}

// On virtual time: the ticks come at their exact deadlines, and a stretch
// with none costs no wall-clock wait.
TEST(WindowTimer, IntervalZeroRunsButNeverTicks) {
  kline_test::VirtualClock clock;
  kline_test::VirtualClock::Driver driver(clock);
  testing::VirtualWindowTime time(clock);
  WindowTimer timer(nullptr, time.Wakers());
  int ticks = 0;
  timer.OnTimer = [&] { ++ticks; };
  timer.SetInterval(0);
  timer.Start();
  EXPECT_TRUE(timer.Enabled());
  EXPECT_EQ(timer.RemainingMs(), -1);
  time.RunFor(std::chrono::milliseconds(50));
  EXPECT_EQ(ticks, 0);
  // The same timer ticks once it has an interval, counted from then.
  timer.SetInterval(5);
  EXPECT_EQ(timer.RemainingMs(), 5);
  time.RunFor(std::chrono::milliseconds(14));
  EXPECT_EQ(ticks, 2);
  EXPECT_EQ(timer.RemainingMs(), 1);
  time.RunFor(std::chrono::milliseconds(1));
  EXPECT_EQ(ticks, 3);
  timer.Stop();
  EXPECT_FALSE(timer.Enabled());
  time.RunFor(std::chrono::milliseconds(30));
  EXPECT_EQ(ticks, 3);
  // A stopped timer stays stopped when restarted "if running".
  timer.RestartIfRunning();
  EXPECT_FALSE(timer.Enabled());
}

// The interval is a least gap: no tick comes before it, from the start or
// from a restart, whatever wakes the window thread.
TEST(WindowTimer, NoTickComesBeforeItsInterval) {
  using Clock = std::chrono::steady_clock;
  WindowTimer timer;
  std::vector<Clock::duration> gaps;
  Clock::time_point since;
  timer.OnTimer = [&] {
    const auto now = Clock::now();
    gaps.push_back(now - since);
    since = now;
    if (gaps.size() == 2) {
      timer.RestartIfRunning();
      since = Clock::now();
    }
  };
  timer.SetInterval(7);
  since = Clock::now();
  timer.Start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return gaps.size() >= 5; }, 10000));
  timer.Stop();
  for (const auto gap : gaps) EXPECT_GE(gap, std::chrono::milliseconds(7));
}

// Events of a ListBox, in order.
struct ListEvents {
  explicit ListEvents(ListBox& list) {
    list.OnClick = [&] { log.push_back("Click " + std::to_string(list.ItemIndex())); };
    list.OnDblClick = [&] { log.push_back("DblClick " + std::to_string(list.ItemIndex())); };
    list.OnKeyUp = [&](std::uint16_t& key, Qt::KeyboardModifiers) { log.push_back("KeyUp " + std::to_string(key)); };
  }
  std::vector<std::string> log;
};

class ListBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    list.resize(120, 200);
    list.SetRows({"row 0", "row 1", "row 2", "row 3"});
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  }
  QPoint RowCentre(int row) { return list.RowRect(row).center(); }

  ListBox list;
  ListEvents events{list};
};

TEST_F(ListBoxTest, SelectionsByTheProgramFireNoClick) {
  list.SetItemIndex(2);
  EXPECT_EQ(list.ItemIndex(), 2);
  list.SetRow(2, "changed");
  EXPECT_EQ(list.ItemIndex(), 2);
  list.DeleteRow(0);
  EXPECT_EQ(list.ItemIndex(), 1);  // the same row, one place up
  list.DeleteRow(1);
  EXPECT_EQ(list.ItemIndex(), -1);  // the selected row went
  list.SetItemIndex(0);
  list.SetRows({"a", "b"});
  EXPECT_EQ(list.ItemIndex(), -1);
  list.SetItemIndex(5);
  EXPECT_EQ(list.ItemIndex(), -1);
  EXPECT_TRUE(events.log.empty());
}

TEST_F(ListBoxTest, OperatorSelectionsFireClick) {
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, RowCentre(1));
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, RowCentre(1));  // no change
  list.setFocus();
  QTest::keyClick(&list, Qt::Key_Down);
  const std::vector<std::string> expected{"Click 1", "Click 2", "KeyUp 40"};
  EXPECT_EQ(events.log, expected);
}

TEST_F(ListBoxTest, TheOperatorCannotTakeTheSelectionAway) {
  list.SetItemIndex(2);
  QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::ControlModifier, RowCentre(2));
  EXPECT_EQ(list.ItemIndex(), 2);
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, QPoint(10, list.viewport()->height() - 2));
  EXPECT_EQ(list.ItemIndex(), 2);
  list.setFocus();
  QTest::keyClick(&list, Qt::Key_Space, Qt::ControlModifier);
  EXPECT_EQ(list.ItemIndex(), 2);
  QTest::keyClick(&list, Qt::Key_Up, Qt::ControlModifier);
  EXPECT_EQ(list.ItemIndex(), 1);  // moves the selection, as without Ctrl
  const std::vector<std::string> expected{"KeyUp 32", "KeyUp 17", "Click 1", "KeyUp 38", "KeyUp 17"};
  EXPECT_EQ(events.log, expected);
}

TEST_F(ListBoxTest, DoubleClickOnAnUnselectedRowSelectsItFirst) {
  QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, RowCentre(3));
  ASSERT_FALSE(events.log.empty());
  EXPECT_EQ(events.log.front(), "Click 3");
  EXPECT_EQ(events.log.back(), "DblClick 3");
}

TEST_F(ListBoxTest, KeyUpForEveryKeyWithItsVirtualKeyCode) {
  list.setFocus();
  QTest::keyClick(&list, Qt::Key_Delete);
  QTest::keyClick(&list, Qt::Key_Insert, Qt::ShiftModifier);
  QTest::keyClick(&list, Qt::Key_A);
  // Releasing the Shift key is a key release of its own.
  const std::vector<std::string> expected{"KeyUp 46", "KeyUp 45", "KeyUp 16", "KeyUp 65"};
  EXPECT_EQ(events.log, expected);
}

TEST(OpenDialog, FilterChoicesAndFileNameRemembered) {
  EXPECT_EQ(NameFiltersOf(QStringLiteral("ECU file|*.ecu|ALL|*.*")),
            (QStringList{QStringLiteral("ECU file (*.ecu)"), QStringLiteral("ALL (*)")}));
  EXPECT_EQ(NameFiltersOf(QStringLiteral("Text|*.txt;*.log")), QStringList{QStringLiteral("Text (*.txt *.log)")});

  ScriptedFileDialog runner;
  runner.answers = {QStringLiteral("/tmp/a.ecu"), std::nullopt};
  OpenDialog dialog(runner, nullptr);
  dialog.Filter = QStringLiteral("ECU file|*.ecu|ALL|*.*");
  dialog.FileName = QStringLiteral("/start/OBD2.ecu");
  EXPECT_TRUE(dialog.Execute());
  EXPECT_EQ(dialog.FileName, QStringLiteral("/tmp/a.ecu"));
  EXPECT_FALSE(dialog.Execute());  // cancelled: the name stays
  EXPECT_EQ(dialog.FileName, QStringLiteral("/tmp/a.ecu"));
  ASSERT_EQ(runner.requests.size(), 2U);
  EXPECT_EQ(runner.requests[0].file_name, QStringLiteral("/start/OBD2.ecu"));
  EXPECT_EQ(runner.requests[0].filter_index, 0);
  EXPECT_EQ(runner.requests[1].file_name, QStringLiteral("/tmp/a.ecu"));
}

// The real dialog, cancelled: nothing of it is left in the user's
// configuration folder (Qt's own dialog would keep its history there in
// QtProject.conf and read it back next run).
TEST(OpenDialog, TheRealDialogLeavesNothingInTheUsersConfiguration) {
  QTemporaryDir config;
  ASSERT_TRUE(config.isValid());
  const QByteArray old_config_home = qgetenv("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());

  QTimer closer;
  bool shown = false;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
      shown = true;
      dialog->reject();
    }
  });
  closer.start(10);
  ModalFileDialogRunner runner;
  const FileDialogRequest request{config.path() + QStringLiteral("/OBD2.ecu"),
                                  {QStringLiteral("ECU file (*.ecu)"), QStringLiteral("ALL (*)")},
                                  0,
                                  {},
                                  false};
  EXPECT_EQ(runner.Run(nullptr, request), std::nullopt);
  closer.stop();
  EXPECT_TRUE(shown);
  EXPECT_EQ(QDir(config.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());

  if (old_config_home.isNull()) qunsetenv("XDG_CONFIG_HOME");
  else qputenv("XDG_CONFIG_HOME", old_config_home);
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                     QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
}

TEST(ErrorBox, ShowsMarkupAsPlainText) {
  const QString text = QStringLiteral("Cannot open file /tmp/<b>bold</b>&lt;x.ecu.");
  auto box = MakeErrorBox(nullptr, QStringLiteral("Kline-tester"), text);
  EXPECT_EQ(box->textFormat(), Qt::PlainText);
  EXPECT_EQ(box->icon(), QMessageBox::Critical);
  auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
  EXPECT_EQ(label->text(), text);
}

TEST(QtWindowQueue, WorkFromOtherThreadsRunsOnTheWindowThreadInOrder) {
  QObject context;
  QtWindowQueue queue(&context);
  std::vector<int> ran;
  std::atomic<bool> wrong_thread{false};
  const auto window_thread = std::this_thread::get_id();
  std::thread poster([&] {
    for (int i = 0; i < 1000; ++i) {
      queue.Post([&, i] {
        if (std::this_thread::get_id() != window_thread) wrong_thread = true;
        ran.push_back(i);
      });
    }
  });
  poster.join();
  EXPECT_TRUE(QTest::qWaitFor([&] { return ran.size() == 1000; }, 10000));
  EXPECT_FALSE(wrong_thread);
  for (int i = 0; i < static_cast<int>(ran.size()); ++i) ASSERT_EQ(ran[static_cast<std::size_t>(i)], i);
}

}  // namespace
}  // namespace console
