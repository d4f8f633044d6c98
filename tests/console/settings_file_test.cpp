// The settings file and "Save..." of the request list, without Qt: what is
// written reads back as it was, and a file that does not read whole is
// refused with its line and the reason.
#include "console/settings_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "console/command_file.h"
#include "tests/support/temp_dir.h"

namespace console {
namespace {

WindowSettings Everything() {
  WindowSettings s;
  s.port = 3;
  s.devices = {{3, "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"}};
  s.fast_init_low_ms = 25;
  s.fast_init_high_ms = -1;  // a spin edit takes it; the wake-up refuses it
  s.start_request = "C1 33 F1 81 66";
  s.five_baud_address = "01";
  s.five_baud_bit_ms = 190;
  s.interval_ms = 0;
  s.checksum = false;
  return s;
}

TEST(SettingsFile, WhatIsWrittenReadsBack) {
  const core::Result<std::string> text = SettingsText(Everything());
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text.value(),
            "kline-tester settings 1\n"
            "port = 3\n"
            "map 3 = /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\n"
            "fast-init-low-ms = 25\n"
            "fast-init-high-ms = -1\n"
            "start-request = C1 33 F1 81 66\n"
            "five-baud-address = 01\n"
            "five-baud-bit-ms = 190\n"
            "interval-ms = 0\n"
            "checksum = off\n");
  const core::Result<WindowSettings> back = ParseSettings(text.value());
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(back.value(), Everything());

  // Comments, blank lines, CR LF, blanks around names and values; what is
  // left out stays unset.
  const core::Result<WindowSettings> some =
      ParseSettings("kline-tester settings 1\r\n# kept\r\n\r\n  interval-ms\t=  120 \r\n checksum=on\r\n");
  ASSERT_TRUE(some.ok()) << some.error().message;
  WindowSettings expected;
  expected.interval_ms = 120;
  expected.checksum = true;
  EXPECT_EQ(some.value(), expected);
}

TEST(SettingsFile, AFileThatDoesNotReadWholeIsRefusedWithItsLineAndWhy) {
  struct Case {
    const char* name;
    std::string text;
    const char* error;
  };
  const std::string header = "kline-tester settings 1\n";
  const Case cases[] = {
      {"empty", "", "line 1: not a kline-tester settings file (its first line must be \"kline-tester settings 1\")"},
      {"a command file", "68 6A F1 01 0C\r\n",
       "line 1: not a kline-tester settings file (its first line must be \"kline-tester settings 1\")"},
      {"another version", "kline-tester settings 2\n",
       "line 1: not a kline-tester settings file (its first line must be \"kline-tester settings 1\")"},
      {"not a number", header + "port = 2\nfast-init-low-ms = abc\n",
       "line 3: fast-init-low-ms must be a whole number, not 'abc'"},
      {"beyond 32 bits", header + "interval-ms = 4294967296\n",
       "line 2: interval-ms must be a whole number, not '4294967296'"},
      {"a decimal point", header + "five-baud-bit-ms = 200.5\n",
       "line 2: five-baud-bit-ms must be a whole number, not '200.5'"},
      {"unknown", header + "baud = 10400\n", "line 2: unknown setting 'baud'"},
      {"twice", header + "port = 2\n# again\nport = 3\n", "line 4: 'port' is given twice"},
      {"no equals sign", header + "checksum on\n", "line 2: expected \"name = value\", not 'checksum on'"},
      {"checksum", header + "checksum = yes\n", "line 2: checksum must be on or off, not 'yes'"},
      {"map without a number", header + "map x = /dev/ttyUSB0\n",
       "line 2: expected \"map N = DEVICE\" with a port number from 1 up, not 'map x'"},
      {"map to nothing", header + "map 2 =\n", "line 2: no device after '=' for port 2"},
      {"a NUL", header + std::string("port = 2\0", 9) + "\n", "line 2: holds a NUL byte: no settings file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const core::Result<WindowSettings> parsed = ParseSettings(c.text);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().message, c.error);
  }
  WindowSettings odd;
  odd.start_request = "81 11\n33";
  EXPECT_FALSE(SettingsText(odd).ok());
}

TEST(SettingsFile, FilesAreReadWholeAndWrittenInOneStep) {
  kline_test::TempDir dir;
  const std::string path = dir.path() + "/tester.settings";
  ASSERT_TRUE(SaveSettingsFile(path, Everything()).ok());
  const core::Result<WindowSettings> back = LoadSettingsFile(path);
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(back.value(), Everything());
  EXPECT_FALSE(std::filesystem::exists(path + ".part"));

  EXPECT_EQ(LoadSettingsFile(dir.path() + "/none").error().message.find("cannot open " + dir.path() + "/none: "), 0U);
  EXPECT_EQ(LoadSettingsFile(dir.path()).error().message, "cannot open " + dir.path() + ": not a regular file");
  {
    std::ofstream big(dir.path() + "/big", std::ios::binary);
    big << "kline-tester settings 1\n" << std::string(kMaxSettingsFileBytes, '#');
  }
  EXPECT_EQ(LoadSettingsFile(dir.path() + "/big").error().message, dir.path() + "/big: too large for a settings file");
  {
    std::ofstream bad(dir.path() + "/bad", std::ios::binary);
    bad << "kline-tester settings 1\nport = two\n";
  }
  EXPECT_EQ(LoadSettingsFile(dir.path() + "/bad").error().message,
            dir.path() + "/bad: line 2: port must be a whole number, not 'two'");
}

// "Save..." of the request list writes a command file that "Load" reads
// back row for row, empty rows and an empty last row included.
TEST(SettingsFile, SavedRequestListLoadsBackRowForRow) {
  kline_test::TempDir dir;
  const std::string path = dir.path() + "/list.ecu";
  const std::vector<std::vector<std::string>> lists = {
      {"68 6A F1 01 0C", "68 6A F1 01 0D"},
      {"A", "", "B"},
      {"A", ""},
      {""},
      {},
      {std::string(300, 'C'), "68,6A,F1,01,03", "  81 11 F1 81 04  "},
  };
  for (const auto& rows : lists) {
    SCOPED_TRACE(rows.size());
    ASSERT_TRUE(SaveCommandFile(path, rows).ok());
    EXPECT_EQ(LoadCommandFile(path), rows);
  }
  const core::Result<void> refused = SaveCommandFile(path, {"A", "B\rC"});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "row 2 holds a line end or a NUL byte and would not load back");
  EXPECT_EQ(LoadCommandFile(path), lists.back());  // the file before stays as it was
  EXPECT_FALSE(SaveCommandFile(dir.path() + "/no/such/folder/list.ecu", {"A"}).ok());
}

}  // namespace
}  // namespace console
