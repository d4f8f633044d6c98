// "OpenPort", "Close", closing the window, and the open failures reaching
// the error box.
#include <gtest/gtest.h>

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
    EXPECT_EQ(w.errors.shown[0].text, QStringLiteral("Error opening com port."));
    EXPECT_EQ(w.errors.shown[0].caption, ApplicationTitleText());
    EXPECT_EQ(devices.asked, std::vector<std::string>{c.device_asked});
    EXPECT_FALSE(f.Comm321.Enabled());
    EXPECT_EQ(f.ListBox1->ItemIndex(), 4);  // row 0 not selected
    EXPECT_TRUE(f.isVisible());             // the window goes on
  }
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
  w.form->Comm321Error(core::line_error::kBreak | core::line_error::kFrame);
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
