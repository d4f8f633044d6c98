// "Check port..." in the log's context menu: the same lines as
// --check-port, in a window of their own; an open port is left alone.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QPlainTextEdit>
#include <memory>

#include "app/port_check_command.h"
#include "tests/support/fake_serial_device.h"
#include "window_fixture.h"
#include "wakeup_sim_window.h"

namespace console {
namespace {

using testing::SimWindow;

QAction* CheckPortAction(TForm1& form, std::unique_ptr<QMenu>& menu) {
  menu.reset(form.Memo1->ContextMenu());
  return menu->findChild<QAction*>(QStringLiteral("CheckPortAction"));
}

QString CheckText(TForm1& form) {
  if (form.PortCheckWindow() == nullptr) return {};
  return form.PortCheckWindow()->findChild<QPlainTextEdit*>(QStringLiteral("PortCheckText"))->toPlainText();
}

TEST(PortCheckWindow, ShowsTheLinesOfTheCheckBesideTheLineTraceEntry) {
  SimWindow s("default");
  TForm1& f = s.form();
  std::unique_ptr<QMenu> menu;
  EXPECT_EQ(CheckPortAction(f, menu), nullptr) << "no check, no entry";

  int asked_for = 0;
  f.SetPortCheck([&](int number) {
    asked_for = number;
    return app::CheckPortLines(s.devices, true, number);
  });
  f.SpinEdit5->SetValue(7);
  QAction* action = CheckPortAction(f, menu);
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(action->text(), QStringLiteral("Check port..."));
  EXPECT_NE(menu->findChild<QAction*>(QStringLiteral("LineTraceAction")), nullptr);
  action->trigger();

  EXPECT_EQ(asked_for, 7);
  ASSERT_NE(f.PortCheckWindow(), nullptr);
  EXPECT_TRUE(f.PortCheckWindow()->isVisible());
  EXPECT_EQ(f.PortCheckWindow()->windowTitle(), QStringLiteral("Check port COM7"));
  const QString text = CheckText(f);
  EXPECT_TRUE(text.contains(QStringLiteral("ok      echo: 5 bytes came back unchanged"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("skipped device: the simulated line has no device node")));
  EXPECT_TRUE(text.endsWith(QStringLiteral("Nothing failed.")));
  EXPECT_FALSE(f.Comm321.Enabled()) << "the check leaves the port closed";
  EXPECT_TRUE(s.window.ErrorTexts().empty());
}

TEST(PortCheckWindow, AnOpenPortIsNotCheckedAndTheOperatorIsToldWhy) {
  SimWindow s("default");
  TForm1& f = s.form();
  bool checked = false;
  f.SetPortCheck([&](int) {
    checked = true;
    return std::vector<serial::CheckLine>{};
  });
  f.Button1->click();
  ASSERT_TRUE(f.Comm321.Enabled());
  std::unique_ptr<QMenu> menu;
  CheckPortAction(f, menu)->trigger();
  EXPECT_FALSE(checked);
  EXPECT_TRUE(CheckText(f).contains(QStringLiteral("COM2 is open in this window: click \"Close\", then check it again")))
      << CheckText(f).toStdString();
  EXPECT_TRUE(f.Comm321.Enabled());
}

// A program that opens the port after us and reads its bytes: the next
// request after a silent one names it in the status bar.
TEST(PortCheckWindow, ALateHolderOfTheOpenPortIsNamedInTheStatusBar) {
  kline_test::FakeLine line;  // takes writes, never answers
  kline_test::FakeProvider provider(line);
  testing::WindowFixture window(provider);
  TForm1& f = *window.form;
  f.Comm321.SilenceBeforeHolderCheck = std::chrono::milliseconds(0);
  line.other_holders = "/dev/ttyUSB0 is also open in cat (pid 4242): close it and open the port again";
  f.ListBox1->SetRows({"68 6A F1 01 00"});
  f.Button1->click();
  ASSERT_TRUE(f.Comm321.Enabled());
  f.Button10->click();
  EXPECT_FALSE(f.StatusBar1->PanelText().contains(QStringLiteral("cat (pid 4242)")));
  f.Button10->click();
  EXPECT_EQ(f.StatusBar1->PanelText(), QString::fromStdString(line.other_holders));
}

}  // namespace
}  // namespace console
