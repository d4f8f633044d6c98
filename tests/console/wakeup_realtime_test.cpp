// The wake-ups through the window on the real clock: the operating system's
// sleeps shape the line and the simulated line runs on the steady clock. They
// show that the real clock path works end to end, not how well it keeps time
// (scripts/bench measures that), so the ECUs here grant wide windows that a
// loaded two-core machine still meets.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "wakeup_sim_window.h"

namespace console {
namespace {

using testing::SimWindow;

TEST(RealClock, FastInitAnsweredThroughTheWindow) {
  SimWindow w("kwp2000");
  w.line->Configure([](sim::EcuProfile& p) {
    p.wake_low = {5, 500};
    p.wake_high = {0, 1000};
    p.wake_total = {0, 2000};
  });
  TForm1& f = w.form();

  f.Button8->click();

  EXPECT_TRUE(w.window.errors.shown.empty());
  const std::string positive = "83 F1 11 C1 EF 8F C4 ";
  EXPECT_TRUE(w.RunUntil([&] {
    const auto lines = w.LogLines();
    return std::find(lines.begin(), lines.end(), positive) != lines.end();
  })) << ::testing::PrintToString(w.LogLines());
  EXPECT_EQ(w.TesterBytes(), "81 11 F1 81 04");
}

TEST(RealClock, FiveBaudHandshakeThroughTheWindow) {
  SimWindow w("iso9141");
  w.line->Configure([](sim::EcuProfile& p) {
    p.bit_tolerance = 0.3;
    p.inverted_kw2 = {0, 1000};
  });
  TForm1& f = w.form();

  f.Button9->click();

  EXPECT_TRUE(w.window.errors.shown.empty());
  const auto lines = w.OwnLogLines();
  ASSERT_EQ(lines.size(), 6U) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "05baud send Addr Init");
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"([1-9][0-9]* msec, init\.\.\. send KW2 xor \$FF)"))) << lines[1];
  EXPECT_EQ(lines[5], " Send Open Diag Session...");
  EXPECT_EQ(f.KW1->text(), QStringLiteral("08"));
  EXPECT_TRUE(w.RunUntil([&] { return w.TesterBytes() == "F7 CC 68 6A F1 10 00 D3"; })) << w.TesterBytes();
}

}  // namespace
}  // namespace console
