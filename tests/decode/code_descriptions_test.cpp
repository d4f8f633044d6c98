// The user's code file: good lines, quoted fields, and bad lines reported by
// number while the rest still count.
#include <gtest/gtest.h>

#include <fstream>

#include "decode/code_descriptions.h"
#include "decode/trouble_codes.h"
#include "tests/support/temp_dir.h"

namespace decode {
namespace {

std::string Problems(const CodeFileLoad& load) {
  std::string text;
  for (const auto& p : load.problems) text += std::to_string(p.line) + ": " + p.reason + "\n";
  return text;
}

TEST(CodeDescriptions, ReadsLinesAndQuotedFields) {
  const CodeFileLoad load = ParseCodeDescriptions(
      "\xEF\xBB\xBF"
      "Code,Description\r\n"
      "P0301,Cylinder 1 misfire detected\r\n"
      "\n"
      "p0420, Catalyst efficiency below threshold, bank 1 \n"
      "\"C0300\",\"Rear speed sensor, \"\"B\"\" circuit\"\n"
      "U0155,\"Lost communication with the instrument cluster\"");
  EXPECT_TRUE(load.error.empty());
  EXPECT_EQ(Problems(load), "");
  EXPECT_EQ(load.descriptions.size(), 4U);
  EXPECT_EQ(load.descriptions.Find(0x0301), "Cylinder 1 misfire detected");
  EXPECT_EQ(load.descriptions.Find(0x0420), "Catalyst efficiency below threshold, bank 1");
  EXPECT_EQ(load.descriptions.Find(0x4300), "Rear speed sensor, \"B\" circuit");
  EXPECT_EQ(load.descriptions.Find(0xC155), "Lost communication with the instrument cluster");
  EXPECT_EQ(load.descriptions.Find(0x0302), "");
}

TEST(CodeDescriptions, BadLinesAreReportedByNumber) {
  const CodeFileLoad load = ParseCodeDescriptions(
      "P0301,Misfire\n"
      "P0302\n"
      "X0303,Not a code\n"
      "P4303,Digit out of range\n"
      "P0304,\n"
      "P0305,\"Not closed\n"
      "P0306,\"Closed\" and more\n"
      "P0301,Again\n"
      "P0307,Good\n");
  EXPECT_EQ(Problems(load),
            "2: no comma: expected code,description\n"
            "3: 'X0303' is no trouble code (a letter P, C, B or U, then four digits, e.g. P0301)\n"
            "4: 'P4303' is no trouble code (a letter P, C, B or U, then four digits, e.g. P0301)\n"
            "5: no description for P0304\n"
            "6: a quote is not closed\n"
            "7: text after the closing quote\n"
            "8: P0301 is described again; the first description is kept\n");
  EXPECT_EQ(load.descriptions.size(), 2U);
  EXPECT_EQ(load.descriptions.Find(0x0301), "Misfire");
  EXPECT_EQ(load.descriptions.Find(0x0307), "Good");
}

TEST(CodeDescriptions, FilesThatCannotBeRead) {
  kline_test::TempDir dir;
  EXPECT_NE(LoadCodeDescriptions(dir.path() + "/none.csv").error.find("none.csv: cannot be read"), std::string::npos);
  EXPECT_EQ(LoadCodeDescriptions(dir.path()).error, dir.path() + ": is a folder, not a code file");
  const std::string path = dir.path() + "/codes.csv";
  std::ofstream(path) << "P0301,Misfire\nbad\n";
  const CodeFileLoad load = LoadCodeDescriptions(path);
  EXPECT_TRUE(load.error.empty());
  EXPECT_EQ(load.descriptions.Find(0x0301), "Misfire");
  EXPECT_EQ(Problems(load), "2: no comma: expected code,description\n");
}

TEST(TroubleCodeText, RoundTripsEveryForm) {
  for (unsigned code = 0; code <= 0xFFFF; code += 0x0111) {
    const std::string text = TroubleCodeText(static_cast<std::uint16_t>(code));
    EXPECT_EQ(ParseTroubleCode(text), code) << text;
  }
  EXPECT_EQ(TroubleCodeText(0x0301), "P0301");
  EXPECT_EQ(TroubleCodeText(0xFFFF), "U3FFF");
  EXPECT_FALSE(ParseTroubleCode("P03011"));
  EXPECT_FALSE(ParseTroubleCode("P03G1"));
}

}  // namespace
}  // namespace decode
