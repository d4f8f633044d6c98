// The window as it opens: every control at its place with its start value,
// the anchors on resizing, the tab order.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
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

// What a row of the layout says its control shows at start.
QString StartShows(const ControlRow& row) {
  const QString name = QString::fromLatin1(row.name);
  if (name == QStringLiteral("ListBox1")) {
    QStringList rows;
    for (const char* request : kDefaultRequests) rows << QString::fromLatin1(request);
    return rows.join(u'|');
  }
  if (name == QStringLiteral("ListBox2")) return QString(kReplyRowsAtStart - 1, u'|');
  if (std::holds_alternative<QCheckBox* TForm1::*>(row.field)) {
    return QString::fromLatin1(row.start) + (row.checked ? "[x]" : "[ ]");
  }
  return QString::fromLatin1(row.start);
}

TEST(WindowStart, EveryControlAtItsPlaceWithItsStartValue) {
  NoDevices devices;
  WindowFixture w(devices);
  TForm1& f = *w.form;
  EXPECT_EQ(f.size(), QSize(602, 406));
  EXPECT_EQ(f.objectName(), QStringLiteral("Form1"));
  EXPECT_EQ(f.windowTitle(), QStringLiteral("K-line tester"));
  for (const ControlRow& row : kControlRows) {
    SCOPED_TRACE(row.name);
    auto* widget = qobject_cast<QWidget*>(f.Control(QString::fromLatin1(row.name)));
    ASSERT_NE(widget, nullptr);
    // The field names the same control, of the row's kind.
    EXPECT_EQ(std::visit([&](auto field) -> QWidget* { return f.*field; }, row.field), widget);
    EXPECT_EQ(widget->geometry(), QRect(row.left, row.top, row.width, row.height));
    EXPECT_EQ(Shows(widget), StartShows(row));
    EXPECT_EQ(widget->isEnabled(), row.enabled);
    EXPECT_TRUE(widget->isVisible());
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
  // The rows' order, without the click-only and disabled controls, and round again.
  QStringList expected;
  for (const ControlRow& row : kControlRows) {
    if (row.tab_stop && row.enabled) expected << QString::fromLatin1(row.name);
  }
  expected << expected.front();
  QStringList visited{focused()};
  while (visited.size() < expected.size()) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    visited << focused();
  }
  EXPECT_EQ(visited, expected);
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
