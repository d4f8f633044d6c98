// Qt-free text rules of the window: spin edit values, the error box's
// caption and full stop, the line error status.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "console/error_text.h"
#include "console/line_error_text.h"
#include "console/spin_value.h"
#include "serial/link_settings.h"

namespace console {
namespace {

TEST(SpinValue, TextToValue) {
  struct Case {
    const char* text;
    std::int32_t value;
  };
  const Case cases[] = {
      {"", 0},           {"-", 0},          {"+", 0},          {"-5", -5},
      {"+7", 7},         {"12a", 0},        {"a12", 0},        {"007", 7},
      {"1.5", 0},        {".", 0},          {"--5", 0},        {"5-", 0},
      {" 5", 0},         {"2147483647", 2147483647},           {"2147483648", 0},
      {"-2147483648", -2147483647 - 1},     {"-2147483649", 0}, {"99999999999999999999", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(SpinValueOf(c.text), c.value) << '"' << c.text << '"';
}

TEST(SpinValue, SteppingHoldsAtTheEndsOfTheRange) {
  EXPECT_EQ(SteppedSpinValue(-1, 1), 0);
  EXPECT_EQ(SteppedSpinValue(0, -1), -1);
  EXPECT_EQ(SteppedSpinValue(2147483647, 1), 2147483647);
  EXPECT_EQ(SteppedSpinValue(-2147483647 - 1, -1), -2147483647 - 1);
}

TEST(ErrorBoxText, FullStopWhenTheLastCharacterSortsAfterIt) {
  struct Case {
    const char* message;
    const char* shown;
  };
  const Case cases[] = {
      {"Error opening com port", "Error opening com port."},
      {"Wrong comm parametrs!!!", "Wrong comm parametrs!!!"},
      {"File handle is not a comm handle. ", "File handle is not a comm handle. "},
      {"Range check error", "Range check error."},
      {"Cannot open file /tmp/x.ecu", "Cannot open file /tmp/x.ecu."},
      {"ends in a digit 7", "ends in a digit 7."},
      {"ends in a bracket)", "ends in a bracket)"},
      {"ends in a full stop.", "ends in a full stop."},
      {"ends in a slash/", "ends in a slash/."},  // '/' is 0x2F
      {"ends in a hyphen-", "ends in a hyphen-"},  // '-' is 0x2D
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorBoxText(c.message), c.shown) << '"' << c.message << '"';
}

TEST(ApplicationTitle, NameCutAtFirstFullStopWithLaterLettersLowerCase) {
  struct Case {
    const char* path;
    const char* title;
  };
  const Case cases[] = {
      {"/usr/local/bin/kline-tester", "kline-tester"},
      {"/opt/KLINE-TESTER.EXE", "Kline-tester"},
      {"KLine.Tester.bin", "Kline"},
      {"/a.b/Tool", "Tool"},
      {"/opt/.hidden", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ApplicationTitle(c.path), c.title) << c.path;
}

TEST(LineErrorStatus, NamesEveryConditionTheFlagsHold) {
  namespace le = serial::line_error;
  struct Case {
    std::uint32_t flags;
    const char* status;
  };
  const Case cases[] = {
      {le::kFrame, "error: framing error"},
      {le::kBreak | le::kFrame, "error: framing error, break"},
      {le::kRxOver | le::kOverrun | le::kParity | le::kFrame | le::kBreak,
       "error: receive buffer overflow, overrun, parity error, framing error, break"},
      {le::kOverrun, "error: overrun"},
      {le::kParity | 0x8000, "error: parity error"},
      {0, "error: "},
  };
  for (const auto& c : cases) EXPECT_EQ(LineErrorStatus(c.flags), c.status) << c.flags;
}

}  // namespace
}  // namespace console
