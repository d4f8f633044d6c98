// The trace file's writer thread: every event in order and the end record,
// a full disk stopping the file at a whole line, a stalled writer dropping
// events from the file and not from the ring, and the size limit's parts;
// and the loader thread of saved traces. Outputs that fail or stall are
// fakes behind the writer's open seam; the real pipes and FIFOs are in
// trace_file_pipe_test.cpp.

#include "trace/trace_file_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fake_trace_output.h"
#include "tests/support/result_text.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_time.h"
#include "trace/trace_file.h"
#include "trace/trace_file_load.h"

namespace trace {
namespace {

class FixedClock final : public TraceClock {
 public:
  core::Time Now() const override { return kline_test::AtUs(now); }
  std::chrono::system_clock::time_point Wall() const override {
    return kline_test::WallAtUs(1'798'000'000'000'000 + now);
  }
  std::int64_t now = 1'000'000;
};

using kline_test::FakeFile;

TraceFileOptions FakeOptions(const std::shared_ptr<FakeFile>& file) {
  TraceFileOptions options;
  options.open = kline_test::OpenFake(file);
  return options;
}

// A recorder whose events go to `writer`, with a port opened.
struct Recording {
  FixedClock clock;
  LineTraceRecorder trace{100'000, clock};
  explicit Recording(TraceFileWriter& writer) {
    trace.AddSink([&writer](const TraceEvent& e, std::string_view text) { writer.Write(e, text); });
    trace.PortOpened("/dev/ttyUSB0", 10400, clock.Now());
  }
  void Requests(int count) {
    for (int i = 0; i < count; ++i) {
      clock.now += 1000;
      trace.RequestSent(i);
    }
  }
};

TEST(TraceFileWriter, WritesEveryEventAsItComesAndTheEndRecordAtClose) {
  kline_test::TempDir temp{"kline-trace-writer"};
  const std::string path = temp.PathOf("live.ktrace");
  TraceFileWriter writer;
  ASSERT_EQ(kline_test::MessageOf(writer.Open(path)), "");
  Recording rec(writer);
  rec.Requests(1);
  writer.Drain();
  // Before the end: what a crash would leave. Every event is there, and
  // loading says the file was cut.
  const TraceLoad crashed = ParseTrace(kline_test::TempDir::Read(path), path);
  EXPECT_EQ(crashed.events.size(), 2u);
  EXPECT_NE(crashed.error.find(path + ":4: truncated"), std::string::npos) << crashed.error;
  EXPECT_EQ(kline_test::MessageOf(writer.Close()), "");
  const TraceLoad done = LoadTrace(path);
  EXPECT_TRUE(done.ok()) << done.error;
  EXPECT_EQ(done.events.size(), 2u);
  EXPECT_TRUE(writer.TakeReports().empty());
}

TEST(TraceFileWriter, AFullDiskStopsTheFileAtItsLastWholeLineAndIsToldOnce) {
  auto file = std::make_shared<FakeFile>();
  file->room = 1000;  // the header, the open and some requests, then a line cut short
  TraceFileWriter writer;
  ASSERT_EQ(kline_test::MessageOf(writer.Open("disk.ktrace", FakeOptions(file))), "");
  std::atomic<int> told{0};
  writer.SetOnReport([&] { ++told; });
  Recording rec(writer);
  rec.Requests(99);
  writer.Drain();

  EXPECT_EQ(told.load(), 1);
  const std::vector<std::string> reports = writer.TakeReports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("disk.ktrace: writing stopped after "), std::string::npos) << reports[0];
  EXPECT_NE(reports[0].find(std::strerror(ENOSPC)), std::string::npos) << reports[0];
  // The file ends with a whole line and loads to there; the ring has all.
  ASSERT_FALSE(file->bytes.empty());
  EXPECT_EQ(file->bytes.back(), '\n');
  EXPECT_LE(file->bytes.size(), 1000u);
  const TraceLoad load = ParseTrace(file->bytes, "disk.ktrace");
  EXPECT_NE(load.error.find("truncated: no end record"), std::string::npos) << load.error;
  EXPECT_GT(load.events.size(), 5u);
  EXPECT_LT(load.events.size(), 100u);
  EXPECT_EQ(rec.trace.Size(), 100u);
  // Space that comes back changes nothing: the file stays stopped.
  file->room = SIZE_MAX;
  rec.Requests(5);
  const std::string summary = kline_test::MessageOf(writer.Close());
  EXPECT_NE(summary.find(std::to_string(105 - load.events.size()) + " of 105 events are not in it (" +
                         std::strerror(ENOSPC) + ")"),
            std::string::npos)
      << summary;
  EXPECT_EQ(ParseTrace(file->bytes, "disk.ktrace").events.size(), load.events.size());
}

TEST(TraceFileWriter, AFileThatTakesNothingIsRefusedAtOpen) {
  auto file = std::make_shared<FakeFile>();
  file->room = 0;
  TraceFileWriter writer;
  EXPECT_EQ(kline_test::MessageOf(writer.Open("full.ktrace", FakeOptions(file))),
            "full.ktrace: cannot be written (" + std::string(std::strerror(ENOSPC)) + ")");
  EXPECT_FALSE(writer.IsOpen());
}

TEST(TraceFileWriter, AWriterThatFallsBehindDropsFromTheFileNotTheRingAndMarksTheGap) {
  auto file = std::make_shared<FakeFile>();
  file->stalled = true;  // the reader takes nothing for now
  TraceFileOptions options = FakeOptions(file);
  options.queue_events = 8;
  TraceFileWriter writer;
  ASSERT_EQ(kline_test::MessageOf(writer.Open("slow.ktrace", options)), "");
  std::atomic<int> told{0};
  writer.SetOnReport([&] { ++told; });
  Recording rec(writer);
  rec.Requests(99);  // never waits for the reader
  EXPECT_EQ(rec.trace.Size(), 100u);
  EXPECT_EQ(told.load(), 1);
  const std::vector<std::string> reports = writer.TakeReports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("its writer fell behind"), std::string::npos) << reports[0];

  {  // the reader reads again
    const std::lock_guard lock(file->mu);
    file->stalled = false;
    file->changed.notify_all();
  }
  writer.Drain();
  rec.Requests(1);
  const std::string summary = kline_test::MessageOf(writer.Close());
  EXPECT_NE(summary.find(" of 101 events are not in it (its writer fell behind)"), std::string::npos) << summary;
  // The file loads whole, with a note where the events are missing.
  const TraceLoad load = ParseTrace(file->bytes, "slow.ktrace");
  EXPECT_TRUE(load.ok()) << load.error;
  const auto gap = std::find_if(load.events.begin(), load.events.end(), [](const LoadedEvent& e) {
    return e.event.kind == TraceKind::kNote && e.text.find("events are missing here") != std::string::npos;
  });
  ASSERT_NE(gap, load.events.end());
  EXPECT_EQ(load.events.back().event.kind, TraceKind::kRequest);
  EXPECT_EQ(static_cast<int>(load.events.back().event.value), 0);  // the one recorded after the reader came back
}

TEST(TraceFileWriter, AReaderThatNeverComesBackIsGivenUpAtClose) {
  auto file = std::make_shared<FakeFile>();
  file->stalled = true;
  TraceFileOptions options = FakeOptions(file);
  options.close_grace = std::chrono::milliseconds(0);
  TraceFileWriter writer;
  ASSERT_EQ(kline_test::MessageOf(writer.Open("stalled.ktrace", options)), "");
  Recording rec(writer);
  rec.Requests(10);
  const std::string summary = kline_test::MessageOf(writer.Close());  // returns although the reader takes nothing
  EXPECT_NE(summary.find("11 of 11 events are not in it (its reader stopped reading)"), std::string::npos) << summary;
}

TEST(TraceFileWriter, AFileOverTheLimitBecomesFile1AndANewPartBeginsWithTheOpen) {
  kline_test::TempDir temp{"kline-trace-rotate"};
  const std::string path = temp.PathOf("long.ktrace");
  TraceFileOptions options;
  options.max_bytes = 4096;
  TraceFileWriter writer;
  ASSERT_EQ(kline_test::MessageOf(writer.Open(path, options)), "");
  Recording rec(writer);
  rec.Requests(400);  // about 9 KB of lines
  EXPECT_EQ(kline_test::MessageOf(writer.Close()), "");

  ASSERT_TRUE(std::filesystem::exists(path + ".1"));
  EXPECT_LE(std::filesystem::file_size(path), 4096u);
  EXPECT_LE(std::filesystem::file_size(path + ".1"), 4096u);
  const TraceLoad old_part = LoadTrace(path + ".1");
  const TraceLoad new_part = LoadTrace(path);
  ASSERT_TRUE(old_part.ok()) << old_part.error;
  ASSERT_TRUE(new_part.ok()) << new_part.error;
  // Each part begins with the open; the parts follow on from each other and
  // end with the last request.
  for (const TraceLoad* part : {&old_part, &new_part}) {
    ASSERT_GE(part->events.size(), 2u);
    EXPECT_EQ(part->events[0].event.kind, TraceKind::kOpen);
    EXPECT_EQ(part->events[0].text, "/dev/ttyUSB0");
  }
  EXPECT_EQ(new_part.events[1].event.value, old_part.events.back().event.value + 1);
  EXPECT_EQ(new_part.events.back().event.value, 399u);
  EXPECT_NE(kline_test::TempDir::Read(path).find("\n# continues long.ktrace.1, which reached --trace-max\n"),
            std::string::npos);
}

// Loading off the window thread: what it read, handed over once; a cancel
// stops a load that waits for it.
TEST(TraceFileLoad, HandsOverWhatItReadOnceAndStopsOnCancel) {
  kline_test::TempDir temp{"kline-trace-load"};
  const std::string path = temp.Write("t.ktrace",
                                      "kline-trace 1\n0 open rate=10400 wall=2026-12-21T01:54:29.221683Z text=COM2\n"
                                      "5 request row=3\nend events=2 dropped=0\n");
  {
    TraceFileLoad load(path);
    load.Wait();
    EXPECT_EQ(load.Progress(), 1.0);
    TraceFileLoad::Result result = load.Take();
    EXPECT_EQ(result.error, "");
    EXPECT_FALSE(result.cancelled);
    ASSERT_NE(result.trace, nullptr);
    EXPECT_EQ(result.trace->Size(), 2u);
    EXPECT_EQ(result.trace->TextOf(result.trace->At(0)), "COM2");
    EXPECT_EQ(load.Take().trace, nullptr);
  }
  std::atomic<bool> started{false};
  TraceFileLoad waiting(path, [&](const std::string&, const TraceLoadOptions& options) {
    started.store(true);
    while (!options.progress->cancel.load()) std::this_thread::yield();
    return TraceLoad{};
  });
  while (!started.load()) std::this_thread::yield();
  waiting.Cancel();
  waiting.Wait();
  EXPECT_TRUE(waiting.Take().cancelled);
}

}  // namespace
}  // namespace trace
