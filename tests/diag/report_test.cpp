// The report as text (aligned columns, one line a row whatever the text) and
// as CSV (quoted where needed, no formula from the ECU's or a file's text).
#include "diag/report.h"

#include <gtest/gtest.h>

namespace diag {
namespace {

Report Sample() {
  Report r;
  r.title = "Trouble codes";
  r.lines = {"ISO 9141-2, key bytes 08 08, requests 68 6A F1"};
  r.Section("Trouble codes").rows = {
      {"MIL (warning lamp)", "on", {}, {}},
      {"stored code", "P0301", {}, "Cylinder 1 misfire, \"intermittent\""},
      {"pending codes (mode 07)", {}, "no answer from the ECU", {}, true},
  };
  r.Section("Identification").rows = {{"VIN", "=HYPERLINK(1)", "mode 09\nPID 02", "-2"}};
  return r;
}

TEST(Report, TextInAlignedColumns) {
  EXPECT_EQ(ReportText(Sample()),
            "Trouble codes\n"
            "ISO 9141-2, key bytes 08 08, requests 68 6A F1\n"
            "\n"
            "Trouble codes\n"
            "  MIL (warning lamp)       on\n"
            "  stored code              P0301                                  Cylinder 1 misfire, \"intermittent\"\n"
            "  pending codes (mode 07)         failed: no answer from the ECU\n"
            "\n"
            "Identification\n"
            "  VIN  =HYPERLINK(1)  mode 09 PID 02  -2\n");
  EXPECT_TRUE(Sample().Failed());
}

TEST(Report, CsvQuotedAndNoFormulas) {
  EXPECT_EQ(ReportCsv(Sample()),
            "section,item,value,status,description\r\n"
            "Trouble codes,MIL (warning lamp),on,,\r\n"
            "Trouble codes,stored code,P0301,,\"Cylinder 1 misfire, \"\"intermittent\"\"\"\r\n"
            "Trouble codes,pending codes (mode 07),,failed: no answer from the ECU,\r\n"
            "Identification,VIN,'=HYPERLINK(1),\"mode 09\nPID 02\",'-2\r\n");
}

}  // namespace
}  // namespace diag
