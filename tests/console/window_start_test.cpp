// The window as it opens: every control at its place with its start value,
// the anchors on resizing, the tab order.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "console/virtual_keys.h"
#include "console/window_layout.h"
#include "window_fixture.h"

namespace console {
namespace {

using testing::NoDevices;
using testing::WindowFixture;

// What a control shows: a button's or check box's caption, an edit line's
// or spin edit's text, the log's text, a list's rows joined by "|".
QString Shows(QObject* control) {
  if (auto* b = qobject_cast<QPushButton*>(control)) return b->text();
  if (auto* c = qobject_cast<QCheckBox*>(control)) return c->text() + (c->isChecked() ? "[x]" : "[ ]");
  if (auto* s = qobject_cast<SpinEdit*>(control)) return s->text();
  if (auto* e = qobject_cast<QLineEdit*>(control)) return e->text();
  if (auto* m = qobject_cast<LogMemo*>(control)) return m->toPlainText();
  if (auto* l = qobject_cast<ListBox*>(control)) return l->Rows().join(u'|');
  if (auto* s = qobject_cast<StatusBar*>(control)) return s->PanelText();
  return QStringLiteral("?");
}

// The window as designed, written down here on its own rather than read
// from the table the window is built from, so that a wrong row there fails:
// each control's place and size at 96 dpi, what it shows at start, whether it
// is enabled and whether Tab stops at it, in the designed tab order.
struct Designed {
  const char* name;
  QRect place;
  const char* shows;
  bool enabled = true;
  bool tab_stop = true;
};
const char kDefaultRows[] =
    "68 6A F1 01 03|68 6A F1 01 04|68 6A F1 01 05|68 6A F1 01 06|68 6A F1 01 07|68 6A F1 01 0B|"
    "68 6A F1 01 0C|68 6A F1 01 0D|68 6A F1 01 0E|68 6A F1 01 0F|68 6A F1 01 11|68 6A F1 01 14|68 6A F1 01 15";
const Designed kDesigned[] = {
    {"Memo1", {421, 0, 182, 388}, "Memo1"},
    {"Button1", {0, 0, 53, 20}, "OpenPort"},
    {"Button2", {0, 22, 53, 19}, "Close"},
    {"ListBox1", {8, 128, 121, 260}, kDefaultRows},
    {"Button5", {104, 104, 75, 25}, "SendC"},
    {"Edit1", {0, 64, 129, 21}, ""},
    {"Button6", {128, 64, 25, 25}, ">>"},
    {"SpinEdit1", {128, 16, 57, 22}, "23"},
    {"SpinEdit2", {189, 16, 57, 22}, "23"},
    {"Button7", {376, 0, 43, 25}, "CLS"},
    {"Button8", {174, 39, 69, 25}, "FastInit+Init"},
    {"SpinEdit3", {184, 104, 57, 22}, "60"},
    {"Button9", {280, 0, 49, 25}, "5Baud"},
    {"Button10", {58, 104, 41, 25}, "Send"},
    {"ListBox2", {136, 128, 278, 260}, "|||||||||||||||||||", true, false},  // 20 empty rows
    {"Button4", {8, 104, 34, 25}, "Load"},
    {"CheckBox1", {8, 88, 49, 17}, "ChS[x]"},
    {"AddrECU1", {281, 56, 24, 21}, "--", false},
    {"KW1", {305, 32, 24, 21}, "--", false},
    {"KW2", {329, 32, 24, 21}, "--", false},
    {"InitDiagS", {2, 41, 167, 21}, "81 11 F1 81 04"},
    {"AddrINIT", {281, 32, 24, 21}, "33"},
    {"SpinEdit4", {328, 0, 49, 22}, "200"},
    {"SpinEdit5", {56, 2, 36, 22}, "2"},
};

TEST(WindowStart, EveryControlAtItsPlaceWithItsStartValue) {
  NoDevices devices;
  WindowFixture w(devices);
  TForm1& f = *w.form;
  EXPECT_EQ(f.size(), QSize(602, 406));
  EXPECT_EQ(f.objectName(), QStringLiteral("Form1"));
  EXPECT_EQ(f.windowTitle(), QStringLiteral("K-line tester"));
  for (const Designed& d : kDesigned) {
    SCOPED_TRACE(d.name);
    auto* widget = qobject_cast<QWidget*>(f.Control(QString::fromLatin1(d.name)));
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->geometry(), d.place);
    EXPECT_EQ(Shows(widget), QString::fromLatin1(d.shows));
    EXPECT_EQ(widget->isEnabled(), d.enabled);
    EXPECT_TRUE(widget->isVisible());
  }
  // The window is built from its layout table: each row names the control
  // of its field, and the table holds no control beyond the designed ones.
  ASSERT_EQ(std::size(kControlRows), std::size(kDesigned));
  for (const ControlRow& row : kControlRows) {
    SCOPED_TRACE(row.name);
    auto* widget = qobject_cast<QWidget*>(f.Control(QString::fromLatin1(row.name)));
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(std::visit([&](auto field) -> QWidget* { return f.*field; }, row.field), widget);
    EXPECT_TRUE(widget->toolTip().startsWith(QString::fromLatin1(row.tip))) << widget->toolTip().toStdString();
    EXPECT_EQ(widget->accessibleName(),
              row.accessible == nullptr ? widget->toolTip() : QString::fromLatin1(row.accessible));
    // A caption the operator sees is part of the name a voice user says.
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
      EXPECT_TRUE(widget->accessibleName().startsWith(button->text())) << widget->accessibleName().toStdString();
    }
  }
  // The wake-up times' tooltips name the range the wake-ups accept.
  EXPECT_EQ(f.SpinEdit4->toolTip(), QStringLiteral("5-baud bit time, ms (0 to 10000)"));
  EXPECT_EQ(f.StatusBar1->geometry(), QRect(0, 387, 602, 19));
  EXPECT_EQ(f.StatusBar1->PanelText(), QString());
  EXPECT_EQ(f.CheckBox1->accessibleName(), QStringLiteral("ChS, append the checksum"));

  // Nothing of the program's own has run: no port, no selection, no timer.
  EXPECT_FALSE(f.Comm321.Enabled());
  EXPECT_TRUE(devices.asked.empty());
  EXPECT_EQ(f.ListBox1->ItemIndex(), -1);
  EXPECT_EQ(f.ListBox2->ItemIndex(), -1);
  EXPECT_FALSE(f.Timer1->Enabled());
  EXPECT_EQ(f.Timer1->Interval(), 2U);
  EXPECT_FALSE(f.CyclicOn);
  EXPECT_TRUE(f.Rx.RxRaw.empty());
  EXPECT_TRUE(f.Rx.RxHex.empty());
  EXPECT_EQ(f.OpenDialog1->Filter, QStringLiteral("ECU file|*.ecu|ALL|*.*"));
  EXPECT_TRUE(f.OpenDialog1->FileName.isEmpty());
  EXPECT_EQ(f.Control(QStringLiteral("Timer1")), f.Timer1);
  EXPECT_EQ(f.Control(QStringLiteral("OpenDialog1")), f.OpenDialog1);
  EXPECT_EQ(f.Control(QStringLiteral("NoSuchControl")), nullptr);
  EXPECT_EQ(f.font().pixelSize(), 11);
  EXPECT_EQ(f.ListBox1->RowRect(0).height(), 13);
  EXPECT_EQ(f.ListBox2->RowRect(19).height(), 13);
  // A row spans the list, whatever its text.
  EXPECT_EQ(f.ListBox2->RowRect(0).width(), f.ListBox2->viewport()->width());
}

TEST(WindowStart, ResizingFollowsTheAnchors) {
  NoDevices devices;
  WindowFixture w(devices);
  TForm1& f = *w.form;
  f.resize(602 + 100, 406 + 50);
  QApplication::processEvents();
  struct Moved {
    QWidget* widget;
    QRect geometry;
  };
  const Moved moved[] = {
      {f.Memo1, {521, 0, 182, 438}},     // with the right edge, taller
      {f.ListBox1, {8, 128, 121, 310}},  // taller only
      {f.ListBox2, {136, 128, 378, 310}},
      {f.StatusBar1, {0, 437, 702, 19}},
      {f.Button7, {376, 0, 43, 25}},  // the others stay
      {f.SpinEdit5, {56, 2, 36, 22}},
      {f.CheckBox1, {8, 88, 49, 17}},
  };
  for (const auto& m : moved) EXPECT_EQ(m.widget->geometry(), m.geometry) << m.widget->objectName().toStdString();
  f.resize(602, 406);
  QApplication::processEvents();
  EXPECT_EQ(f.Memo1->geometry(), QRect(421, 0, 182, 388));
  EXPECT_EQ(f.ListBox2->geometry(), QRect(136, 128, 278, 260));
}

TEST(WindowStart, TabVisitsTheControlsInOrderSkippingRepliesAndDisabledEdits) {
  NoDevices devices;
  WindowFixture w(devices);
  TForm1& f = *w.form;
  f.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
  f.Memo1->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.Memo1->hasFocus(); }, 5000));
  auto focused = [] {
    QWidget* widget = QApplication::focusWidget();
    // A spin edit's text field has the focus on its behalf.
    if (widget != nullptr && qobject_cast<SpinEdit*>(widget->parentWidget()) != nullptr) widget = widget->parentWidget();
    return widget == nullptr ? QString() : widget->objectName();
  };
  // The designed order, without the click-only and disabled controls, and round again.
  QStringList expected;
  for (const Designed& d : kDesigned) {
    if (d.tab_stop && d.enabled) expected << QString::fromLatin1(d.name);
  }
  expected << expected.front();
  QStringList visited{focused()};
  while (visited.size() < expected.size()) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    visited << focused();
  }
  EXPECT_EQ(visited, expected);
}

// A screen reader's user reaches what a mouse reaches: every button's
// accessible action is one click, at once, and "SendC" starts and stops
// polling through it as a click does (its Toggle action too).
TEST(WindowStart, EveryButtonsAccessibleActionIsAClick) {
  NoDevices devices;
  WindowFixture window(devices);
  TForm1& f = *window.form;
  int buttons = 0;
  for (const ControlRow& row : kControlRows) {
    auto* button = qobject_cast<QPushButton*>(f.Control(QString::fromLatin1(row.name)));
    if (button == nullptr) continue;
    ++buttons;
    SCOPED_TRACE(row.name);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name), button->accessibleName());
    QAccessibleActionInterface* actions = accessible->actionInterface();
    ASSERT_NE(actions, nullptr);
    QStringList clicking = {QAccessibleActionInterface::pressAction()};
    if (button->isCheckable()) clicking << QAccessibleActionInterface::toggleAction();
    for (const QString& action : clicking) {
      SCOPED_TRACE(action.toStdString());
      ASSERT_TRUE(actions->actionNames().contains(action));
      QSignalSpy clicked(button, &QPushButton::clicked);
      actions->doAction(action);
      EXPECT_EQ(clicked.count(), 1);
    }
  }
  EXPECT_EQ(buttons, 9);
  EXPECT_FALSE(f.CyclicOn) << "SendC pressed, then toggled: off again";

  QAccessibleActionInterface* send_c = QAccessible::queryAccessibleInterface(f.Button5)->actionInterface();
  f.SpinEdit3->SetValue(1000);
  send_c->doAction(QAccessibleActionInterface::toggleAction());
  EXPECT_TRUE(f.CyclicOn);
  EXPECT_TRUE(f.Timer1->Enabled());
  EXPECT_TRUE(QAccessible::queryAccessibleInterface(f.Button5)->state().checked);
  send_c->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_FALSE(f.CyclicOn);
  EXPECT_FALSE(f.Timer1->Enabled());
  EXPECT_FALSE(QAccessible::queryAccessibleInterface(f.Button5)->state().checked);
}

TEST(WindowStart, ClsEmptiesTheLogAndNothingElse) {
  NoDevices devices;
  WindowFixture w(devices);
  TForm1& f = *w.form;
  const std::uint8_t chunk[] = {0x48, 0x6B};
  f.ListBox1->SetItemIndex(0);
  f.Comm321ReceiveData(chunk, 2);
  QTest::mouseClick(f.Button7, Qt::LeftButton);
  EXPECT_TRUE(f.Memo1->toPlainText().isEmpty());
  EXPECT_EQ(f.Memo1->DisplayedRowCount(), 0);
  EXPECT_EQ(f.Rx.RxRaw.size(), 2U);
  EXPECT_EQ(f.Rx.RxHex.str(), "48 6B ");
  EXPECT_EQ(f.ListBox2->Row(0), QStringLiteral("48 6B "));
}

}  // namespace
}  // namespace console
