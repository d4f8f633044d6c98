// What the status bar and the request list tell a new user, through the
// window on virtual time: messages that live for a while and then give way
// to what the port is doing; "Send" with no row selected; typed hex that is
// not all sent, named in the status bar and marked in the request list.
#include <gtest/gtest.h>

#include <QBrush>
#include <QTest>
#include <chrono>
#include <string>

#include "wakeup_sim_window.h"

namespace console {
namespace {

using namespace std::chrono_literals;
using testing::SimWindow;

constexpr auto kVirtual = SimWindow::Time::kVirtual;
const std::string kOpen = "Port open: \\\\.\\COM2 = simulated ECU (default), 10400 baud";

std::string Status(TForm1& f) { return f.StatusBar1->PanelText().toStdString(); }

// A message stays for its time, then the standing text shows what the port
// is doing: closed before the first open, open on what, polling or not.
TEST(StatusBar, MessagesGoAndThePortStateComesBack) {
  SimWindow w("default", kVirtual);
  TForm1& f = w.form();
  EXPECT_EQ(Status(f), "");

  f.Button10->click();  // "Send" with no row selected
  EXPECT_EQ(Status(f), "Send: no row selected: select a request in the list first");
  EXPECT_EQ(w.TesterBytes(), "");
  w.RunFor(7s);
  EXPECT_EQ(Status(f), "");

  f.Button1->click();
  EXPECT_EQ(Status(f), kOpen);
  w.line->InjectFramingError(0x55);
  ASSERT_TRUE(w.RunUntil([&] { return Status(f) == "error: framing error"; })) << Status(f);
  w.RunFor(11s);
  EXPECT_EQ(Status(f), kOpen);

  f.SpinEdit3->SetValue(60);
  f.Button5->click();
  EXPECT_EQ(Status(f), kOpen + "; polling every 60 ms");
  w.RunFor(200ms);  // ticks sent requests meanwhile
  EXPECT_EQ(Status(f), kOpen + "; polling every 60 ms");
  f.Button5->click();
  EXPECT_EQ(Status(f), kOpen);

  f.Button2->click();
  EXPECT_EQ(Status(f), "Port closed: \\\\.\\COM2");
}

// "68 6A F1 01 0G" sends 68 6A F1 01 and its checksum, "68,6A,F1,01,03"
// sends 68 68: the conversion stays as it is, but the status bar names what
// was sent and where it stopped, and the request list marks such rows (their
// text unchanged) with the reason as their tooltip.
TEST(StatusBar, TypedHexThatIsNotAllSentIsToldAndMarked) {
  struct Case {
    const char* row;
    bool checksum;
    const char* sent;    // on the line
    const char* status;  // after "Send"; empty: as before the send
    const char* note;    // the row's tooltip; empty: not marked
  };
  const Case cases[] = {
      {"68 6A F1 01 0G", true, "68 6A F1 01 C4",
       "Sent only 68 6A F1 01 and the checksum C4: the conversion stopped at \"0G\" (character 13), the rest was not "
       "sent",
       "Not sent whole: the conversion stops at \"0G\" (character 13); 68 6A F1 01 is sent"},
      {"68,6A,F1,01,03", true, "68 68",
       "Sent only 68 and the checksum 68: the conversion stopped at \",6\" (character 3), the rest was not sent",
       "Not sent whole: the conversion stops at \",6\" (character 3); 68 is sent"},
      {"68,6A,F1,01,03", false, "68",
       "Sent only 68: the conversion stopped at \",6\" (character 3), the rest was not sent",
       "Not sent whole: the conversion stops at \",6\" (character 3); 68 is sent"},
      {"GG", false, "", "Nothing sent: the conversion stopped at \"GG\" (character 1), the rest was not sent",
       "Not sent whole: the conversion stops at \"GG\" (character 1); no bytes are sent"},
      {"68 6A F", true, "", "Nothing sent: an odd number of characters (5) once the spaces are removed",
       "Not sent: an odd number of characters (5) once the spaces are removed"},
      {"68 6A F1 01 0C", true, "68 6A F1 01 0C D0", "", ""},
      {"", true, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.row) + (c.checksum ? " with checksum" : ""));
    SimWindow w("default", kVirtual);
    TForm1& f = w.form();
    f.Button1->click();
    w.line->SetSilent(true);
    f.ListBox1->SetRows({QString::fromLatin1(c.row), QStringLiteral("68 6A F1 01 0C")});
    const QModelIndex row = f.ListBox1->Model().index(0);
    EXPECT_EQ(row.data(Qt::ToolTipRole).toString().toStdString(), c.note);
    EXPECT_EQ(row.data(Qt::ForegroundRole).canConvert<QBrush>(), *c.note != '\0');
    EXPECT_EQ(row.data(Qt::DisplayRole).toString().toStdString(), c.row);  // the text as it is
    EXPECT_FALSE(f.ListBox1->Model().index(1).data(Qt::ForegroundRole).isValid());

    f.CheckBox1->setChecked(c.checksum);
    f.ListBox1->SetItemIndex(0);
    f.Button10->click();
    w.RunFor(50ms);
    EXPECT_EQ(w.TesterBytes(), c.sent);
    EXPECT_EQ(Status(f), *c.status != '\0' ? std::string(c.status) : kOpen);
  }
}

// The mark follows the row's text: ">>" storing a good request takes it away.
TEST(StatusBar, TheMarkFollowsTheRow) {
  SimWindow w("default", kVirtual);
  TForm1& f = w.form();
  f.ListBox1->SetRows({QStringLiteral("01 0G")});
  EXPECT_TRUE(f.ListBox1->Model().index(0).data(Qt::ForegroundRole).isValid());
  f.ListBox1->SetItemIndex(0);
  f.Edit1->SetText(QStringLiteral("01 0C"));
  f.Button6->click();
  EXPECT_FALSE(f.ListBox1->Model().index(0).data(Qt::ForegroundRole).isValid());
  // Rows past a send's 255 characters are never read.
  QString long_row;
  for (int i = 0; i < 100; ++i) long_row += QStringLiteral("0C ");
  f.ListBox1->SetRow(0, long_row);
  EXPECT_EQ(f.ListBox1->Model().index(0).data(Qt::ToolTipRole).toString(),
            QStringLiteral("Not sent whole: only the first 255 characters are read"));
  // The reply list is not checked.
  f.ListBox2->SetRows({QStringLiteral("01 0G")});
  EXPECT_FALSE(f.ListBox2->Model().index(0).data(Qt::ForegroundRole).isValid());
}

}  // namespace
}  // namespace console
