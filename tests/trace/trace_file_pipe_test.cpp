// The trace file on real pipes and FIFOs, and what is refused: a FIFO that
// no program reads, a reader that went away (a write error, not the SIGPIPE
// that would end the tester), a reader that stalls (the window thread never
// waits for it), and what is no file at all.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "tests/support/result_text.h"
#include "tests/support/temp_dir.h"
#include "trace/trace_file.h"
#include "trace/trace_file_writer.h"

namespace trace {
namespace {

class PipeTraceFile : public ::testing::Test {
 protected:
  kline_test::TempDir temp{"kline-trace-pipe"};
  LineTraceRecorder trace{100'000};
  TraceFileWriter writer;

  std::string Fifo() {
    const std::string path = temp.PathOf("trace.fifo");
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
    return path;
  }
  void Sink() {
    trace.AddSink([this](const TraceEvent& e, std::string_view text) { writer.Write(e, text); });
  }
  // Enough text to fill a pipe's buffer several times over.
  void Notes(int count) {
    const std::string text(1000, 'x');
    for (int i = 0; i < count; ++i) trace.Note(text);
  }
};

TEST_F(PipeTraceFile, AFifoThatNobodyReadsIsRefusedAtOnceNotWaitedOn) {
  const std::string fifo = Fifo();
  EXPECT_EQ(kline_test::MessageOf(writer.Open(fifo)),
            fifo + ": is a FIFO that no program reads; start its reader first");
}

TEST_F(PipeTraceFile, WhatIsNoFileOrPipeIsRefusedWithTheReason) {
  struct Case {
    std::string path;
    std::string error_after_path;
  };
  const Case cases[] = {
      {temp.path(), ": is a folder; the trace goes to a file"},
      {"/dev/full", ": is a device or a terminal, not a file or a pipe"},
      {"/dev/null", ": is a device or a terminal, not a file or a pipe"},
      {temp.PathOf("no-such-folder/x.ktrace"), ": cannot be written (" + std::string(std::strerror(ENOENT)) + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    TraceFileWriter refused;
    const std::string error = kline_test::MessageOf(refused.Open(c.path));
    EXPECT_EQ(error.substr(0, c.path.size() + c.error_after_path.size()), c.path + c.error_after_path);
  }
}

TEST_F(PipeTraceFile, AReaderThatWentAwayIsAWriteErrorAndNoSignal) {
  const std::string fifo = Fifo();
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(kline_test::MessageOf(writer.Open(fifo)), "");
  Sink();
  trace.PortOpened("COM2", 10400, trace.Clock().Now());
  writer.Drain();
  char header[32] = {};
  EXPECT_GT(::read(reader, header, sizeof header - 1), 0);
  EXPECT_EQ(std::string(header).substr(0, 14), "kline-trace 1\n");
  ::close(reader);  // as `head -c 120` does
  Notes(5);
  writer.Drain();  // the test process is still here: no SIGPIPE
  const auto reports = writer.TakeReports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find(std::strerror(EPIPE)), std::string::npos) << reports[0];
  EXPECT_NE(kline_test::MessageOf(writer.Close()).find("(" + std::string(std::strerror(EPIPE)) + ")"),
            std::string::npos);
}

TEST_F(PipeTraceFile, AReaderThatStallsHoldsUpNeitherRecordingNorTheClose) {
  const std::string fifo = Fifo();
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  TraceFileOptions options;
  options.queue_events = 16;
  options.close_grace = std::chrono::milliseconds(0);
  ASSERT_EQ(kline_test::MessageOf(writer.Open(fifo, options)), "");
  Sink();
  Notes(1000);  // a megabyte into a pipe of 64 KiB nobody reads
  EXPECT_EQ(trace.Size(), 1000u);
  const auto reports = writer.TakeReports();
  ASSERT_FALSE(reports.empty());
  EXPECT_NE(reports[0].find("its writer fell behind"), std::string::npos) << reports[0];
  const std::string summary = kline_test::MessageOf(writer.Close());
  EXPECT_NE(summary.find(" of 1000 events are not in it"), std::string::npos) << summary;
  ::close(reader);
}

}  // namespace
}  // namespace trace
