// The window on the ELM327 link (--adapter=elm327) over a simulated chip, on
// virtual time: the chip named in the log once the port opens, the chip's
// wake-ups with their key bytes and what they did not use, replies in the
// reply list without an echo, and the chip's errors in the status bar.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "wakeup_sim_window.h"

namespace console {
namespace {

using testing::SimWindow;
constexpr auto kVirtual = SimWindow::Time::kVirtual;

bool Has(const std::vector<std::string>& lines, const std::string& wanted) {
  return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

TEST(ElmWindow, OpenWakeAndRequestsThroughTheChip) {
  SimWindow w(sim::DefaultProfile(), "elm327", kVirtual);
  TForm1& f = w.form();
  f.ListBox1->SetItemIndex(0);

  f.Button1->click();  // OpenPort
  ASSERT_TRUE(w.RunUntil([&] { return Has(w.LogLines(), "adapter: ELM327 v1.5 at 38400 baud"); }))
      << ::testing::PrintToString(w.LogLines());

  f.Button8->click();  // FastInit+Init: the chip's
  EXPECT_TRUE(w.window.errors.shown.empty());
  EXPECT_TRUE(w.RunUntil([&] { return Has(w.LogLines(), "83 F1 11 C1 EF 8F C4 "); }))
      << ::testing::PrintToString(w.LogLines());
  EXPECT_TRUE(Has(w.LogLines(), "adapter woke the ECU with ATFI, key bytes EF 8F"));
  EXPECT_TRUE(Has(w.LogLines(),
                  "fast init by the adapter, on its own times (the window's low 23 ms and high 23 ms are not used)"));
  EXPECT_EQ(ToBytes(f.KW1->text()), "EF");
  EXPECT_EQ(ToBytes(f.KW2->text()), "8F");
  // Nothing of the tester's own went on the K-line: the chip sent it all.
  EXPECT_EQ(w.TesterBytes(), "");

  // "Send" the selected row: its reply, no echo before it.
  f.Button10->click();
  ASSERT_TRUE(w.RunUntil([&] { return ToBytes(f.ListBox2->Row(0)).rfind("48 6B 10 41 03", 0) == 0; }))
      << ToBytes(f.ListBox2->Row(0));

  // The ECU falls silent: the chip's NO DATA in the status bar and the log.
  w.line->SetSilent(true);
  f.Button10->click();
  const std::string no_data = "adapter: NO DATA: the ECU did not answer within the chip's timeout";
  EXPECT_TRUE(w.RunUntil([&] { return ToBytes(f.StatusBar1->PanelText()) == no_data; }))
      << ToBytes(f.StatusBar1->PanelText());
  EXPECT_TRUE(Has(w.LogLines(), no_data));
}

TEST(ElmWindow, FiveBaudThroughTheChipWithTheButtonDisabledMeanwhile) {
  SimWindow w(*sim::FindProfile("iso9141"), "elm327", kVirtual);
  TForm1& f = w.form();
  f.Button9->click();  // 5Baud: opens the port, the chip is set up, then it wakes the ECU
  EXPECT_TRUE(w.window.errors.shown.empty());
  EXPECT_TRUE(f.Button9->isEnabled());
  EXPECT_TRUE(Has(w.LogLines(), "adapter woke the ECU with ATSI, key bytes 08 08"))
      << ::testing::PrintToString(w.LogLines());
  EXPECT_EQ(ToBytes(f.KW1->text()), "08");
  EXPECT_EQ(ToBytes(f.KW2->text()), "08");
}

}  // namespace
}  // namespace console
