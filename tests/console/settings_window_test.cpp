// What the window keeps when asked to, through its request list's context
// menu: the list as a command file that "Load" reads back, and the window's
// settings (with the device its port number opens) as a file that "Load
// settings..." puts back, or refuses whole with its line and the reason.
#include <gtest/gtest.h>

#include <QMenu>
#include <QTest>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "console/port_choice.h"
#include "console/settings_file.h"
#include "tests/support/temp_dir.h"
#include "window_fixture.h"

namespace console {
namespace {

using testing::NoDevices;
using testing::WindowFixture;

// "Port..."'s choice as the program gives it, without the system.
class MappingChoice : public PortChoice {
 public:
  std::map<int, std::string> mapped;
  std::vector<serial::FoundPort> Ports() override { return {}; }
  std::string DeviceOf(int number) const override {
    const auto it = mapped.find(number);
    return it != mapped.end() ? it->second : "/dev/ttyS" + std::to_string(number - 1);
  }
  bool Maps() const override { return true; }
  core::Result<void> Map(int number, const std::string& path) override {
    mapped[number] = path;
    return core::Ok();
  }
};

// Triggers the request list's context menu entry `name`.
void Choose(TForm1& form, const char* name) {
  const std::unique_ptr<QMenu> menu(form.ListBox1->ContextMenu());
  ASSERT_NE(menu, nullptr);
  QAction* action = menu->findChild<QAction*>(QString::fromLatin1(name));
  ASSERT_NE(action, nullptr) << name;
  action->trigger();
}

TEST(SettingsWindow, TheRequestListsMenuHoldsLoadSaveAndTheSettings) {
  NoDevices devices;
  WindowFixture w(devices);
  const std::unique_ptr<QMenu> menu(w.form->ListBox1->ContextMenu());
  ASSERT_NE(menu, nullptr);
  QStringList texts;
  for (QAction* a : menu->actions()) texts << a->text();
  EXPECT_EQ(texts, (QStringList{"Load...", "Save...", "", "Save settings...", "Load settings..."}));
}

// "Save..." writes the list as it stands; after edits, "Load" of that file
// gives the saved rows back, and the next "Load" starts from it.
TEST(SettingsWindow, SaveWritesACommandFileThatLoadReadsBack) {
  kline_test::TempDir dir;
  NoDevices devices;
  WindowFixture w(devices);
  TForm1& f = *w.form;
  const QStringList rows{"68 6A F1 01 0C", "", "68,6A,F1,01,03", "81 11 F1 81 04"};
  f.ListBox1->SetRows(rows);
  w.dialog.answers = {QString::fromStdString(dir.PathOf("mine"))};  // no extension: .ecu is added
  Choose(f, "SaveRequestsAction");
  ASSERT_EQ(w.dialog.requests.size(), 1U);
  EXPECT_TRUE(w.dialog.requests[0].save);
  EXPECT_EQ(kline_test::TempDir::Read(dir.PathOf("mine.ecu")),
            "68 6A F1 01 0C\r\n\r\n68,6A,F1,01,03\r\n81 11 F1 81 04\r\n");
  EXPECT_EQ(f.StatusBar1->PanelText(),
            QStringLiteral("Request list saved: %1 (4 rows)").arg(dir.PathOf("mine.ecu").c_str()));

  f.ListBox1->SetRows({"01 00"});
  w.dialog.answers = {QString::fromStdString(dir.PathOf("mine.ecu"))};
  f.Button4->click();
  EXPECT_EQ(w.dialog.requests[1].file_name, QString::fromStdString(dir.PathOf("mine.ecu")));
  EXPECT_EQ(f.ListBox1->Rows(), rows);
  EXPECT_TRUE(w.ErrorTexts().empty());
}

// "Save settings..." writes the window's values and the device the port
// number opens; "Load settings..." puts them back, the device through
// "Port..."'s mapping.
TEST(SettingsWindow, SettingsSavedAreLoadedBack) {
  kline_test::TempDir dir;
  NoDevices devices;
  WindowFixture w(devices);
  TForm1& f = *w.form;
  MappingChoice choice;
  choice.mapped[4] = "/dev/ttyUSB0";
  f.SetPortChoice(&choice);
  f.SpinEdit5->SetValue(4);
  f.SpinEdit1->SetValue(25);
  f.SpinEdit2->SetValue(26);
  f.InitDiagS->setText(QStringLiteral("C1 33 F1 81 66"));
  f.AddrINIT->setText(QStringLiteral("01"));
  f.SpinEdit4->SetValue(190);
  f.SpinEdit3->SetValue(100);
  f.CheckBox1->setChecked(false);
  const std::string file = dir.PathOf("car.settings");
  w.dialog.answers = {QString::fromStdString(file)};
  Choose(f, "SaveSettingsAction");
  EXPECT_EQ(kline_test::TempDir::Read(file),
            "kline-tester settings 1\nport = 4\nmap 4 = /dev/ttyUSB0\nfast-init-low-ms = 25\nfast-init-high-ms = 26\n"
            "start-request = C1 33 F1 81 66\nfive-baud-address = 01\nfive-baud-bit-ms = 190\ninterval-ms = 100\n"
            "checksum = off\n");

  // Another window starts with its own values; the file puts them back.
  NoDevices other_devices;
  WindowFixture other(other_devices);
  TForm1& g = *other.form;
  MappingChoice other_choice;
  g.SetPortChoice(&other_choice);
  EXPECT_EQ(g.SpinEdit5->Value(), 2);
  other.dialog.answers = {QString::fromStdString(file)};
  Choose(g, "LoadSettingsAction");
  EXPECT_TRUE(other.ErrorTexts().empty());
  EXPECT_EQ(g.CurrentSettings(), f.CurrentSettings());
  EXPECT_EQ(other_choice.mapped, (std::map<int, std::string>{{4, "/dev/ttyUSB0"}}));
  EXPECT_EQ(g.StatusBar1->PanelText(), QStringLiteral("Settings loaded from ") + QString::fromStdString(file));
}

// A file with one bad line changes nothing, and the error box names the line.
TEST(SettingsWindow, ABadSettingsFileIsRefusedWholeWithItsLine) {
  kline_test::TempDir dir;
  NoDevices devices;
  WindowFixture w(devices);
  TForm1& f = *w.form;
  const WindowSettings before = f.CurrentSettings();
  const std::string file =
      dir.Write("bad.settings", "kline-tester settings 1\ninterval-ms = 10\nfast-init-low-ms = 2 5\n");
  w.dialog.answers = {QString::fromStdString(file)};
  Choose(f, "LoadSettingsAction");
  EXPECT_EQ(w.ErrorTexts(),
            std::vector<QString>{QStringLiteral("Cannot load settings.\n") + QString::fromStdString(file) +
                                 QStringLiteral(": line 3: fast-init-low-ms must be a whole number, not '2 5'")});
  EXPECT_EQ(f.CurrentSettings(), before);
  EXPECT_EQ(f.SpinEdit3->Value(), 60);  // not half applied
}

}  // namespace
}  // namespace console
