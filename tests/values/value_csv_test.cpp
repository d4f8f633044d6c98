// The CSV value log: a table of records against their rows (numbers, text,
// missing values, quoting, a formula-like text from the ECU), and the
// writer: header, rows as they come, and a file that cannot take them.
#include "values/value_csv.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "tests/support/temp_dir.h"

namespace values {
namespace {

ValueRecord Record(std::string name, std::string text, std::optional<double> number, std::string unit,
                   std::vector<std::uint8_t> raw, std::string note = {}) {
  ValueRecord r;
  r.since_open_us = 1'234'567;
  r.wall_us = 1'797'471'112'123'456;  // 2026-12-17T01:31:52.123456Z
  r.row = 6;
  r.ecu = 0x10;
  r.service = 0x01;
  r.pid = 0x0C;
  r.name = std::move(name);
  r.text = std::move(text);
  r.number = number;
  r.unit = std::move(unit);
  r.raw = std::move(raw);
  r.note = std::move(note);
  return r;
}

TEST(ValueCsv, RowsForEveryKindOfValue) {
  struct Case {
    const char* what;
    ValueRecord record;
    const char* row;
  };
  ValueRecord no_pid = Record("trouble code", "P0301", std::nullopt, "", {0x03, 0x01}, "pending");
  no_pid.service = 0x07;
  no_pid.pid.reset();
  ValueRecord no_ecu = Record(kNoAnswerName, "", std::nullopt, "", {}, "no reply");
  no_ecu.ecu.reset();
  const Case cases[] = {
      {"a number with its unit", Record("engine speed", "780", 780.0, "rpm", {0x0C, 0x30}),
       "1234567,2026-12-17T01:31:52.123456Z,10,01,0C,engine speed,780,rpm,0C 30,"},
      {"a unit beyond ASCII stays UTF-8", Record("engine coolant temperature", "20", 20.0, "°C", {0x3C}),
       "1234567,2026-12-17T01:31:52.123456Z,10,01,0C,engine coolant temperature,20,°C,3C,"},
      {"a negative number is no formula", Record("timing advance", "-6.5", -6.5, "°", {0x73}),
       "1234567,2026-12-17T01:31:52.123456Z,10,01,0C,timing advance,-6.5,°,73,"},
      {"a text with a comma is quoted",
       Record("fuel system status", "closed loop, using oxygen sensor feedback", std::nullopt, "", {0x02, 0x00}),
       "1234567,2026-12-17T01:31:52.123456Z,10,01,0C,fuel system status,"
       "\"closed loop, using oxygen sensor feedback\",,02 00,"},
      {"a missing value: empty, the note says why",
       Record("oxygen sensor 1 fuel trim", "", std::nullopt, "%", {0xFF}, "sensor not used in trim"),
       "1234567,2026-12-17T01:31:52.123456Z,10,01,0C,oxygen sensor 1 fuel trim,,%,FF,sensor not used in trim"},
      {"quotes are doubled, line breaks quoted",
       Record("ECU identification 0x9B", "say \"hi\"\nthere", std::nullopt, "", {0x41}),
       "1234567,2026-12-17T01:31:52.123456Z,10,01,0C,ECU identification 0x9B,\"say \"\"hi\"\"\nthere\",,41,"},
      {"an ECU's text that looks like a formula stays text",
       Record("ECU identification 0x92", "=HYPERLINK(1)", std::nullopt, "", {0x3D}),
       "1234567,2026-12-17T01:31:52.123456Z,10,01,0C,ECU identification 0x92,'=HYPERLINK(1),,3D,"},
      {"no PID", no_pid, "1234567,2026-12-17T01:31:52.123456Z,10,07,,trouble code,P0301,,03 01,pending"},
      {"no answer, no ECU", no_ecu, "1234567,2026-12-17T01:31:52.123456Z,,01,0C,no answer,,,,no reply"},
  };
  for (const Case& c : cases) EXPECT_EQ(ValueCsvRow(c.record), c.row) << c.what;
  EXPECT_EQ(ValueCsvHeader(), "time_us,wall_time,ecu,service,pid,name,value,unit,raw,note");
}

TEST(ValueCsvWriter, WritesTheHeaderThenEachRowAsItComes) {
  kline_test::TempDir dir;
  const std::string path = dir.PathOf("values.csv");
  ValueCsvWriter writer;
  ASSERT_TRUE(writer.Open(path).ok());
  EXPECT_EQ(kline_test::TempDir::Read(path), ValueCsvHeader() + "\n");
  const ValueRecord rpm = Record("engine speed", "780", 780.0, "rpm", {0x0C, 0x30});
  ASSERT_TRUE(writer.Write(rpm));
  // On disk before anything is closed.
  EXPECT_EQ(kline_test::TempDir::Read(path), ValueCsvHeader() + "\n" + ValueCsvRow(rpm) + "\n");
  ASSERT_TRUE(writer.Write(std::vector<ValueRecord>{rpm, rpm}));
  EXPECT_EQ(writer.RowsWritten(), 3u);
  EXPECT_FALSE(writer.TakeError());
  EXPECT_TRUE(writer.Close());
}

TEST(ValueCsvWriter, AFileThatCannotBeMadeIsRefused) {
  kline_test::TempDir dir;
  ValueCsvWriter writer;
  const core::Result<void> opened = writer.Open(dir.PathOf("no-such-folder/values.csv"));
  ASSERT_FALSE(opened.ok());
  EXPECT_NE(opened.error().message.find("no-such-folder/values.csv: "), std::string::npos) << opened.error().message;
  EXPECT_NE(opened.error().os_error, 0);
  EXPECT_FALSE(writer.IsOpen());
}

#ifdef __linux__
TEST(ValueCsvWriter, AFullDiskAtTheStartRefusesTheFile) {
  ValueCsvWriter writer;
  // /dev/full takes the open and fails every write with ENOSPC.
  const core::Result<void> opened = writer.Open("/dev/full");
  ASSERT_FALSE(opened.ok());
  EXPECT_NE(opened.error().message.find("/dev/full: No space left on device"), std::string::npos)
      << opened.error().message;
  EXPECT_FALSE(writer.IsOpen());
}

TEST(ValueCsvWriter, ADiskThatFillsIsToldOnceAndNothingMoreIsWritten) {
  // A stream of 200 bytes: the header and one row fit, the next rows do not.
  char room[200] = {};
  std::FILE* file = fmemopen(room, sizeof room, "w");
  ASSERT_NE(file, nullptr);
  ValueCsvWriter writer;
  ASSERT_TRUE(writer.Adopt(file, "values.csv", true).ok());
  const ValueRecord rpm = Record("engine speed", "780", 780.0, "rpm", {0x0C, 0x30});
  ASSERT_TRUE(writer.Write(rpm));
  EXPECT_FALSE(writer.Write(rpm));
  const std::optional<std::string> told = writer.TakeError();
  ASSERT_TRUE(told);
  EXPECT_NE(told->find("value log values.csv: "), std::string::npos) << *told;
  EXPECT_NE(told->find("; logging stopped"), std::string::npos) << *told;
  EXPECT_FALSE(writer.Write(rpm));
  EXPECT_FALSE(writer.TakeError());  // once
  EXPECT_EQ(writer.RowsWritten(), 1u);
}
#endif

}  // namespace
}  // namespace values
