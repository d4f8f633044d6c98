// The request list by hand, through the real window: "Load" with a scripted
// dialog, the operator's selection, ">>", the Insert and Delete keys, "Send"
// and the double-click. What a send puts on the line is read at the far end
// of a pseudo-terminal that stands in for the serial port.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "console/command_file.h"
#include "console/list_rows.h"
#include "core/hex_codec.h"
#include "serial/linux_serial_device.h"
#include "tests/support/temp_dir.h"
#include "window_fixture.h"

namespace console {
namespace {

using testing::WindowFixture;

// A pseudo-terminal pair: the window's port 2 is the slave; the test reads
// the master, the far end of the cable.
class PtyPort {
 public:
  PtyPort() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0 &&
        ::ptsname_r(master_, name, sizeof name) == 0) {
      devices.SetPath(2, name);
      ok_ = true;
    }
  }
  ~PtyPort() {
    if (master_ >= 0) ::close(master_);
  }
  PtyPort(const PtyPort&) = delete;
  PtyPort& operator=(const PtyPort&) = delete;

  [[nodiscard]] bool ok() const { return ok_; }

  // What reached the far end up to the fence byte, as hex pairs ("" when
  // nothing came before it); "no fence" when it does not come.
  std::string WrittenBeforeFence(std::uint8_t fence) {
    std::string written;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < give_up) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      std::uint8_t byte = 0;
      if (::read(master_, &byte, 1) != 1) break;
      if (byte == fence) return written;
      written += (written.empty() ? "" : " ") + core::HexByte(byte);
    }
    return "no fence";
  }

  serial::LinuxDeviceProvider devices;

 private:
  int master_ = -1;
  bool ok_ = false;
};

// Writes a fence byte after whatever the action queued (writes leave in the
// order queued) and returns what went out before it.
constexpr std::uint8_t kFence = 0xFE;
std::string WrittenByTheAction(TForm1& form, PtyPort& port) {
  (void)form.Comm321.WriteCommData(&kFence, 1);
  return port.WrittenBeforeFence(kFence);
}

QPoint RowCentre(const ListBox& list, int row) { return list.RowRect(row).center(); }

enum class Action { kClick, kStore, kDeleteKey, kInsertKey, kSend, kDoubleClick };

void Perform(TForm1& f, Action action, int row, Qt::KeyboardModifiers modifiers) {
  switch (action) {
    case Action::kClick:
      QTest::mouseClick(f.ListBox1->viewport(), Qt::LeftButton, {}, RowCentre(*f.ListBox1, row));
      break;
    case Action::kStore:
      f.Button6->click();
      break;
    case Action::kDeleteKey:
      QTest::keyClick(f.ListBox1, Qt::Key_Delete, modifiers);
      break;
    case Action::kInsertKey:
      QTest::keyClick(f.ListBox1, Qt::Key_Insert, modifiers);
      break;
    case Action::kSend:
      f.Button10->click();
      break;
    case Action::kDoubleClick:
      QTest::mouseDClick(f.ListBox1->viewport(), Qt::LeftButton, {}, RowCentre(*f.ListBox1, row));
      break;
  }
}

struct ListCase {
  const char* name;
  int selected;  // selected by the program beforehand, -1 for none
  bool chs;
  Action action;
  int row;  // the row clicked, for the mouse actions
  Qt::KeyboardModifiers modifiers;
  QStringList rows_after;
  int selected_after;
  const char* edit1_after;
  const char* written;
};

TEST(CommandList, OperatorActionsOnTheRequestList) {
  const QString r0 = QStringLiteral("68 6A F1 01 0C");
  const QString r1 = QStringLiteral("01 02");
  const QString r2;  // an empty row
  const QString typed = QStringLiteral("10 00");
  const QStringList start{r0, r1, r2};
  const auto none = Qt::NoModifier;
  const ListCase cases[] = {
      {"click copies the row into Edit1", -1, true, Action::kClick, 1, none, start, 1, "01 02", ""},
      {"click on an empty row empties Edit1", 0, true, Action::kClick, 2, none, start, 2, "", ""},
      {">> stores Edit1 into the selected row", 1, true, Action::kStore, 0, none, {r0, typed, r2}, 1,
       "10 00", ""},
      {">> with no row selected appends", -1, true, Action::kStore, 0, none, {r0, r1, r2, typed}, -1,
       "10 00", ""},
      {"Delete removes the selected row", 1, true, Action::kDeleteKey, 0, none, {r0, r2}, -1, "10 00", ""},
      {"Delete with modifiers held", 0, true, Action::kDeleteKey, 0, Qt::ControlModifier | Qt::ShiftModifier,
       {r1, r2}, -1, "10 00", ""},
      {"Delete with no row selected", -1, true, Action::kDeleteKey, 0, none, start, -1, "10 00", ""},
      {"Insert appends an empty row, the selection stays", 2, true, Action::kInsertKey, 0, none,
       {r0, r1, r2, QString()}, 2, "10 00", ""},
      {"Insert with a modifier and no selection", -1, true, Action::kInsertKey, 0, Qt::ControlModifier,
       {r0, r1, r2, QString()}, -1, "10 00", ""},
      {"Send with ChS appends the checksum", 0, true, Action::kSend, 0, none, start, 0, "10 00",
       "68 6A F1 01 0C D0"},
      {"Send without ChS", 0, false, Action::kSend, 0, none, start, 0, "10 00", "68 6A F1 01 0C"},
      {"Send with no row selected", -1, true, Action::kSend, 0, none, start, -1, "10 00", ""},
      {"Send of an empty row", 2, true, Action::kSend, 0, none, start, 2, "10 00", ""},
      {"double-click sends with the checksum whatever ChS shows", 0, false, Action::kDoubleClick, 0, none,
       start, 0, "10 00", "68 6A F1 01 0C D0"},
      {"double-click on an unselected row selects it first", -1, false, Action::kDoubleClick, 1, none,
       start, 1, "01 02", "01 02 03"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PtyPort port;
    ASSERT_TRUE(port.ok());
    WindowFixture w(port.devices);
    TForm1& f = *w.form;
    f.ListBox1->SetRows(start);
    f.ListBox1->SetItemIndex(c.selected);
    f.Edit1->setText(typed);
    f.CheckBox1->setChecked(c.chs);
    f.EnsurePortOpen();
    const QStringList replies_before = f.ListBox2->Rows();

    Perform(f, c.action, c.row, c.modifiers);

    EXPECT_EQ(f.ListBox1->Rows(), c.rows_after);
    EXPECT_EQ(f.ListBox1->ItemIndex(), c.selected_after);
    EXPECT_EQ(f.Edit1->text(), QString::fromLatin1(c.edit1_after));
    EXPECT_EQ(WrittenByTheAction(f, port), c.written);
    EXPECT_EQ(f.ListBox2->Rows(), replies_before);
    EXPECT_TRUE(w.ErrorTexts().empty());
  }
}

// A send opens a closed port first, and a port that cannot be opened
// reaches the error box.
TEST(CommandList, SendOpensThePortOrReportsWhyNot) {
  PtyPort port;
  ASSERT_TRUE(port.ok());
  WindowFixture w(port.devices);
  TForm1& f = *w.form;
  f.ListBox1->SetItemIndex(6);  // "68 6A F1 01 0C"
  ASSERT_FALSE(f.Comm321.Enabled());
  f.Button10->click();
  EXPECT_TRUE(f.Comm321.Enabled());
  EXPECT_EQ(WrittenByTheAction(f, port), "68 6A F1 01 0C D0");

  f.Button2->click();  // "Close"
  f.SpinEdit5->SetValue(0);  // names no device
  f.Button10->click();
  f.ListBox1->OnDblClick();
  EXPECT_EQ(w.ErrorTexts(),
            (std::vector<QString>(2, QStringLiteral("Error opening com port.\n\\\\.\\COM0: "
                                                    "no device has this port number"))));
  EXPECT_FALSE(f.Comm321.Enabled());
}

// --- Command files --------------------------------------------------------

// The shared temporary directory, with the window's QString paths.
class TempDir : public kline_test::TempDir {
 public:
  TempDir() : kline_test::TempDir("cmdlist") {}
  [[nodiscard]] QString File(const char* name, const std::string& bytes) const {
    return QString::fromStdString(Write(name, bytes));
  }
  [[nodiscard]] QString Missing(const char* name) const { return QString::fromStdString(PathOf(name)); }
  [[nodiscard]] QString Path() const { return QString::fromStdString(path()); }
};

TEST(CommandFiles, FirstLoadOffersTheDefaultFileAndCancelCopiesTheRequests) {
  PtyPort port;
  WindowFixture w(port.devices);
  TForm1& f = *w.form;
  const QStringList requests = f.ListBox1->Rows();
  f.ListBox1->SetItemIndex(3);
  f.ListBox2->SetItemIndex(5);

  f.Button4->click();  // the scripted dialog cancels

  ASSERT_EQ(w.dialog.requests.size(), 1U);
  const FileDialogRequest asked = w.dialog.requests[0];  // a copy: more requests follow
  EXPECT_EQ(asked.file_name, QCoreApplication::applicationDirPath() + QStringLiteral("/OBD2.ecu"));
  EXPECT_EQ(asked.name_filters, (QStringList{QStringLiteral("ECU file (*.ecu)"), QStringLiteral("ALL (*)")}));
  EXPECT_EQ(asked.filter_index, 0);
  EXPECT_EQ(f.ListBox1->Rows(), requests);
  EXPECT_EQ(f.ListBox1->ItemIndex(), 3);
  EXPECT_EQ(f.ListBox2->Rows(), requests);  // 13 rows now, no longer 20 empty ones
  EXPECT_EQ(f.ListBox2->ItemIndex(), -1);
  EXPECT_TRUE(w.ErrorTexts().empty());

  f.Button4->click();  // a cancelled dialog keeps the name
  ASSERT_EQ(w.dialog.requests.size(), 2U);
  EXPECT_EQ(w.dialog.requests[1].file_name, asked.file_name);
}

TEST(CommandFiles, ShippedFileHoldsTheDefaultRequests) {
  PtyPort port;
  WindowFixture w(port.devices);
  TForm1& f = *w.form;
  const QStringList defaults = f.ListBox1->Rows();
  f.ListBox1->SetRows({QStringLiteral("01 02")});
  f.ListBox1->SetItemIndex(0);
  const QString shipped = QStringLiteral(KLINE_SHIPPED_COMMAND_FILE);
  w.dialog.answers = {shipped};

  f.Button4->click();

  EXPECT_TRUE(w.ErrorTexts().empty());
  EXPECT_EQ(f.ListBox1->Rows(), defaults);
  EXPECT_EQ(f.ListBox1->ItemIndex(), -1);
  EXPECT_EQ(f.ListBox2->Rows(), defaults);
  EXPECT_EQ(f.OpenDialog1->FileName, shipped);
  f.Button4->click();  // the next dialog starts from the confirmed file
  EXPECT_EQ(w.dialog.requests.back().file_name, shipped);
}

TEST(CommandFiles, LoadedRowsAreShownWholeAndSentCutTo255Characters) {
  PtyPort port;
  ASSERT_TRUE(port.ok());
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  std::string long_row;
  for (int i = 0; i < 100; ++i) long_row += "41 ";  // 300 characters, 100 pairs
  WindowFixture w(port.devices);
  TForm1& f = *w.form;
  w.dialog.answers = {dir.File("long.ecu", long_row + "\r\n\xEF\xBB\xBF" "68\r\n")};

  f.Button4->click();

  ASSERT_EQ(f.ListBox1->Count(), 2);
  EXPECT_EQ(f.ListBox1->Row(0), QString::fromLatin1(long_row));
  // One character per byte: a byte-order mark stays three characters.
  EXPECT_EQ(f.ListBox1->Row(1), QString::fromLatin1("\xEF\xBB\xBF" "68"));
  EXPECT_EQ(f.ListBox2->Rows(), f.ListBox1->Rows());

  f.ListBox1->SetItemIndex(0);
  f.Button10->click();
  std::string expected;
  for (int i = 0; i < 85; ++i) expected += "41 ";
  expected += "95";  // 85 * 0x41 = 0x1595
  EXPECT_EQ(WrittenByTheAction(f, port), expected);
}

// Rows longer than the editor line's usual limit (32767) go to Edit1 whole
// when selected and come back whole with ">>"; the reply list shows the
// same rows without holding them twice, and a reply replaces only its row.
TEST(CommandFiles, RowsOfAnyLengthSurviveSelectionAndStore) {
  PtyPort port;
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  WindowFixture w(port.devices);
  TForm1& f = *w.form;
  const std::string long_row(100000, 'A');
  w.dialog.answers = {dir.File("long.ecu", "01 02\n" + long_row + "\n03 04")};
  f.Button4->click();
  ASSERT_EQ(f.ListBox1->Count(), 3);

  QTest::mouseClick(f.ListBox1->viewport(), Qt::LeftButton, {}, RowCentre(*f.ListBox1, 1));
  ASSERT_EQ(f.ListBox1->ItemIndex(), 1);
  EXPECT_EQ(f.Edit1->Text(), QString::fromLatin1(long_row));
  // The line lays out only the start; the tooltip says the rest is kept.
  EXPECT_EQ(f.Edit1->text().size(), EditLine::kShownChars);
  EXPECT_TRUE(f.Edit1->toolTip().contains(QString::number(100000 - EditLine::kShownChars)));
  f.Button6->click();
  EXPECT_EQ(f.ListBox1->Row(1), QString::fromLatin1(long_row));
  EXPECT_EQ(f.ListBox1->ItemIndex(), 1);
  // An edit of the start keeps the end.
  f.Edit1->setFocus();
  f.Edit1->setCursorPosition(0);
  QTest::keyClicks(f.Edit1, QStringLiteral("B"));
  f.Button6->click();
  EXPECT_EQ(f.ListBox1->Row(1), QStringLiteral("B") + QString::fromLatin1(long_row));
  // A short row afterwards is shown whole, and the tooltip is plain again.
  QTest::mouseClick(f.ListBox1->viewport(), Qt::LeftButton, {}, RowCentre(*f.ListBox1, 0));
  EXPECT_EQ(f.Edit1->text(), QStringLiteral("01 02"));
  EXPECT_EQ(f.Edit1->Text(), QStringLiteral("01 02"));
  EXPECT_EQ(f.Edit1->toolTip(), QStringLiteral("Request to store"));

  f.ListBox2->SetRow(0, QStringLiteral(" 48 6B"));  // as a reply writes its row
  EXPECT_EQ(f.ListBox2->Rows(), (QStringList{QStringLiteral(" 48 6B"), QString::fromLatin1(long_row),
                                             QStringLiteral("03 04")}));
  EXPECT_EQ(f.ListBox1->Row(0), QStringLiteral("01 02"));
  // What item views are given of a long row is only its start.
  const QString shown = f.ListBox2->model()->index(1, 0).data().toString();
  EXPECT_EQ(shown.size(), ListRows::kDisplayChars + 1);
  EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
}

TEST(CommandFiles, EmptyFileEmptiesBothLists) {
  PtyPort port;
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  WindowFixture w(port.devices);
  TForm1& f = *w.form;
  w.dialog.answers = {dir.File("empty.ecu", "")};
  f.Button4->click();
  EXPECT_EQ(f.ListBox1->Count(), 0);
  EXPECT_EQ(f.ListBox2->Count(), 0);
  EXPECT_TRUE(w.ErrorTexts().empty());
}

TEST(CommandFiles, FileThatCannotBeReadShowsTheErrorAndKeepsBothLists) {
  PtyPort port;
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  WindowFixture w(port.devices);
  TForm1& f = *w.form;
  const QStringList requests = f.ListBox1->Rows();
  const QStringList replies = f.ListBox2->Rows();
  f.ListBox1->SetItemIndex(2);
  const QString missing = dir.Missing("missing.ecu");
  const QString folder = dir.Path();
  // Above the size cap (sparse: no disk is used).
  const QString huge = dir.File("huge.ecu", "");
  ASSERT_EQ(::truncate(huge.toLocal8Bit().constData(), static_cast<off_t>(kMaxCommandFileBytes + 1)), 0);
  w.dialog.answers = {missing, folder, huge};  // a file that is not there, a folder, a huge file

  for (int attempt = 0; attempt < 3; ++attempt) f.Button4->click();

  EXPECT_EQ(w.ErrorTexts(),
            (std::vector<QString>{QStringLiteral("Cannot open file ") + missing + u'.',
                                  QStringLiteral("Cannot open file ") + folder + u'.',
                                  QStringLiteral("Cannot open file ") + huge +
                                      QStringLiteral("\nThe file is too large for a command file: 134217729 "
                                                     "bytes, at most 134217728 are read.")}));
  EXPECT_EQ(f.ListBox1->Rows(), requests);
  EXPECT_EQ(f.ListBox1->ItemIndex(), 2);
  EXPECT_EQ(f.ListBox2->Rows(), replies);  // still 20 empty rows: no copy
  EXPECT_EQ(f.OpenDialog1->FileName, huge);
}

}  // namespace
}  // namespace console
