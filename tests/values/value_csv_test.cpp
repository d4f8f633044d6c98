// The CSV value log: a table of records against their rows (numbers, text,
// missing values, quoting, a formula-like text from the ECU), and the
// writer thread: header, rows as they come, a file that cannot take them,
// and on real FIFOs: one nobody reads, a reader that stalls, one that went
// away. Outputs that fail or stall on cue are fakes behind the open seam.
#include "values/value_csv.h"

#include <gtest/gtest.h>

#ifdef __linux__
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fake_trace_output.h"
#include "tests/support/result_text.h"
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

const ValueRecord kRpm = Record("engine speed", "780", 780.0, "rpm", {0x0C, 0x30});

TEST(ValueCsvWriter, WritesTheHeaderThenEachRowAsItComes) {
  kline_test::TempDir dir;
  const std::string path = dir.PathOf("values.csv");
  ValueCsvWriter writer;
  ASSERT_TRUE(writer.Open(path).ok());
  EXPECT_EQ(kline_test::TempDir::Read(path), ValueCsvHeader() + "\n");
  writer.Write(kRpm);
  writer.Drain();
  // On disk before anything is closed.
  EXPECT_EQ(kline_test::TempDir::Read(path), ValueCsvHeader() + "\n" + ValueCsvRow(kRpm) + "\n");
  writer.Write(std::vector<ValueRecord>{kRpm, kRpm});
  writer.Drain();
  EXPECT_EQ(writer.RowsWritten(), 3u);
  EXPECT_TRUE(writer.TakeReports().empty());
  EXPECT_EQ(kline_test::MessageOf(writer.Close()), "");
  std::string all = ValueCsvHeader() + "\n";
  for (int i = 0; i < 3; ++i) all += ValueCsvRow(kRpm) + "\n";
  EXPECT_EQ(kline_test::TempDir::Read(path), all);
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

TEST(ValueCsvWriter, AFullDiskAtTheStartRefusesTheFile) {
  auto file = std::make_shared<kline_test::FakeFile>();
  file->room = 0;
  ValueCsvOptions options;
  options.open = kline_test::OpenFake(file);
  ValueCsvWriter writer;
  EXPECT_EQ(kline_test::MessageOf(writer.Open("full.csv", options)), "full.csv: " + std::string(std::strerror(ENOSPC)));
  EXPECT_FALSE(writer.IsOpen());
}

TEST(ValueCsvWriter, ADiskThatFillsIsToldOnceAndTheFileEndsAtItsLastWholeRow) {
  // Room for the header and one row; the next row goes in half.
  auto file = std::make_shared<kline_test::FakeFile>();
  file->room = ValueCsvHeader().size() + 1 + ValueCsvRow(kRpm).size() + 1 + 20;
  ValueCsvOptions options;
  options.open = kline_test::OpenFake(file);
  ValueCsvWriter writer;
  ASSERT_EQ(kline_test::MessageOf(writer.Open("values.csv", options)), "");
  std::atomic<int> calls{0};
  writer.SetOnReport([&] { ++calls; });
  writer.Write(kRpm);
  writer.Drain();
  writer.Write(kRpm);
  writer.Drain();
  std::vector<std::string> reports = writer.TakeReports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "value log values.csv: " + std::string(std::strerror(ENOSPC)) + "; logging stopped");
  EXPECT_TRUE(writer.Failed());
  writer.Write(std::vector<ValueRecord>{kRpm, kRpm});
  writer.Drain();
  EXPECT_TRUE(writer.TakeReports().empty());  // once
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(writer.RowsWritten(), 1u);
  EXPECT_EQ(file->Bytes(), ValueCsvHeader() + "\n" + ValueCsvRow(kRpm) + "\n");
  EXPECT_NE(kline_test::MessageOf(writer.Close()).find("3 of 4 rows are not in it"), std::string::npos);
}

TEST(ValueCsvWriter, AStalledReaderHoldsUpNeitherTheCallerNorTheCloseAndTheGapIsMarked) {
  auto file = std::make_shared<kline_test::FakeFile>();
  file->stalled = true;  // the reader takes nothing for now, not even the header
  ValueCsvOptions options;
  options.open = kline_test::OpenFake(file);
  options.queue_rows = 8;
  ValueCsvWriter writer;
  ASSERT_EQ(kline_test::MessageOf(writer.Open("slow.csv", options)), "");
  std::atomic<int> calls{0};
  writer.SetOnReport([&] { ++calls; });
  ValueRecord late = kRpm;
  for (int i = 0; i < 50; ++i) {
    late.since_open_us = 2'000'000 + i;
    writer.Write(late);  // never waits for the reader
  }
  EXPECT_EQ(calls.load(), 1);
  std::vector<std::string> reports = writer.TakeReports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0],
            "value log slow.csv: its writer fell behind (a slow disk, or a pipe's reader); from 2.000 s on, rows "
            "are left out of the file where it cannot keep up");

  file->Resume();
  writer.Drain();
  late.since_open_us = 3'000'000;
  writer.Write(late);
  writer.Drain();
  EXPECT_EQ(kline_test::MessageOf(writer.Close()),
            "value log slow.csv: 42 of 51 rows are not in it (its writer fell behind)");
  // Header, the 8 queued, the gap's row at the first row left out, the row after.
  std::istringstream in(file->Bytes());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 11u) << file->Bytes();
  EXPECT_EQ(lines[0], ValueCsvHeader());
  EXPECT_EQ(lines[9],
            "2000008,2026-12-17T01:31:52.123456Z,,,,,,,,value log: 42 rows are missing here: its writer "
            "fell behind");
  EXPECT_EQ(lines[10].rfind("3000000,", 0), 0u) << lines[10];
}

TEST(ValueCsvWriter, AReaderThatNeverComesBackIsGivenUpAtClose) {
  auto file = std::make_shared<kline_test::FakeFile>();
  file->stalled = true;
  ValueCsvOptions options;
  options.open = kline_test::OpenFake(file);
  options.close_grace = std::chrono::milliseconds(0);
  ValueCsvWriter writer;
  ASSERT_EQ(kline_test::MessageOf(writer.Open("stalled.csv", options)), "");
  writer.Write(std::vector<ValueRecord>{kRpm, kRpm, kRpm});
  // Returns although the reader takes nothing.
  EXPECT_EQ(kline_test::MessageOf(writer.Close()),
            "value log stalled.csv: 3 of 3 rows are not in it (its reader stopped reading)");
  EXPECT_FALSE(writer.IsOpen());
}

#ifdef __linux__
class PipeValueLog : public ::testing::Test {
 protected:
  kline_test::TempDir temp{"kline-values-pipe"};
  ValueCsvWriter writer;

  std::string Fifo() {
    const std::string path = temp.PathOf("values.fifo");
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
    return path;
  }
};

TEST_F(PipeValueLog, WhatCannotTakeTheLogIsRefusedAtOnceWithTheReason) {
  struct Case {
    std::string path;
    std::string error;
  };
  const std::string fifo = Fifo();
  const Case cases[] = {
      // Not waited on until some program reads it.
      {fifo, fifo + ": is a FIFO that no program reads; start its reader first"},
      {temp.path(), temp.path() + ": is a folder; the value log goes to a file"},
      {"/dev/full",
       "/dev/full: is a device or a terminal, not a file or a pipe; the value log goes to a regular file or a pipe "
       "(e.g. --csv=- | less)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ValueCsvWriter refused;
    EXPECT_EQ(kline_test::MessageOf(refused.Open(c.path)), c.error);
    EXPECT_FALSE(refused.IsOpen());
  }
}

TEST_F(PipeValueLog, AReaderThatStallsHoldsUpNeitherTheCallerNorTheClose) {
  const std::string fifo = Fifo();
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ValueCsvOptions options;
  options.queue_rows = 16;
  options.close_grace = std::chrono::milliseconds(0);
  ASSERT_EQ(kline_test::MessageOf(writer.Open(fifo, options)), "");
  ValueRecord wide = kRpm;
  wide.note = std::string(1000, 'x');
  for (int i = 0; i < 1000; ++i) writer.Write(wide);  // a megabyte into a pipe of 64 KiB nobody reads
  const std::vector<std::string> reports = writer.TakeReports();
  ASSERT_FALSE(reports.empty());
  EXPECT_NE(reports[0].find("its writer fell behind"), std::string::npos) << reports[0];
  const std::string summary = kline_test::MessageOf(writer.Close());
  EXPECT_NE(summary.find(" of 1000 rows are not in it"), std::string::npos) << summary;
  ::close(reader);
}

TEST_F(PipeValueLog, AReaderThatWentAwayIsToldOnceAndNoSignal) {
  const std::string fifo = Fifo();
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(kline_test::MessageOf(writer.Open(fifo)), "");
  char header[16] = {};
  EXPECT_EQ(::read(reader, header, 8), 8);
  EXPECT_EQ(std::string(header), "time_us,");
  ::close(reader);  // as `head -c 8` does
  for (int i = 0; i < 3; ++i) {
    writer.Write(kRpm);
    writer.Drain();  // the test process is still here: no SIGPIPE
  }
  const std::vector<std::string> reports = writer.TakeReports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "value log " + fifo + ": " + std::strerror(EPIPE) + "; logging stopped");
  EXPECT_TRUE(writer.Failed());
  EXPECT_NE(kline_test::MessageOf(writer.Close()).find("(" + std::string(std::strerror(EPIPE)) + ")"),
            std::string::npos);
}
#endif

}  // namespace
}  // namespace values
