// "Port..." in the log's context menu: the serial devices the system has, the
// one chosen mapped to the window's port number (or, where the number is the
// device, the number set), the status bar and the number's tooltip saying
// what the number opens; and the system's choice, which remembers the
// mapping in the user's configuration folder for the next start.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/port_map_file.h"
#include "app/system_devices.h"
#include "console/port_dialog.h"
#include "tests/support/pty_pair.h"
#include "tests/support/temp_dir.h"
#include "window_fixture.h"

namespace console {
namespace {

using testing::NoDevices;
using testing::WindowFixture;

class FakePortChoice : public PortChoice {
 public:
  std::vector<serial::FoundPort> ports;
  std::map<int, std::string> mapped;  // what Map was asked
  bool maps = true;
  std::string not_kept;  // Map's error; empty: kept

  std::vector<serial::FoundPort> Ports() override { return ports; }
  std::string DeviceOf(int number) const override {
    if (number < 1) return {};
    const auto it = mapped.find(number);
    return it != mapped.end() ? it->second : "/dev/ttyS" + std::to_string(number - 1);
  }
  bool Maps() const override { return maps; }
  core::Result<void> Map(int number, const std::string& path) override {
    mapped[number] = path;
    if (!not_kept.empty()) return core::Error{not_kept};
    return core::Ok();
  }
};

const serial::FoundPort kFtdi{"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "/dev/ttyUSB0",
                              "FTDI FT232R USB UART, serial A50285BI (USB 0403:6001, ftdi_sio)", 0};
const serial::FoundPort kUart{"/dev/ttyS0", "/dev/ttyS0", "built-in UART 16550A", 0};

QAction* PortAction(TForm1& form, std::unique_ptr<QMenu>& menu) {
  menu.reset(form.Memo1->ContextMenu());
  return menu->findChild<QAction*>(QStringLiteral("PortAction"));
}

PortDialog* OpenDialog(TForm1& form) {
  std::unique_ptr<QMenu> menu;
  QAction* action = PortAction(form, menu);
  if (action == nullptr) return nullptr;
  action->trigger();
  return form.PortChooserOf() == nullptr ? nullptr : form.PortChooserOf()->Dialog();
}

QPushButton* Ok(PortDialog& dialog) {
  for (QPushButton* b : dialog.findChildren<QPushButton*>()) {
    if (b->text().remove(u'&') == QStringLiteral("OK")) return b;
  }
  return nullptr;
}

TEST(PortDialog, ChoosingADeviceMapsTheWindowsNumberToItAndSaysSo) {
  NoDevices devices;
  WindowFixture window(devices);
  TForm1& f = *window.form;
  std::unique_ptr<QMenu> menu;
  EXPECT_EQ(PortAction(f, menu), nullptr) << "no choice, no entry";
  EXPECT_EQ(f.SpinEdit5->toolTip(), QStringLiteral("Port number"));

  FakePortChoice choice;
  choice.ports = {kFtdi, kUart};
  f.SetPortChoice(&choice);
  EXPECT_EQ(f.SpinEdit5->toolTip(), QStringLiteral("Port number: COM2 opens /dev/ttyS1"));
  EXPECT_EQ(f.SpinEdit5->accessibleName(), QStringLiteral("Port number"));
  f.SpinEdit5->SetValue(1);
  EXPECT_EQ(f.SpinEdit5->toolTip(), QStringLiteral("Port number: COM1 opens /dev/ttyS0"));
  ASSERT_NE(PortAction(f, menu), nullptr);
  EXPECT_EQ(PortAction(f, menu)->text(), QStringLiteral("Port..."));

  PortDialog* dialog = OpenDialog(f);
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());
  QTreeWidget* list = dialog->List();
  ASSERT_EQ(list->topLevelItemCount(), 2);
  EXPECT_EQ(list->topLevelItem(0)->text(0),
            QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0 (/dev/ttyUSB0)"));
  EXPECT_EQ(list->topLevelItem(0)->text(1),
            QStringLiteral("FTDI FT232R USB UART, serial A50285BI (USB 0403:6001, ftdi_sio)"));
  EXPECT_EQ(list->topLevelItem(1)->text(0), QStringLiteral("/dev/ttyS0"));
  // The device the number opens now is the one selected.
  EXPECT_EQ(dialog->Selected()->path, "/dev/ttyS0");
  EXPECT_TRUE(dialog->findChild<QLabel*>()->text().startsWith(QStringLiteral("COM1 opens /dev/ttyS0. ")));

  list->setCurrentItem(list->topLevelItem(0));
  ASSERT_NE(Ok(*dialog), nullptr);
  ASSERT_TRUE(Ok(*dialog)->isEnabled());
  Ok(*dialog)->click();
  EXPECT_EQ(choice.mapped, (std::map<int, std::string>{{1, kFtdi.path}}));
  EXPECT_EQ(f.StatusBar1->PanelText(), QStringLiteral("COM1 opens ") + QString::fromStdString(kFtdi.path));
  EXPECT_EQ(f.SpinEdit5->toolTip(), QStringLiteral("Port number: COM1 opens ") + QString::fromStdString(kFtdi.path));
  EXPECT_TRUE(window.ErrorTexts().empty());
}

TEST(PortDialog, WhatCouldNotBeKeptAndAnOpenPortAreSaid) {
  NoDevices devices;
  WindowFixture window(devices);
  TForm1& f = *window.form;
  FakePortChoice choice;
  choice.ports = {kFtdi};
  choice.not_kept = "cannot write /home/u/.config/kline-tester/ports.part";
  f.SetPortChoice(&choice);
  bool open = true;
  PortChooser chooser(
      choice, *f.SpinEdit5, *f.StatusBar1, [&open] { return open; }, &f);
  chooser.Apply(kFtdi);
  EXPECT_EQ(f.StatusBar1->PanelText(),
            QStringLiteral("COM2 opens ") + QString::fromStdString(kFtdi.path) +
                QStringLiteral(" from the next open (\"Close\" the port first); not kept for the next start: cannot "
                               "write /home/u/.config/kline-tester/ports.part"));
}

TEST(PortDialog, NothingFoundLeavesNothingToChooseUntilLookedAgain) {
  NoDevices devices;
  WindowFixture window(devices);
  TForm1& f = *window.form;
  FakePortChoice choice;
  f.SetPortChoice(&choice);
  PortDialog* dialog = OpenDialog(f);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->List()->topLevelItemCount(), 0);
  EXPECT_TRUE(dialog->findChild<QLabel*>()->text().contains(QStringLiteral("No serial device was found")));
  EXPECT_FALSE(Ok(*dialog)->isEnabled());
  choice.ports = {kUart};  // plugged in meanwhile
  dialog->findChild<QPushButton*>(QStringLiteral("PortListRefresh"))->click();
  EXPECT_EQ(dialog->List()->topLevelItemCount(), 1);
  dialog->reject();
  EXPECT_TRUE(choice.mapped.empty());
}

// Windows: the number is the device. Choosing COM7 sets 7; nothing is mapped.
TEST(PortDialog, WhereTheNumberIsTheDeviceChoosingSetsTheNumber) {
  NoDevices devices;
  WindowFixture window(devices);
  TForm1& f = *window.form;
  FakePortChoice choice;
  choice.maps = false;
  choice.ports = {{"COM7", "COM7", "USB Serial Port (COM7)", 7}};
  f.SetPortChoice(&choice);
  PortDialog* dialog = OpenDialog(f);
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->findChild<QLabel*>()->text().contains(QStringLiteral("the port number becomes its number")));
  dialog->List()->setCurrentItem(dialog->List()->topLevelItem(0));
  Ok(*dialog)->click();
  EXPECT_EQ(f.SpinEdit5->Value(), 7);
  EXPECT_TRUE(choice.mapped.empty());
  EXPECT_EQ(f.StatusBar1->PanelText(), QStringLiteral("COM7: USB Serial Port (COM7)"));
}

// XDG_CONFIG_HOME pointed at a folder of the test's own while it lives.
class ConfigHome {
 public:
  ConfigHome() {
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_ = old;
    setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
  }
  ~ConfigHome() {
    if (old_)
      setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
  }
  ConfigHome(const ConfigHome&) = delete;
  ConfigHome& operator=(const ConfigHome&) = delete;
  [[nodiscard]] std::string File() const { return dir_.path() + "/kline-tester/ports"; }

 private:
  kline_test::TempDir dir_{"config-home"};
  std::optional<std::string> old_;
};

// The program's own choice: the remembered map under --port, and a mapping
// made in the window that opens at once and is there at the next start.
TEST(SystemPortChoice, RemembersTheWindowsMappingsUnderTheCommandLine) {
  ConfigHome config;
  ASSERT_TRUE(app::SavePortMap(config.File(), {{2, "/dev/ttyUSB9"}, {3, "/dev/ttyACM0"}}).ok());
  core::Result<app::SystemDevices> made =
      app::MakeSystemDevices({{2, "/dev/given-on-the-command-line"}}, /*remembered=*/true);
  ASSERT_TRUE(made.ok()) << made.error().message;
  app::SystemDevices& system = made.value();
  ASSERT_NE(system.provider, nullptr);
  ASSERT_NE(system.choice, nullptr);
  EXPECT_TRUE(system.warnings.empty());
  EXPECT_TRUE(system.choice->Maps());
  EXPECT_EQ(system.choice->DeviceOf(2), "/dev/given-on-the-command-line");
  EXPECT_EQ(system.choice->DeviceOf(3), "/dev/ttyACM0");
  EXPECT_EQ(system.choice->DeviceOf(5), "/dev/ttyS4");

  kline_test::PtyPair pty;
  ASSERT_TRUE(pty.ok());
  WindowFixture window(*system.provider);
  TForm1& f = *window.form;
  f.SetPortChoice(system.choice.get());
  f.SpinEdit5->SetValue(4);
  f.PortChooserOf()->Apply({pty.slave_path(), pty.slave_path(), "a pseudo-terminal", 0});
  f.Button1->click();
  EXPECT_TRUE(f.StatusBar1->PanelText().endsWith(QStringLiteral("COM4 = ") + QString::fromStdString(pty.slave_path()) +
                                                 QStringLiteral(", 10400 baud")))
      << f.StatusBar1->PanelText().toStdString();
  f.Button2->click();

  // Kept: the window's mapping and the file's own, not the command line's.
  EXPECT_EQ(app::LoadPortMap(config.File()).ports,
            (std::map<int, std::string>{{2, "/dev/ttyUSB9"}, {3, "/dev/ttyACM0"}, {4, pty.slave_path()}}));
  const core::Result<app::SystemDevices> next = app::MakeSystemDevices({}, /*remembered=*/true);
  ASSERT_TRUE(next.ok()) << next.error().message;
  EXPECT_EQ(next.value().choice->DeviceOf(4), pty.slave_path());
}

TEST(SystemPortChoice, ABrokenLineOfTheRememberedMapIsLeftOutAndNamed) {
  ConfigHome config;
  std::filesystem::create_directories(std::filesystem::path(config.File()).parent_path());
  { std::ofstream(config.File()) << "2=/dev/ttyUSB0\nnonsense\n"; }
  const core::Result<app::SystemDevices> made = app::MakeSystemDevices({}, /*remembered=*/true);
  ASSERT_TRUE(made.ok()) << made.error().message;
  const app::SystemDevices& system = made.value();
  EXPECT_EQ(system.choice->DeviceOf(2), "/dev/ttyUSB0");
  ASSERT_EQ(system.warnings.size(), 1u);
  EXPECT_EQ(system.warnings[0].rfind(config.File() + ":2: ", 0), 0u) << system.warnings[0];
}

}  // namespace
}  // namespace console
