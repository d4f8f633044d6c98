// The line trace: what the recorder makes of the traffic (times, per-byte
// estimates, echo tagging, the ring's bound), what TComm32 feeds it, and the
// file formats.

#include "trace/line_trace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "serial/comm32.h"
#include "tests/support/fake_serial_device.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_time.h"
#include "trace/trace_file.h"

namespace trace {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;

// A clock the test sets; the reader and writer threads read it.
class FakeTraceClock final : public TraceClock {
 public:
  core::Time Now() const override { return kline_test::AtUs(mono.load()); }
  std::chrono::system_clock::time_point Wall() const override {
    return kline_test::WallAtUs(wall.load() + mono.load());
  }
  std::atomic<std::int64_t> mono{5'000'000};
  std::atomic<std::int64_t> wall{1'798'000'000'000'000};
};

Lines LinesOf(const LineTraceRecorder& trace, bool skip_open = true) {
  Lines out;
  for (std::uint64_t i = trace.FirstIndex(); i < trace.TotalRecorded(); ++i) {
    const TraceEvent& e = trace.At(i);
    if (skip_open && e.kind == TraceKind::kOpen) continue;
    out.push_back(TraceLine(e, trace.TextOf(e)));
  }
  return out;
}

// One step of traffic at 10400 baud (a byte takes 962 us), times in us since
// the open.
struct Op {
  enum Kind { kWrite, kRead, kBreakOn, kBreakOff } kind;
  std::int64_t at;
  Bytes bytes;
};

struct RecordingCase {
  const char* name;
  std::vector<Op> ops;
  Lines expected;
};

TEST(LineTraceRecorder, TableOfTrafficGivesTheEventsTimesAndEchoTags) {
  const RecordingCase cases[] = {
      {"echo and reply in one chunk: the echo part is tagged, per-byte times count back from the arrival",
       {{Op::kWrite, 1000, {0x81, 0x11}}, {Op::kRead, 9000, {0x81, 0x11, 0xC1, 0xEF}}},
       {"1000 tx end=2924 bytes=81 11", "5114 rx echo est arrival=9000 bytes=81 11",
        "7038 rx est arrival=9000 bytes=C1 EF"}},
      {"an ECU byte equal to the tester's but complete before it was sent is no echo",
       {{Op::kRead, 2000, {0x81}}, {Op::kWrite, 5000, {0x81}}, {Op::kRead, 7100, {0x81}}},
       {"1000 rx est arrival=2000 bytes=81", "5000 tx end=5962 bytes=81", "6100 rx echo est arrival=7100 bytes=81"}},
      {"an echo that never came is given up, later equal bytes are the ECU's",
       {{Op::kWrite, 0, {0x55}}, {Op::kRead, 301000, {0x55}}},
       {"0 tx end=962 bytes=55", "300000 rx est arrival=301000 bytes=55"}},
      {"a different byte ends the echo; the rest of the chunk is the ECU's",
       {{Op::kWrite, 0, {0x01, 0x02, 0x03}}, {Op::kRead, 5000, {0x01, 0x07, 0x03}}},
       {"0 tx end=2886 bytes=01 02 03", "2076 rx echo est arrival=5000 bytes=01", "3038 rx est arrival=5000 bytes=07 03"}},
      {"each released break comes back as one 00 echo, also when read after the pattern",
       {{Op::kBreakOn, 0, {}}, {Op::kBreakOff, 200000, {}}, {Op::kBreakOn, 400000, {}}, {Op::kBreakOff, 600000, {}},
        {Op::kRead, 202000, {0x00}}, {Op::kRead, 602000, {0x00}}, {Op::kRead, 901000, {0x00}}},
       {"0 break-set", "200000 break-clear", "400000 break-set", "600000 break-clear",
        "201000 rx echo est arrival=202000 bytes=00", "601000 rx echo est arrival=602000 bytes=00",
        "900000 rx est arrival=901000 bytes=00"}},
      {"a write handed over while the last is leaving starts after it",
       {{Op::kWrite, 0, {0x01, 0x02}}, {Op::kWrite, 100, {0x03}}, {Op::kRead, 3886, {0x01, 0x02, 0x03}}},
       {"0 tx end=1924 bytes=01 02", "100 tx end=2886 bytes=03", "962 rx echo est arrival=3886 bytes=01 02 03"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTraceClock clock;
    LineTraceRecorder trace(1000, clock);
    const core::Time open = kline_test::AtUs(clock.mono.load());
    trace.PortOpened("COM2", 10400, open);
    for (const Op& op : c.ops) {
      switch (op.kind) {
        case Op::kWrite:
          trace.WriteHandedOver(op.bytes.data(), op.bytes.size(), open + std::chrono::microseconds(op.at));
          break;
        case Op::kRead:
          trace.Received(op.bytes.data(), op.bytes.size(), open + std::chrono::microseconds(op.at));
          break;
        case Op::kBreakOn: trace.BreakChanged(true, open + std::chrono::microseconds(op.at)); break;
        case Op::kBreakOff: trace.BreakChanged(false, open + std::chrono::microseconds(op.at)); break;
      }
    }
    EXPECT_EQ(LinesOf(trace), c.expected);
  }
}

TEST(LineTraceRecorder, LongChunkIsSplitIntoContinuedEventsWithTheirOwnFirstByteTime) {
  FakeTraceClock clock;
  LineTraceRecorder trace(1000, clock);
  trace.PortOpened("COM2", 10400, kline_test::AtUs(clock.mono.load()));
  Bytes burst(45);
  for (std::size_t i = 0; i < burst.size(); ++i) burst[i] = static_cast<std::uint8_t>(i);
  trace.Received(burst.data(), burst.size(), kline_test::AtUs(clock.mono.load() + 100'000));
  const auto events = trace.Events();
  ASSERT_EQ(events.size(), 4u);  // open + 20 + 20 + 5
  EXPECT_TRUE(events[1].Has(trace_flag::kContinued));
  EXPECT_TRUE(events[2].Has(trace_flag::kContinued));
  EXPECT_FALSE(events[3].Has(trace_flag::kContinued));
  EXPECT_EQ(events[3].count, 5);
  EXPECT_EQ(events[3].bytes[4], 44);
  EXPECT_EQ(events[1].time_us, 100'000 - 1000 - 44 * 962);  // the last byte ended 1 ms before the chunk came
  EXPECT_EQ(events[2].time_us, events[1].time_us + 20 * 962);
}

TEST(LineTraceRecorder, RingKeepsTheNewestEventsAndCountsTheDropped) {
  FakeTraceClock clock;
  LineTraceRecorder trace(3, clock);
  for (int row = 0; row < 5; ++row) trace.RequestSent(row);
  EXPECT_EQ(trace.Size(), 3u);
  EXPECT_EQ(trace.Dropped(), 2u);
  EXPECT_EQ(trace.FirstIndex(), 2u);
  EXPECT_EQ(trace.At(2).value, 2u);
  EXPECT_EQ(trace.At(4).value, 4u);
  EXPECT_THROW((void)trace.At(1), std::out_of_range);

  // Texts go with their events and stay right for the events kept.
  for (const char* text : {"first", "second", "third", "fourth"}) trace.Note(text);
  EXPECT_EQ(trace.TextOf(trace.At(6)), "second");
  EXPECT_EQ(trace.TextOf(trace.At(8)), "fourth");
  trace.RequestSent(9);
  trace.RequestSent(10);
  EXPECT_EQ(trace.TextOf(trace.At(8)), "fourth");
}

// TComm32 feeding the recorder: the times are those the reader and writer
// threads read off the clock, recorded when the window thread runs the queue.
class TracedComm : public ::testing::Test {
 protected:
  static constexpr auto kPatience = std::chrono::seconds(10);
  kline_test::FakeLine line;
  kline_test::FakeProvider provider{line};
  core::PlainWindowQueue queue;
  FakeTraceClock clock;
  LineTraceRecorder trace{1000, clock};
  serial::TComm32 comm{provider, queue};
  std::vector<std::string> received;

  void SetUp() override {
    comm.SetTrace(&trace);
    comm.BaudRate = 10400;
    comm.CommPort = "\\\\.\\COM2";
    comm.OnReceiveData = [this](const void*, std::uint16_t) {
      // Recorded before the window's handler runs.
      received.push_back(TraceLine(trace.At(trace.TotalRecorded() - 1), {}));
    };
  }
  void At(std::int64_t us_since_open) { clock.mono.store(5'000'000 + us_since_open); }
};

TEST_F(TracedComm, RecordsOpenWritesChunksBreaksErrorsHangupWithTheThreadsTimes) {
  ASSERT_TRUE(comm.StartComm());
  const TraceEvent& open = trace.At(0);
  EXPECT_EQ(open.kind, TraceKind::kOpen);
  EXPECT_EQ(open.value, 10400u);
  EXPECT_EQ(trace.TextOf(open), "\\\\.\\COM2");
  EXPECT_EQ(open.end_us, clock.wall.load() + 5'000'000);

  At(1000);
  const Bytes request = {0x81, 0x11};
  ASSERT_TRUE(comm.WriteCommData(request.data(), 2));
  ASSERT_TRUE(line.WaitUntilWritten(2, kPatience));
  ASSERT_TRUE(queue.RunUntil([&] { return trace.TotalRecorded() >= 2; }, kPatience));

  At(8000);
  line.FeedBytes({0x81, 0x11, 0xC1});
  ASSERT_TRUE(line.WaitUntilReaderIdle(kPatience));
  queue.RunPending();

  At(20000);
  EXPECT_TRUE(comm.EscapeCommFunction(serial::SETBREAK));
  At(45000);
  EXPECT_TRUE(comm.EscapeCommFunction(serial::CLRBREAK));

  At(46000);
  serial::ReadResult framing;
  framing.bytes = {0x00};
  framing.events = serial::line_event::kError;
  framing.error_flags = serial::line_error::kFrame;
  line.Feed(framing);
  ASSERT_TRUE(line.WaitUntilReaderIdle(kPatience));
  queue.RunPending();

  At(90000);
  line.FeedStatus(serial::ReadResult::Status::kGone);
  ASSERT_TRUE(queue.RunUntil([&] { return trace.At(trace.TotalRecorded() - 1).kind == TraceKind::kHangup; },
                             kPatience));
  At(95000);
  comm.StopComm();

  EXPECT_EQ(LinesOf(trace), (Lines{"1000 tx end=2924 bytes=81 11", "5076 rx echo est arrival=8000 bytes=81 11",
                                   "7000 rx est arrival=8000 bytes=C1", "20000 break-set", "45000 break-clear",
                                   "45000 rx echo est arrival=46000 bytes=00", "46000 line-error flags=8",
                                   // A device gone without an errno is an I/O error.
                                   "90000 hangup text=" + std::string(std::strerror(EIO)), "95000 close"}));
  EXPECT_EQ(received, (Lines{"7000 rx est arrival=8000 bytes=C1", "45000 rx echo est arrival=46000 bytes=00"}));
}

// A write due at a deadline is recorded as it is made, on this thread, with
// nothing posted before it; a step noted just before it costs only the clock
// and is recorded first, at its own time.
TEST_F(TracedComm, DirectWriteIsRecordedAtOnceAfterTheStepNotedBeforeIt) {
  ASSERT_TRUE(comm.StartComm());
  At(70000);
  trace.StepLater("timer resolution back");
  At(70002);
  const Bytes request = {0x81, 0x11, 0xF1, 0x81, 0x04};
  ASSERT_TRUE(comm.WriteCommDataDirect(request.data(), 5));
  EXPECT_EQ(LinesOf(trace),
            (Lines{"70000 step text=timer resolution back", "70002 tx end=74812 bytes=81 11 F1 81 04"}));
  comm.StopComm();
}

TEST_F(TracedComm, WithoutATraceNothingIsStampedOrRecorded) {
  comm.SetTrace(nullptr);
  ASSERT_TRUE(comm.StartComm());
  const Bytes request = {0x01};
  ASSERT_TRUE(comm.WriteCommData(request.data(), 1));
  ASSERT_TRUE(line.WaitUntilWritten(1, kPatience));
  EXPECT_TRUE(comm.EscapeCommFunction(serial::SETBREAK));
  comm.StopComm();
  queue.RunPending();
  EXPECT_EQ(trace.TotalRecorded(), 0u);
}

// --- Files ---------------------------------------------------------------

class TraceFiles : public ::testing::Test {
 protected:
  kline_test::TempDir temp{"kline-trace-test"};
  std::filesystem::path dir{temp.path()};
  std::string Write(const std::string& name, const std::string& content) { return temp.Write(name, content); }
  static std::string Read(const std::string& path) { return kline_test::TempDir::Read(path); }
};

void FillSession(LineTraceRecorder& trace, FakeTraceClock& clock) {
  const core::Time open = kline_test::AtUs(clock.mono.load());
  trace.PortOpened("/dev/ttyUSB0", 10400, open);
  trace.WakeupStarted(TraceWakeup::kFastInit);
  trace.Step("sleep 20 ms \\ idle\nsecond line");
  trace.BreakChanged(true, open + std::chrono::microseconds(20'000));
  trace.BreakChanged(false, open + std::chrono::microseconds(45'000));
  const Bytes start = {0xC1, 0x33, 0xF1, 0x81, 0x66};
  trace.WriteHandedOver(start.data(), start.size(), open + std::chrono::microseconds(70'000));
  Bytes reply = {0xC1, 0x33, 0xF1, 0x81, 0x66, 0x83, 0xF1, 0x11, 0xC1, 0xEF, 0x8F, 0xC4, 0x01, 0x02, 0x03,
                 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E};
  trace.Received(reply.data(), reply.size(), open + std::chrono::microseconds(120'000));
  trace.LineError(serial::line_error::kFrame | serial::line_error::kBreak, open + std::chrono::microseconds(130'000));
  trace.RequestSent(3);
  trace.Polling(true);
  trace.Analysis("fast init: TiniL 25.0 ms ok, \"quoted\", comma", false);
  trace.Note("no recorded answer");
  trace.HungUp(open + std::chrono::microseconds(200'000));
  trace.PortClosed(open + std::chrono::microseconds(210'000));
}

TEST_F(TraceFiles, SavedTextLoadsBackToTheSameEventsAndTexts) {
  FakeTraceClock clock;
  LineTraceRecorder trace(1000, clock);
  FillSession(trace, clock);
  const std::string path = (dir / "session.ktrace").string();
  const core::Result<void> saved = SaveTrace(trace, path, TraceFormat::kText);
  ASSERT_TRUE(saved.ok()) << saved.error().message;
  const TraceLoad load = LoadTrace(path);
  ASSERT_TRUE(load.ok()) << load.error;
  const auto events = trace.Events();
  ASSERT_EQ(load.events.size(), events.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(i);
    const TraceEvent& a = events[i];
    const TraceEvent& b = load.events[i].event;
    EXPECT_EQ(b.kind, a.kind);
    EXPECT_EQ(b.time_us, a.time_us);
    EXPECT_EQ(b.end_us, a.end_us);
    EXPECT_EQ(b.value, a.value);
    EXPECT_EQ(b.flags, a.flags);
    EXPECT_EQ(Bytes(b.bytes.begin(), b.bytes.begin() + b.count), Bytes(a.bytes.begin(), a.bytes.begin() + a.count));
    EXPECT_EQ(load.events[i].text, trace.TextOf(a));
  }
}

TEST_F(TraceFiles, CsvHasAColumnForEachFieldAndOneQuotedRowPerEvent) {
  FakeTraceClock clock;
  LineTraceRecorder trace(1000, clock);
  FillSession(trace, clock);
  const std::string path = (dir / "session.csv").string();
  const core::Result<void> saved = SaveTrace(trace, path, TraceFormat::kCsv);
  ASSERT_TRUE(saved.ok()) << saved.error().message;
  const std::string csv = Read(path);
  EXPECT_EQ(csv.substr(0, csv.find('\n')),
            "time_us,kind,flags,end_us,arrival_us,rate,wall,line_error,wakeup,row,polling,bytes,text,decode");
  for (const char* row : {
           "\n0,open,,,,10400,2026-12-23T04:26:45.000000Z,,,,,,\"/dev/ttyUSB0\",\n",
           "\n0,wakeup,,,,,,,fast,,,,\"\",\n",
           "\n70000,tx,,74810,,,,,,,,C1 33 F1 81 66,\"\",\n",
           "\n94950,rx,echo est,,120000,,,,,,,C1 33 F1 81 66,\"\",\n",
           "\n130000,line-error,,,,,,18,,,,,\"\",\n",
           "\n0,request,,,,,,,,3,,,\"\",\n",
           "\n0,polling,,,,,,,,,on,,\"\",\n",
           ",\"fast init: TiniL 25.0 ms ok, \"\"quoted\"\", comma\",\n",
       }) {
    EXPECT_NE(csv.find(row), std::string::npos) << row << "\n" << csv;
  }
}

struct BadFile {
  const char* name;
  std::string content;
  std::string error;  // after "FILE:"
  std::size_t events_kept;
};

TEST_F(TraceFiles, BadFilesNameTheFileAndTheLine) {
  const BadFile cases[] = {
      {"empty", "", "1: not a line trace (the file is empty)", 0},
      {"another file", "68 6A F1 01 00\n", "1: not a line trace", 0},
      {"newer version", "kline-trace 2\n0 open rate=10400\nend events=1 dropped=0\n",
       "1: written by a newer version of the tester (format 2; this one reads format 1)", 0},
      {"cut mid-line", "kline-trace 1\n0 tx end=962 bytes=81\n1000 rx est arri", "3: truncated: the last line is cut short",
       1},
      {"no end record", "kline-trace 1\n0 tx end=962 bytes=81\n", "2: truncated: no end record", 1},
      {"unknown event", "kline-trace 1\n0 teleport\nend events=1 dropped=0\n", "2: unknown event \"teleport\"", 0},
      {"bad bytes", "kline-trace 1\n0 tx end=9 bytes=8G\nend events=1 dropped=0\n", "2: bad bytes \"8G\"", 0},
      {"bad time", "kline-trace 1\nsoon tx bytes=81\nend events=1 dropped=0\n", "2: not an event", 0},
      {"text after the end", "kline-trace 1\nend events=0 dropped=0\n0 close\n", "3: text after the end record", 0},
      {"bytes on a note", "kline-trace 1\n0 note bytes=01\nend events=1 dropped=0\n", "2: bytes on an event", 0},
      {"a time 35 years from the open",
       "kline-trace 1\n0 close\n333333333333317256 open rate=0\nend events=2 dropped=0\n",
       "3: time out of range: 333333333333317256", 1},
      {"an arrival far before the open",
       "kline-trace 1\n0 rx arrival=-9223372036854775807 bytes=00\nend events=1 dropped=0\n", "2: bad value in", 0},
      {"binary bytes are shown escaped", std::string("kline-trace 1\n0 \x1b[2J\x01\xff\\ bytes=00\n"),
       "2: unknown event \"\\x1B[2J\\x01\\xFF\\\\\"", 0},
      {"a long bad line is quoted in part", "kline-trace 1\n0 tx bytes=" + std::string(5000, 'Z') + "\n",
       "2: bad bytes \"" + std::string(40, 'Z') + "...\"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Write("bad.ktrace", c.content);
    const TraceLoad load = LoadTrace(path);
    EXPECT_EQ(load.error.substr(0, path.size() + 1 + c.error.size()), path + ":" + c.error);
    EXPECT_EQ(load.events.size(), c.events_kept);
  }
  const TraceLoad missing = LoadTrace((dir / "nothing-here").string());
  EXPECT_NE(missing.error.find("nothing-here:0: cannot be read"), std::string::npos);
  EXPECT_FALSE(missing.recognised);
}

// Found by the fuzz target: a wall clock on a chunk made its arrival one
// that could not be written back and read again.
TEST(TraceFormat, AWallClockIsAnOpensAloneAndOtherEventsSkipIt) {
  const TraceLoad load =
      ParseTrace("kline-trace 1\n9 rx wall=2026-12-21T01:54:29.221683Z bytes=00\nend events=1 dropped=0\n", "f");
  ASSERT_TRUE(load.ok()) << load.error;
  ASSERT_EQ(load.events.size(), 1u);
  EXPECT_EQ(load.events[0].event.end_us, 9);
  const std::string again = "kline-trace 1\n" + TraceLine(load.events[0].event, {}) + "\nend events=1 dropped=0\n";
  EXPECT_TRUE(ParseTrace(again, "again").ok()) << again;
}

TEST_F(TraceFiles, WhatIsNoFileIsRefusedAndNeitherReadWholeNorWaitedOn) {
  struct Case {
    std::string path;
    std::string error_after_path;
  };
  std::vector<Case> cases = {{dir.string(), ":0: is a folder, not a file"}};
#ifndef _WIN32
  cases.push_back({"/dev/zero", ":0: is a device, not a file"});  // endless
  const std::string fifo = (dir / "trace.fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  cases.push_back({fifo, ":0: is a FIFO or pipe, not a file"});  // no writer: an open that waits
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const TraceLoad load = LoadTrace(c.path);
    EXPECT_EQ(load.error.substr(0, c.path.size() + c.error_after_path.size()), c.path + c.error_after_path);
    EXPECT_FALSE(load.recognised);
  }
}

TEST_F(TraceFiles, LoadingStopsAtAnOverlongLineAndAtTheEventCapSayingWhatIsLeftOut) {
  std::string trace = "kline-trace 1\n";
  for (int i = 0; i < 10; ++i) trace += std::to_string(i) + " request row=" + std::to_string(i) + "\n";
  const std::string tail = "end events=10 dropped=0\n";
  {
    const std::string path =
        Write("long-line.ktrace", trace + "10 note text=" + std::string(200'000, 'x') + "\n" + tail);
    const TraceLoad load = LoadTrace(path);
    EXPECT_EQ(load.error, path +
                              ":12: a line longer than 65536 bytes, which the tester never writes; what comes "
                              "before it is kept");
    EXPECT_EQ(load.events.size(), 10u);
    EXPECT_TRUE(load.recognised);
  }
  {
    const std::string path = Write("many.ktrace", trace + tail);
    TraceLoadOptions options;
    options.max_events = 4;
    TraceLoadProgress progress;
    options.progress = &progress;
    const TraceLoad load = LoadTrace(path, options);
    EXPECT_EQ(load.error, path +
                              ":6: more than 4 events: the first 4 are kept, the rest of the file (from this "
                              "line) is left out");
    EXPECT_EQ(load.events.size(), 4u);
    EXPECT_EQ(progress.total.load(), trace.size() + tail.size());
    EXPECT_GT(progress.read.load(), 0u);
  }
  {  // a cancel before the first block
    const std::string path = Write("cancelled.ktrace", trace + tail);
    TraceLoadOptions options;
    TraceLoadProgress progress;
    progress.cancel = true;
    options.progress = &progress;
    EXPECT_EQ(LoadTrace(path, options).error, path + ":0: loading cancelled");
  }
}

TEST(TraceFormat, WallClockTextIsUtcWithMicroseconds) {
  EXPECT_EQ(WallClockText(0), "1970-01-01T00:00:00.000000Z");
  EXPECT_EQ(WallClockText(1'798'000'000'123'456), "2026-12-23T04:26:40.123456Z");
}

}  // namespace
}  // namespace trace
