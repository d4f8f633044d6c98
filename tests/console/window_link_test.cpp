// "OpenPort", "Close", closing the window, and the open failures reaching
// the error box.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "serial/linux_serial_device.h"
#include "sim/sim_device.h"
#include "sim/simulated_line.h"
#include "tests/support/pty_pair.h"
#include "wakeup_sim_window.h"
#include "window_fixture.h"

namespace console {
namespace {

using testing::NoDevices;
using testing::WindowFixture;

TEST(WindowLink, OpenFailuresReachTheErrorBox) {
  struct Case {
    const char* port_text;
    const char* status;
    const char* device_asked;
  };
  const Case cases[] = {
      {"7", "Open port: \\\\.\\COM7...", "\\\\.\\COM7"},
      {"abc", "Open port: \\\\.\\COM0...", "\\\\.\\COM0"},
      {"-3", "Open port: \\\\.\\COM-3...", "\\\\.\\COM-3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port_text);
    NoDevices devices;
    WindowFixture w(devices);
    TForm1& f = *w.form;
    f.ListBox1->SetItemIndex(4);
    f.SpinEdit5->SetText(QString::fromLatin1(c.port_text));
    f.Button1->click();
    EXPECT_EQ(f.StatusBar1->PanelText(), QString::fromLatin1(c.status));
    ASSERT_EQ(w.errors.shown.size(), 1U);
    EXPECT_EQ(w.errors.shown[0].text, QStringLiteral("Error opening com port.\n") +
                                          QString::fromLatin1(c.device_asked) +
                                          QStringLiteral(": no device has this port number"));
    EXPECT_EQ(w.errors.shown[0].caption, ApplicationTitleText());
    EXPECT_EQ(devices.asked, std::vector<std::string>{c.device_asked});
    EXPECT_FALSE(f.Comm321.Enabled());
    EXPECT_EQ(f.ListBox1->ItemIndex(), 4);  // row 0 not selected
    EXPECT_TRUE(f.isVisible());             // the window goes on
  }
}

// The first line is the message with the full stop rule; the second names
// the device and the system's reason.
TEST(WindowLink, OpenFailuresOfRealDevicesSayWhichDeviceAndWhy) {
  struct Case {
    int port;
    const char* text;
  };
  const Case cases[] = {
      {7, "Error opening com port.\n/nonexistent/ttyUSB7: No such file or directory"},
      {8, "File handle is not a comm handle. \n/dev/null: Inappropriate ioctl for device"},
      {9, "Error opening com port.\n/: Is a directory"},
  };
  serial::LinuxDeviceProvider devices{{{7, "/nonexistent/ttyUSB7"}, {8, "/dev/null"}, {9, "/"}}};
  WindowFixture w(devices);
  std::vector<QString> expected;
  for (const auto& c : cases) {
    w.form->SpinEdit5->SetValue(c.port);
    w.form->Button1->click();
    EXPECT_FALSE(w.form->Comm321.Enabled());
    expected.push_back(QString::fromLatin1(c.text));
  }
  EXPECT_EQ(w.ErrorTexts(), expected);
}

TEST(WindowLink, WhatAHandlerRaisesGoesToTheErrorBoxAndTheWindowGoesOn) {
  NoDevices devices;
  WindowFixture w(devices);
  bool after_the_raise = false;
  w.form->CallHandler([&] {
    throw std::range_error("Range check error");
    after_the_raise = true;  // skipped, as the rest of a handler is
  });
  w.form->CallHandler([] { throw 42; });
  EXPECT_FALSE(after_the_raise);
  const std::vector<QString> expected{QStringLiteral("Range check error."), QStringLiteral("Unknown error.")};
  EXPECT_EQ(w.ErrorTexts(), expected);
  w.form->Button7->click();  // handlers still run
  EXPECT_TRUE(w.form->Memo1->toPlainText().isEmpty());
}

TEST(WindowLink, CloseOnAClosedPortDoesNothing) {
  NoDevices devices;
  WindowFixture w(devices);
  w.form->Button2->click();
  EXPECT_TRUE(w.errors.shown.empty());
  EXPECT_TRUE(devices.asked.empty());
  EXPECT_TRUE(w.form->StatusBar1->PanelText().isEmpty());
}

TEST(WindowLink, LineErrorsShowInTheStatusBar) {
  NoDevices devices;
  WindowFixture w(devices);
  w.form->Comm321Error(serial::line_error::kBreak | serial::line_error::kFrame);
  EXPECT_EQ(w.form->StatusBar1->PanelText(), QStringLiteral("error: framing error, break"));
}

TEST(WindowLink, ClosingTheWindowStopsTheCycleTimer) {
  NoDevices devices;
  WindowFixture w(devices);
  w.form->Timer1->SetInterval(1000);
  w.form->Timer1->Start();
  EXPECT_TRUE(w.form->close());
  EXPECT_FALSE(w.form->Timer1->Enabled());
  EXPECT_FALSE(w.form->isVisible());
}

}  // namespace
}  // namespace console

namespace console {
namespace {

// The window on a pseudo-terminal: port 2 is the slave, the master plays
// the far end of the cable.
class WindowOnPty : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pty.ok()); }

  kline_test::PtyPair pty;
  serial::LinuxDeviceProvider devices{{{2, pty.slave_path()}}};
  WindowFixture w{devices};
  TForm1& f = *w.form;
};

TEST_F(WindowOnPty, OpenPortOpensSelectsRowZeroAndLeavesEdit1) {
  f.Edit1->setText(QStringLiteral("typed"));
  f.Button1->click();
  EXPECT_TRUE(w.errors.shown.empty());
  EXPECT_TRUE(f.Comm321.Enabled());
  EXPECT_EQ(f.StatusBar1->PanelText(),
            QStringLiteral("Port open: \\\\.\\COM2 = ") + QString::fromStdString(pty.slave_path()) +
                QStringLiteral(", 10400 baud"));
  EXPECT_EQ(f.Comm321.BaudRate, 10400U);
  EXPECT_EQ(f.Comm321.RxQueue, 1024U);
  EXPECT_EQ(f.Comm321.TxQueue, 0U);
  EXPECT_EQ(f.ListBox1->ItemIndex(), 0);
  EXPECT_EQ(f.Edit1->text(), QStringLiteral("typed"));

  // Again while open: the port stays as it was, and the status says so.
  f.ListBox1->SetItemIndex(3);
  f.SpinEdit5->SetValue(9);
  f.Button1->click();
  EXPECT_EQ(f.StatusBar1->PanelText(),
            QStringLiteral("Port open: \\\\.\\COM2 = ") + QString::fromStdString(pty.slave_path()) +
                QStringLiteral(", 10400 baud"));
  EXPECT_TRUE(f.Comm321.Enabled());
  EXPECT_EQ(f.Comm321.CommPort, "\\\\.\\COM2");
  EXPECT_EQ(f.ListBox1->ItemIndex(), 0);
  EXPECT_TRUE(w.errors.shown.empty());
}

TEST_F(WindowOnPty, ARequestGoesOutAndItsReplyReachesLogAndReplyRow) {
  f.Button1->click();
  ASSERT_TRUE(f.Comm321.Enabled());
  f.ListBox1->SetItemIndex(6);  // 68 6A F1 01 0C
  f.SendRequestRow(6, true);
  const std::vector<std::uint8_t> request{0x68, 0x6A, 0xF1, 0x01, 0x0C, 0xD0};
  EXPECT_EQ(pty.Receive(request.size(), std::chrono::seconds(10)), request);

  // The interface's echo and the ECU's reply, without a pause.
  std::vector<std::uint8_t> line = request;
  line.insert(line.end(), {0x48, 0x6B, 0x10, 0x41, 0x0C, 0x1B});
  ASSERT_TRUE(pty.Send(line));
  EXPECT_TRUE(QTest::qWaitFor([&] { return f.ListBox2->Row(6).endsWith(QStringLiteral("1B ")); }, 10000));
  EXPECT_EQ(f.ListBox2->Row(6), QStringLiteral(" 48 6B 10 41 0C 1B "));
  EXPECT_TRUE(f.Memo1->toPlainText().endsWith(QStringLiteral("41 0C 1B ")));
}

TEST_F(WindowOnPty, CloseReleasesThePortForOthers) {
  f.Button1->click();
  ASSERT_TRUE(f.Comm321.Enabled());
  serial::LinuxSerialDevice other(pty.slave_path());
  EXPECT_FALSE(other.Open(serial::LinkSettings{}).ok());  // held exclusively
  f.Button2->click();
  EXPECT_FALSE(f.Comm321.Enabled());
  EXPECT_EQ(f.StatusBar1->PanelText(), QStringLiteral("Port closed: \\\\.\\COM2"));
  EXPECT_TRUE(other.Open(serial::LinkSettings{}).ok());
  other.Close();
}

TEST_F(WindowOnPty, APortHeldElsewhereFailsUntilItIsLetGo) {
  auto other = std::make_unique<serial::LinuxSerialDevice>(pty.slave_path());
  ASSERT_TRUE(other->Open(serial::LinkSettings{}).ok());
  f.Button1->click();
  EXPECT_FALSE(f.Comm321.Enabled());
  EXPECT_EQ(w.ErrorTexts(), std::vector<QString>{
                                QStringLiteral("Error opening com port.\n") +
                                QString::fromStdString(pty.slave_path()) +
                                QStringLiteral(": Device or resource busy; another program holds the port")});
  other->Close();
  f.Button1->click();
  EXPECT_TRUE(f.Comm321.Enabled());
  EXPECT_EQ(w.errors.shown.size(), 1U);
}

TEST_F(WindowOnPty, ClosingTheWindowStopsTheTimerAndClosesThePort) {
  f.Button1->click();
  ASSERT_TRUE(f.Comm321.Enabled());
  f.Timer1->SetInterval(50);
  f.Timer1->Start();
  EXPECT_TRUE(f.close());
  EXPECT_FALSE(f.Timer1->Enabled());
  EXPECT_FALSE(f.Comm321.Enabled());
  EXPECT_FALSE(f.isVisible());
  EXPECT_TRUE(w.errors.shown.empty());
}

}  // namespace
}  // namespace console

namespace console {
namespace {

// The window on the simulated K-line: every port number opens the one line.
class WindowOnSimulatedLine : public ::testing::Test {
 protected:
  sim::SimDeviceProvider devices{std::make_shared<sim::SimulatedLine>()};
  WindowFixture w{devices};
  TForm1& f = *w.form;
};

TEST_F(WindowOnSimulatedLine, OpenPortCloseAndOpenAgain) {
  f.SpinEdit5->SetValue(5);
  f.Button1->click();
  EXPECT_TRUE(w.errors.shown.empty());
  EXPECT_TRUE(f.Comm321.Enabled());
  EXPECT_TRUE(devices.line().IsOpen());
  EXPECT_EQ(f.StatusBar1->PanelText(),
            QStringLiteral("Port open: \\\\.\\COM5 = simulated ECU (default), 10400 baud"));
  EXPECT_EQ(f.ListBox1->ItemIndex(), 0);

  // A second window finds the line held.
  WindowFixture second(devices);
  second.form->Button1->click();
  EXPECT_EQ(second.ErrorTexts(),
            std::vector<QString>{QStringLiteral(
                "Error opening com port.\nsimulated ECU (default): Device or resource busy; "
                "another window holds the simulated line")});

  f.Button2->click();
  EXPECT_FALSE(f.Comm321.Enabled());
  EXPECT_FALSE(devices.line().IsOpen());
  second.form->Button1->click();
  EXPECT_TRUE(second.form->Comm321.Enabled());
  second.form->Button2->click();

  f.Button1->click();
  EXPECT_TRUE(f.Comm321.Enabled());
  EXPECT_EQ(w.errors.shown.size(), 0U);
}

// A K-line echoes the fast init's low pulse as a break: the tester's own, so
// the status keeps saying what is open. A framing error it did not cause is
// still told.
// On virtual time: the echo is told apart by its time after the release, so
// on the wall clock a loaded machine could make it look foreign.
TEST(WindowOnVirtualLine, OwnBreakIsNoLineErrorAForeignOneIs) {
  testing::SimWindow w("default", testing::SimWindow::Time::kVirtual);
  TForm1& f = w.form();
  const QString open = QStringLiteral("Port open: \\\\.\\COM2 = simulated ECU (default), 10400 baud");
  f.Button1->click();
  f.Button7->click();
  f.Button8->click();  // "FastInit+Init" with the window's defaults
  // The break's 00, the start request's echo and the ECU's answer (C1 EF 8F ...).
  ASSERT_TRUE(w.RunUntil([&] { return f.Memo1->Lines().size() >= 3; })) << f.Memo1->toPlainText().toStdString();
  EXPECT_EQ(f.Memo1->Lines().front(), QStringLiteral("00 "));
  EXPECT_EQ(f.StatusBar1->PanelText(), open);

  w.line->InjectFramingError(0x55);
  EXPECT_TRUE(w.RunUntil([&] { return f.StatusBar1->PanelText() == QStringLiteral("error: framing error"); }))
      << f.StatusBar1->PanelText().toStdString();
}

TEST_F(WindowOnSimulatedLine, ClosingTheWindowClosesTheLine) {
  f.Button1->click();
  ASSERT_TRUE(f.Comm321.Enabled());
  f.Timer1->SetInterval(20);
  f.Timer1->Start();
  EXPECT_TRUE(f.close());
  EXPECT_FALSE(f.Timer1->Enabled());
  EXPECT_FALSE(f.Comm321.Enabled());
  EXPECT_FALSE(devices.line().IsOpen());
}

TEST_F(WindowOnSimulatedLine, BytesFromTheLineReachTheLogThroughTheEventLoop) {
  f.Button1->click();
  ASSERT_TRUE(f.Comm321.Enabled());
  f.Button7->click();
  devices.line().InjectBytes({0x48, 0x6B, 0x10});
  EXPECT_TRUE(QTest::qWaitFor([&] { return !f.Memo1->toPlainText().isEmpty(); }, 10000));
  EXPECT_EQ(f.Memo1->Lines(), QStringList{QStringLiteral("48 6B 10 ")});
  EXPECT_EQ(f.Rx.RxHex.str(), "48 6B 10 ");
}

}  // namespace
}  // namespace console

namespace console {
namespace {

// A pulled cable: the status bar says which device went and why, the port is
// let go, and the next send opens it afresh once it is back.
TEST(WindowPulledCable, PtyWhoseFarEndGoesAndComesBack) {
  char dir_template[] = "/tmp/kline-replug-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  const std::string link = dir + "/ttyUSB0";  // as a udev link names the adapter
  auto pty = std::make_unique<kline_test::PtyPair>();
  ASSERT_TRUE(pty->ok());
  ASSERT_EQ(symlink(pty->slave_path().c_str(), link.c_str()), 0);

  serial::LinuxDeviceProvider devices{{{2, link}}};
  WindowFixture w(devices);
  TForm1& f = *w.form;
  f.Button1->click();
  ASSERT_TRUE(f.Comm321.Enabled());

  pty.reset();  // the adapter is pulled
  const QString lost = QString::fromStdString("error: port lost: " + link + ": Input/output error");
  EXPECT_TRUE(QTest::qWaitFor([&] { return f.StatusBar1->PanelText() == lost; }, 10000))
      << f.StatusBar1->PanelText().toStdString();
  EXPECT_FALSE(f.Comm321.Enabled());

  // Still gone: the send says so.
  ASSERT_EQ(::unlink(link.c_str()), 0);
  f.ListBox1->SetItemIndex(6);  // 68 6A F1 01 0C
  f.Button10->click();
  EXPECT_EQ(w.ErrorTexts(), std::vector<QString>{QString::fromStdString(
                                "Error opening com port.\n" + link + ": No such file or directory")});

  // Plugged in again: the next send opens it, without "Close" first.
  pty = std::make_unique<kline_test::PtyPair>();
  ASSERT_TRUE(pty->ok());
  ASSERT_EQ(symlink(pty->slave_path().c_str(), link.c_str()), 0);
  f.Button10->click();
  EXPECT_TRUE(f.Comm321.Enabled());
  const std::vector<std::uint8_t> request{0x68, 0x6A, 0xF1, 0x01, 0x0C, 0xD0};
  EXPECT_EQ(pty->Receive(request.size(), std::chrono::seconds(10)), request);
  EXPECT_EQ(f.StatusBar1->PanelText(),
            QString::fromStdString("Port open: \\\\.\\COM2 = " + link + ", 10400 baud"));
  EXPECT_EQ(w.errors.shown.size(), 1U);

  f.Button2->click();
  ::unlink(link.c_str());
  ::rmdir(dir.c_str());
}

TEST(WindowPulledCable, SimulatedCablePulledAndPluggedInAgain) {
  sim::SimDeviceProvider devices{std::make_shared<sim::SimulatedLine>()};
  WindowFixture w(devices);
  TForm1& f = *w.form;
  f.Button1->click();
  ASSERT_TRUE(f.Comm321.Enabled());

  devices.line().SetCablePulled(true);
  const QString lost = QStringLiteral("error: port lost: simulated ECU (default): Input/output error");
  EXPECT_TRUE(QTest::qWaitFor([&] { return f.StatusBar1->PanelText() == lost; }, 10000))
      << f.StatusBar1->PanelText().toStdString();
  EXPECT_FALSE(f.Comm321.Enabled());
  EXPECT_FALSE(devices.line().IsOpen());

  f.Button1->click();
  EXPECT_EQ(w.ErrorTexts(), std::vector<QString>{QStringLiteral(
                                "Error opening com port.\nsimulated ECU (default): No such device; "
                                "the cable is pulled")});

  devices.line().SetCablePulled(false);
  const auto sent_before = devices.line().Counters().tester_bytes;
  f.ListBox1->SetItemIndex(6);
  f.Button10->click();
  EXPECT_TRUE(f.Comm321.Enabled());
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return devices.line().Counters().tester_bytes == sent_before + 6; }, 10000));
  EXPECT_EQ(w.errors.shown.size(), 1U);
}

}  // namespace
}  // namespace console
