// The log's 700-row limit, counted in displayed rows, after every change.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>
#include <QTextCursor>

#include "window_fixture.h"

namespace console {
namespace {

using testing::NoDevices;
using testing::WindowFixture;

class WindowLog : public ::testing::Test {
 protected:
  // Empties the log and fills it with `count` one-row lines "L0", "L1"...
  void FillWith(int count) {
    f.Button7->click();
    for (int i = 0; i < count; ++i) f.AppendLogLine("L" + std::to_string(i));
  }
  QString FirstLine() const { return f.Memo1->Lines().value(0); }

  NoDevices devices;
  WindowFixture w{devices};
  TForm1& f = *w.form;
};

TEST_F(WindowLog, TheSevenHundredAndFirstLinePushesOutTheOldest) {
  for (int i = 1; i < 700; ++i) f.AppendLogLine("L" + std::to_string(i));
  EXPECT_EQ(f.Memo1->DisplayedRowCount(), 700);
  EXPECT_EQ(FirstLine(), QStringLiteral("Memo1"));
  f.AppendLogLine("L700");
  EXPECT_EQ(f.Memo1->DisplayedRowCount(), 700);
  EXPECT_EQ(FirstLine(), QStringLiteral("L1"));
  EXPECT_EQ(f.Memo1->Lines().back(), QStringLiteral("L700"));
}

TEST_F(WindowLog, PastingFiftyLinesIntoSixHundredAndNinetyLeavesSevenHundred) {
  FillWith(690);
  QString pasted;
  for (int i = 0; i < 50; ++i) pasted += QStringLiteral("\nP") + QString::number(i);
  QGuiApplication::clipboard()->setText(pasted);
  f.Memo1->moveCursor(QTextCursor::End);
  f.Memo1->paste();
  EXPECT_EQ(f.Memo1->DisplayedRowCount(), 700);
  EXPECT_EQ(FirstLine(), QStringLiteral("L40"));
  EXPECT_EQ(f.Memo1->Lines().back(), QStringLiteral("P49"));
}

TEST_F(WindowLog, TypingALineIsTrimmedToo) {
  FillWith(700);
  f.Memo1->setFocus();
  f.Memo1->moveCursor(QTextCursor::End);
  QTest::keyClick(f.Memo1, Qt::Key_Return);
  EXPECT_EQ(FirstLine(), QStringLiteral("L0"));  // an empty last row is no row
  QTest::keyClicks(f.Memo1, "typed");
  EXPECT_EQ(f.Memo1->DisplayedRowCount(), 700);
  EXPECT_EQ(FirstLine(), QStringLiteral("L1"));
  EXPECT_EQ(f.Memo1->Lines().back(), QStringLiteral("typed"));
}

// A log that ends in a line break has an empty last row that is no row; an
// appended line takes its place, so no empty row is left counting.
TEST_F(WindowLog, AnAppendedLineTakesTheEmptyLastRowsPlace) {
  FillWith(699);
  f.Memo1->setFocus();
  f.Memo1->moveCursor(QTextCursor::End);
  QTest::keyClick(f.Memo1, Qt::Key_Return);
  f.AppendLogLine("after the break");
  EXPECT_EQ(f.Memo1->DisplayedRowCount(), 700);
  EXPECT_EQ(FirstLine(), QStringLiteral("L0"));
  EXPECT_TRUE(f.Memo1->toPlainText().endsWith(QStringLiteral("L698\nafter the break")));
  f.AppendLogLine("next");
  EXPECT_EQ(FirstLine(), QStringLiteral("L1"));
  EXPECT_TRUE(f.Memo1->toPlainText().endsWith(QStringLiteral("L698\nafter the break\nnext")));
}

TEST_F(WindowLog, AWrappedLineCountsOncePerRowAndLosesItsFirstRowFirst) {
  // One chunk of 85 bytes gives a hex line of 255 characters, many rows wide.
  std::string wide;
  for (int i = 0; i < 85; ++i) wide += "A" + std::to_string(i % 10) + " ";
  f.Button7->click();
  f.AppendLogLine(wide);
  const int wide_rows = f.Memo1->DisplayedRowCount();
  ASSERT_GT(wide_rows, 2);
  for (int i = 0; i < 700 - wide_rows; ++i) f.AppendLogLine("L" + std::to_string(i));
  EXPECT_EQ(f.Memo1->DisplayedRowCount(), 700);
  EXPECT_EQ(FirstLine(), FromBytes(wide));

  f.AppendLogLine("one more");
  EXPECT_EQ(f.Memo1->DisplayedRowCount(), 700);
  const QString rest = FirstLine();
  EXPECT_LT(rest.size(), static_cast<qsizetype>(wide.size()));
  EXPECT_TRUE(FromBytes(wide).endsWith(rest));
  EXPECT_EQ(f.Memo1->Lines().size(), 700 - wide_rows + 2);  // the rest still wraps

  // Rows, not lines: narrowing the log makes it wrap more, and the next
  // change trims it back to 700 rows.
  f.resize(f.width() - 60, f.height());
  QApplication::processEvents();
  f.AppendLogLine("after narrowing");
  EXPECT_EQ(f.Memo1->DisplayedRowCount(), 700);
}

TEST_F(WindowLog, ClsOnAFullLogLeavesItEmptyAndTheNextLineIsTheFirst) {
  FillWith(700);
  f.Button7->click();
  EXPECT_EQ(f.Memo1->toPlainText(), QString());
  EXPECT_EQ(f.Memo1->DisplayedRowCount(), 0);
  f.AppendLogLine("first");
  EXPECT_EQ(f.Memo1->toPlainText(), QStringLiteral("first"));
  EXPECT_EQ(f.Memo1->DisplayedRowCount(), 1);
}

TEST_F(WindowLog, AHugePasteIsTrimmedInOneGo) {
  // Trimming row by row with a recount each time would take minutes here.
  QString pasted = QStringLiteral("\n");
  for (int i = 0; i < 20000; ++i) pasted += QStringLiteral("H") + QString::number(i) + u'\n';
  QGuiApplication::clipboard()->setText(pasted);
  f.Memo1->moveCursor(QTextCursor::End);
  f.Memo1->paste();
  EXPECT_EQ(f.Memo1->DisplayedRowCount(), 700);
  EXPECT_EQ(FirstLine(), QStringLiteral("H19300"));
}

}  // namespace
}  // namespace console
