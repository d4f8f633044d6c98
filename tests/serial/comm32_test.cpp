// TComm32 over a scripted device: opening, the order of the events of a
// report, writes, hang-up and the life of posted work.

#include "serial/comm32.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/comm_event_recorder.h"
#include "tests/support/expect_throw.h"
#include "tests/support/fake_serial_device.h"

namespace serial {
namespace {

using kline_test::CommEventRecorder;
using kline_test::FakeLine;
using kline_test::FakeProvider;
using Events = std::vector<std::string>;
using Bytes = std::vector<std::uint8_t>;

constexpr auto kPatience = std::chrono::seconds(10);

class Comm32Fake : public ::testing::Test {
 protected:
  FakeLine line;
  FakeProvider provider{line};
  core::PlainWindowQueue queue;
  std::unique_ptr<TComm32> comm = std::make_unique<TComm32>(provider, queue);
  CommEventRecorder rec{*comm};

  void Open() {
    comm->BaudRate = 10400;
    ASSERT_TRUE(comm->StartComm());
  }
  // Runs the queue until `n` events have been raised.
  bool RunUntilEvents(std::size_t n) {
    return queue.RunUntil([&] { return rec.events.size() >= n; }, kPatience);
  }
  // Waits until the reader is blocked in its next Read: everything fed before
  // has then been posted.
  bool ReaderIdle() {
    if (!line.WaitUntilReaderIdle(kPatience)) return false;
    queue.RunPending();
    return true;
  }
};

TEST_F(Comm32Fake, OpenSetsDtrOnRtsOffAndAWriteRightAfterReachesTheLine) {
  comm->CommPort = "\\\\.\\COM2";
  Open();
  EXPECT_TRUE(comm->Enabled());
  ASSERT_EQ(provider.names, std::vector<std::string>{"\\\\.\\COM2"});
  const auto calls = line.Calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0], "Open 10400");
  EXPECT_EQ(calls[1], "DTR on RTS off");

  const std::uint8_t request[] = {0x81, 0x11, 0xF1, 0x81, 0x04};
  EXPECT_TRUE(comm->WriteCommData(request, sizeof request));
  ASSERT_TRUE(RunUntilEvents(4));
  EXPECT_EQ(line.OnLine(), Bytes(request, request + sizeof request));
  EXPECT_EQ(rec.events, (Events{"CommEvent", "TXEMPTY", "ChangeRing", "ClearRing"}));
}

// Every condition a driver can report, with the modem inputs as read then.
TEST_F(Comm32Fake, ReportRaisesItsEventsInTheFixedOrder) {
  struct Case {
    const char* name;
    std::uint32_t events;
    std::uint32_t error_flags;
    ModemInputs inputs;
    Events expected;
  };
  using namespace line_event;
  const Case cases[] = {
      {"everything, inputs off",
       kBreak | kError | kRx80Full | kPrinterError | kCts | kDsr | kRlsd | kRing,
       line_error::kFrame | line_error::kOverrun,
       {},
       {"CommEvent", "Error A", "Break", "RX80FULL", "PERR", "ChangeCTS", "ClearCTS", "ChangeDSR",
        "ClearDSR", "ChangeRing", "ClearRing", "ChangeRLSD", "ClearRLSD"}},
      {"everything, inputs on",
       kBreak | kError | kRx80Full | kPrinterError | kCts | kDsr | kRlsd,
       line_error::kRxOver,
       {true, true, true, true},
       {"CommEvent", "Error 1", "Break", "RX80FULL", "PERR", "ChangeCTS", "SetCTS", "ChangeDSR",
        "SetDSR", "ChangeRing", "SetRing", "ChangeRLSD", "SetRLSD"}},
      {"ring named although unchanged",
       kRx80Full,
       0,
       {},
       {"CommEvent", "RX80FULL", "ChangeRing", "ClearRing"}},
      {"DSR change only",
       kDsr,
       0,
       {false, true, false, false},
       {"CommEvent", "ChangeDSR", "SetDSR", "ChangeRing", "ClearRing"}},
      {"error flags only with the error condition",
       kBreak,
       line_error::kParity,
       {},
       {"CommEvent", "Break", "ChangeRing", "ClearRing"}},
  };
  Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rec.events.clear();
    line.SetInputs(c.inputs);
    ReadResult r;
    r.events = c.events;
    r.error_flags = c.error_flags;
    line.Feed(r);
    ASSERT_TRUE(RunUntilEvents(c.expected.size()));
    ASSERT_TRUE(ReaderIdle());
    EXPECT_EQ(rec.events, c.expected);
  }
}

TEST_F(Comm32Fake, EventsWithoutAHandlerAreSkipped) {
  TComm32 bare(provider, queue);
  int clear_ring = 0;
  bare.OnClearRing = [&](TComm32& sender) {
    EXPECT_EQ(&sender, &bare);
    ++clear_ring;
  };
  ASSERT_TRUE(bare.StartComm());
  ReadResult r;
  r.bytes = {0x00};
  r.events = line_event::kBreak | line_event::kError | line_event::kCts | line_event::kRx80Full;
  r.error_flags = line_error::kBreak;
  line.Feed(r);
  ASSERT_TRUE(queue.RunUntil([&] { return clear_ring == 1; }, kPatience));
  ASSERT_TRUE(bare.WriteCommData("\x01", 1));
  ASSERT_TRUE(queue.RunUntil([&] { return clear_ring == 2; }, kPatience));
}

TEST_F(Comm32Fake, BreakEchoDeliversTheNulThenOneReport) {
  Open();
  ReadResult r;
  r.bytes = {0x00};
  r.events = line_event::kBreak | line_event::kError;
  r.error_flags = line_error::kBreak | line_error::kFrame;
  line.Feed(r);
  ASSERT_TRUE(RunUntilEvents(7));
  EXPECT_EQ(rec.events, (Events{"Data 00", "CommEvent", "Error 18", "EventChar", "Break",
                                "ChangeRing", "ClearRing"}));
}

// The echo of the tester's own break is its byte and a report, but no line
// error; a break the tester did not make, or an error that is no break, is.
TEST_F(Comm32Fake, OwnBreakEchoIsNoLineErrorForeignBreaksAre) {
  // The echo is timed on the arrival clock: a made-up one here, moved by hand.
  // It must outlive the component, whose reader stamps with it until it ends.
  struct HandClock final : core::MonotonicClock {
    std::atomic<std::int64_t> now_ns{1'000'000'000};
    core::Time Now() const override { return core::Time(std::chrono::nanoseconds(now_ns.load())); }
  };
  static HandClock clock;
  clock.now_ns = 1'000'000'000;
  comm->SetClock(&clock);
  Open();
  auto echo = [](std::uint32_t flags) {
    ReadResult r;
    r.bytes = {0x00};
    r.events = line_event::kBreak | line_event::kError;
    r.error_flags = flags;
    return r;
  };
  const Events quiet = {"Data 00", "CommEvent", "EventChar", "ChangeRing", "ClearRing"};
  const Events reported = {"Data 00", "CommEvent", "Error 18", "EventChar", "Break",
                           "ChangeRing", "ClearRing"};
  struct Case {
    const char* name;
    std::uint32_t flags;
    Events events;
  };
  const Case while_held[] = {
      {"break and framing error", line_error::kBreak | line_error::kFrame, quiet},
      {"framing error of a short low", line_error::kFrame, quiet},
      {"with an overrun: not ours alone", line_error::kBreak | line_error::kFrame | line_error::kOverrun,
       {"Data 00", "CommEvent", "Error 1A", "EventChar", "Break", "ChangeRing", "ClearRing"}},
  };
  ASSERT_TRUE(comm->EscapeCommFunction(SETBREAK));
  for (const auto& c : while_held) {
    SCOPED_TRACE(c.name);
    rec.events.clear();
    line.Feed(echo(c.flags));
    ASSERT_TRUE(RunUntilEvents(c.events.size()));
    ASSERT_TRUE(ReaderIdle());
    EXPECT_EQ(rec.events, c.events);
  }
  ASSERT_TRUE(comm->EscapeCommFunction(CLRBREAK));

  // Long after the release: someone else's break.
  clock.now_ns += 100'000'000;
  rec.events.clear();
  line.Feed(echo(line_error::kBreak | line_error::kFrame));
  ASSERT_TRUE(RunUntilEvents(reported.size()));
  EXPECT_EQ(rec.events, reported);
}

// A flood the window cannot keep up with: once more than the bound waits for the
// window thread, the reader stops reading (the device's own buffer takes the
// rest, and overruns there); as the window takes chunks it reads on, and
// every byte read arrives in order.
TEST_F(Comm32Fake, ReaderStopsWhileTheWindowIsFarBehind) {
  Open();
  constexpr std::size_t kChunks = kMaxReceiveBacklog / kMaxChunk + 8;
  // No NUL (the event character): chunks alone, no report.
  for (std::size_t i = 0; i < kChunks; ++i) line.FeedBytes(Bytes(kMaxChunk, static_cast<std::uint8_t>(i + 1)));
  // Chunks that make exactly the bound are not more than it: one more is read.
  const std::size_t read_ahead = kMaxReceiveBacklog / kMaxChunk + 1;
  // Once the reader says it pauses, it reads nothing more until the window
  // takes chunks, and nothing here does that yet.
  ASSERT_TRUE(line.WaitUntilReaderPaused(kPatience));
  EXPECT_EQ(line.unread(), kChunks - read_ahead);
  EXPECT_EQ(queue.PendingCount(), read_ahead);

  std::vector<std::uint8_t> first_bytes;
  comm->OnReceiveData = [&](const void* buffer, std::uint16_t length) {
    EXPECT_EQ(length, kMaxChunk);
    first_bytes.push_back(*static_cast<const std::uint8_t*>(buffer));
  };
  ASSERT_TRUE(queue.RunUntil([&] { return first_bytes.size() == kChunks; }, kPatience));
  for (std::size_t i = 0; i < kChunks; ++i) EXPECT_EQ(first_bytes[i], i + 1);
  EXPECT_EQ(line.unread(), 0U);
}

TEST_F(Comm32Fake, EventCharacterInAChunkMakesOneReportAndOtherBytesNone) {
  comm->EventChar = '\x55';
  Open();
  line.FeedBytes({0x01, 0x02});
  line.FeedBytes({0x55, 0x55, 0x03});
  line.FeedBytes({0x00});  // NUL is no event character now
  ASSERT_TRUE(RunUntilEvents(7));
  ASSERT_TRUE(ReaderIdle());
  EXPECT_EQ(rec.events, (Events{"Data 01 02", "Data 55 55 03", "CommEvent", "EventChar",
                                "ChangeRing", "ClearRing", "Data 00"}));
}

TEST_F(Comm32Fake, ChunksKeepTheirOrderLengthAndEveryByteValue) {
  Open();
  Bytes all_values(256);
  for (int i = 0; i < 256; ++i) all_values[i] = static_cast<std::uint8_t>(255 - i);
  const Bytes biggest(kMaxChunk, 0xA5);
  line.FeedBytes(all_values);
  line.FeedBytes(biggest);
  line.FeedBytes({0x7F});
  line.FeedBytes({});  // a wake with nothing in it makes no chunk
  line.FeedBytes({0x80});
  Bytes oversized(kMaxChunk + 3, 0x3C);  // a device past the cap loses nothing
  oversized.back() = 0x3D;
  line.FeedBytes(oversized);
  ASSERT_TRUE(queue.RunUntil([&] { return rec.chunks.size() >= 6; }, kPatience));
  ASSERT_TRUE(ReaderIdle());
  ASSERT_EQ(rec.chunks.size(), 6u);
  EXPECT_EQ(rec.chunks[0], all_values);
  EXPECT_EQ(rec.chunks[1], biggest);
  EXPECT_EQ(rec.chunks[2], Bytes{0x7F});
  EXPECT_EQ(rec.chunks[3], Bytes{0x80});
  EXPECT_EQ(rec.chunks[4], Bytes(kMaxChunk, 0x3C));
  EXPECT_EQ(rec.chunks[5], (Bytes{0x3C, 0x3C, 0x3D}));
}

TEST_F(Comm32Fake, ReportAfterOpenNamesJustTheInputsThatAreOn) {
  struct Case {
    const char* name;
    ModemInputs inputs;
    Events expected;
  };
  const Case cases[] = {
      {"none on", {}, {}},
      {"CTS and ring",
       {true, false, true, false},
       {"CommEvent", "ChangeCTS", "SetCTS", "ChangeRing", "SetRing"}},
      {"DSR and RLSD",
       {false, true, false, true},
       {"CommEvent", "ChangeDSR", "SetDSR", "ChangeRLSD", "SetRLSD"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rec.events.clear();
    line.SetInputs(c.inputs);
    Open();
    // The report, if any, is posted by the open itself.
    queue.RunPending();
    EXPECT_EQ(rec.events, c.expected);
    comm->StopComm();
  }
}

// Every report of a line condition ends in OnLineActivity, whatever the ring
// indicator shows (with it on, a report ends in SetRing and no ClearRing);
// the modem inputs read at the open and received bytes alone are none.
TEST_F(Comm32Fake, EveryLineReportEndsInLineActivity) {
  comm->OnLineActivity = [&](TComm32&) { rec.events.emplace_back("LineActivity"); };
  line.SetInputs({false, false, true, false});  // the ring indicator on
  Open();
  queue.RunPending();
  EXPECT_EQ(rec.events, (Events{"CommEvent", "ChangeRing", "SetRing"}));

  rec.events.clear();
  ReadResult r;
  r.events = line_event::kRx80Full;
  line.Feed(r);
  ASSERT_TRUE(RunUntilEvents(5));
  EXPECT_EQ(rec.events, (Events{"CommEvent", "RX80FULL", "ChangeRing", "SetRing", "LineActivity"}));

  rec.events.clear();
  const std::uint8_t request[] = {0x01, 0x02};
  ASSERT_TRUE(comm->WriteCommData(request, sizeof request));
  ASSERT_TRUE(RunUntilEvents(5));
  EXPECT_EQ(rec.events, (Events{"CommEvent", "TXEMPTY", "ChangeRing", "SetRing", "LineActivity"}));

  rec.events.clear();
  line.FeedBytes({0x48, 0x6B});
  ASSERT_TRUE(RunUntilEvents(1));
  ASSERT_TRUE(ReaderIdle());
  EXPECT_EQ(rec.events, (Events{"Data 48 6B"}));
}

TEST_F(Comm32Fake, FailedOpenGivesTheMessageAndLeavesThePortClosed) {
  struct Case {
    const char* name;
    bool provide_device;
    OpenResult result;
    const char* message;
    int os_error;
  };
  const Case cases[] = {
      {"no device for the name", false, {}, "Error opening com port", ENOENT},
      {"cannot open", true, {OpenFailure::kCannotOpen, EBUSY}, "Error opening com port", EBUSY},
      {"not a comm device",
       true,
       {OpenFailure::kNotCommDevice, ENOTTY},
       "File handle is not a comm handle. ",
       ENOTTY},
      {"settings refused",
       true,
       {OpenFailure::kSettingsRefused, EINVAL},
       "Wrong comm parametrs!!!",
       EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    line.provide_device = c.provide_device;
    line.open_result = c.result;
    EXPECT_TRUE(
        kline_test::ThrowsWithMessage<ECommsError>([&] { (void)comm->StartComm(); }, c.message,
                                                   [&](const ECommsError& e) { EXPECT_EQ(e.os_error(), c.os_error); }));
    EXPECT_FALSE(comm->Enabled());
    EXPECT_FALSE(comm->WriteCommData("x", 1));
    EXPECT_FALSE(comm->EscapeCommFunction(SETBREAK));
  }
  // A device whose open failed is only dropped, never driven.
  for (const std::string& call : line.Calls()) EXPECT_EQ(call.rfind("Open", 0), 0u) << call;

  // The port is free again: the next open works.
  line.provide_device = true;
  line.open_result = {};
  Open();
  EXPECT_TRUE(comm->Enabled());
}

TEST_F(Comm32Fake, SecondOpenIsRefusedAndTheOpenPortStays) {
  Open();
  EXPECT_TRUE(
      kline_test::ThrowsWithMessage<ECommsError>([&] { (void)comm->StartComm(); }, "Already have a comm file open"));
  EXPECT_TRUE(comm->Enabled());
  EXPECT_EQ(provider.names.size(), 1u);
  EXPECT_TRUE(comm->WriteCommData("\x42", 1));
  EXPECT_TRUE(line.WaitUntilWritten(1, kPatience));
}

TEST_F(Comm32Fake, EscapeCommFunctionDrivesBreakAndModemOutputs) {
  EXPECT_FALSE(comm->EscapeCommFunction(SETDTR));  // closed: nothing happens
  EXPECT_TRUE(line.Calls().empty());
  Open();
  const std::uint32_t codes[] = {SETBREAK, CLRBREAK, SETRTS, CLRDTR, SETDTR, CLRRTS};
  for (std::uint32_t code : codes) EXPECT_TRUE(comm->EscapeCommFunction(code)) << code;
  EXPECT_FALSE(comm->EscapeCommFunction(12345));
  const auto calls = line.Calls();
  const Events expected = {"Open 10400",    "DTR on RTS off", "Break on",      "Break off",
                           "DTR on RTS on", "DTR off RTS on", "DTR on RTS on", "DTR on RTS off"};
  EXPECT_EQ(calls, expected);
}

TEST_F(Comm32Fake, WritesLeaveInOrderAndAnEmptyWriteLeavesNothing) {
  Open();
  EXPECT_TRUE(comm->WriteCommData("\x01\x02", 2));
  EXPECT_TRUE(comm->WriteCommData("", 0));
  EXPECT_TRUE(comm->WriteCommData("\x03", 1));
  EXPECT_TRUE(comm->WriteCommData("\x04\x05\x06", 3));
  ASSERT_TRUE(line.WaitUntilWritten(6, kPatience));
  comm->StopComm();  // the writer has posted the report of the last write once it has ended
  queue.RunPending();
  EXPECT_EQ(line.OnLine(), (Bytes{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(rec.Count("TXEMPTY"), 3u);
  EXPECT_EQ(rec.Count("ClearRing"), 3u);
}

TEST_F(Comm32Fake, WriteCopiesTheCallersBytes) {
  Open();
  line.HoldWrites(true);
  std::uint8_t buffer[] = {0x10, 0x20};
  ASSERT_TRUE(comm->WriteCommData(buffer, 2));
  buffer[0] = buffer[1] = 0xEE;
  ASSERT_TRUE(line.WaitUntilWriting(kPatience));
  line.HoldWrites(false);
  ASSERT_TRUE(line.WaitUntilWritten(2, kPatience));
  EXPECT_EQ(line.OnLine(), (Bytes{0x10, 0x20}));
}

// The start request's path: with the writer idle and nothing queued, the
// bytes are on the line when the call returns (written on this thread) and
// reported like any write; behind a write in progress they wait their turn.
TEST_F(Comm32Fake, DirectWriteGoesAtOnceWhenIdleAndInOrderOtherwise) {
  Open();
  Bytes expected = line.OnLine();
  ASSERT_TRUE(comm->WriteCommDataDirect("\x81\x11", 2));
  expected.insert(expected.end(), {0x81, 0x11});
  EXPECT_EQ(line.OnLine(), expected);
  ASSERT_TRUE(queue.RunUntil([&] { return rec.Count("TXEMPTY") == 1; }, kPatience));

  line.HoldWrites(true);
  ASSERT_TRUE(comm->WriteCommData("\x01", 1));
  ASSERT_TRUE(line.WaitUntilWriting(kPatience));
  ASSERT_TRUE(comm->WriteCommDataDirect("\x02", 1));  // returns though the line is held
  ASSERT_TRUE(comm->WriteCommData("\x03", 1));
  line.HoldWrites(false);
  expected.insert(expected.end(), {0x01, 0x02, 0x03});
  ASSERT_TRUE(line.WaitUntilWritten(expected.size(), kPatience));
  EXPECT_EQ(line.OnLine(), expected);
  EXPECT_FALSE(TComm32(provider, queue).WriteCommDataDirect("\x04", 1));  // closed port
}

TEST_F(Comm32Fake, CloseDropsPendingWritesAndReturnsWithTheThreadsEnded) {
  Open();
  line.HoldWrites(true);
  ASSERT_TRUE(comm->WriteCommData("\x01", 1));
  ASSERT_TRUE(line.WaitUntilWriting(kPatience));
  ASSERT_TRUE(comm->WriteCommData("\x02", 1));
  ASSERT_TRUE(comm->WriteCommData("\x03", 1));
  comm->StopComm();
  EXPECT_FALSE(comm->Enabled());
  EXPECT_EQ(line.Calls().back(), "Close");
  EXPECT_EQ(line.reads_waiting(), 0);  // the reader is not left blocked
  EXPECT_FALSE(comm->WriteCommData("\x04", 1));
  comm->StopComm();  // a second close does nothing

  line.HoldWrites(false);
  Open();
  ASSERT_TRUE(comm->WriteCommData("\x05", 1));
  ASSERT_TRUE(line.WaitUntilWritten(1, kPatience));
  EXPECT_EQ(line.OnLine(), Bytes{0x05});
}

// Purging drops what waits in the FIFO; the write being made ends, the port
// stays open and later writes go out as usual.
TEST_F(Comm32Fake, PurgeDropsTheWaitingWritesOnly) {
  Open();
  line.HoldWrites(true);
  ASSERT_TRUE(comm->WriteCommData("\x01", 1));
  ASSERT_TRUE(line.WaitUntilWriting(kPatience));
  ASSERT_TRUE(comm->WriteCommData("\x02", 1));
  ASSERT_TRUE(comm->WriteCommData("\x03", 1));
  comm->PurgeUnsentWrites();
  line.HoldWrites(false);
  ASSERT_TRUE(comm->WriteCommData("\x04", 1));
  ASSERT_TRUE(line.WaitUntilWritten(2, kPatience));
  EXPECT_TRUE(comm->Enabled());
  EXPECT_EQ(line.OnLine(), (Bytes{0x01, 0x04}));
  comm->StopComm();
  comm->PurgeUnsentWrites();  // a closed port: nothing to do
}

TEST_F(Comm32Fake, WorkPostedBeforeCloseIsRaisedAfterIt) {
  Open();
  line.FeedBytes({0x11});
  ASSERT_TRUE(line.WaitUntilReaderIdle(kPatience));
  comm->StopComm();
  queue.RunPending();
  EXPECT_EQ(rec.events, Events{"Data 11"});
}

TEST_F(Comm32Fake, NothingIsRaisedOnceTheComponentIsDestroyed) {
  bool raised = false;
  comm->OnReceiveData = [&](const void*, std::uint16_t) { raised = true; };
  Open();
  line.FeedBytes({0x11});
  ASSERT_TRUE(comm->WriteCommData("\x22", 1));
  ASSERT_TRUE(line.WaitUntilWritten(1, kPatience));
  comm->StopComm();  // the reader and writer have posted all they will
  ASSERT_GT(queue.PendingCount(), 0u);
  comm.reset();
  queue.RunPending();
  EXPECT_FALSE(raised);
  EXPECT_TRUE(rec.events.empty());
}

TEST_F(Comm32Fake, DestroyingAnOpenComponentClosesThePort) {
  Open();
  comm.reset();
  EXPECT_EQ(line.Calls().back(), "Close");
}

TEST_F(Comm32Fake, DeviceGoneOnReadRaisesOneHangupAndStopsTheLine) {
  Open();
  line.FeedStatus(ReadResult::Status::kGone);
  ASSERT_TRUE(queue.RunUntil([&] { return rec.Count("RequestHangup") == 1; }, kPatience));
  EXPECT_TRUE(comm->Enabled());
  EXPECT_FALSE(comm->WriteCommData("\x01", 1));
  comm->StopComm();
  queue.RunPending();
  EXPECT_EQ(rec.Count("RequestHangup"), 1u);
  EXPECT_TRUE(line.OnLine().empty());

  // The next open starts afresh and can hang up again.
  Open();
  line.FeedStatus(ReadResult::Status::kGone);
  ASSERT_TRUE(queue.RunUntil([&] { return rec.Count("RequestHangup") == 2; }, kPatience));
}

TEST_F(Comm32Fake, DeviceGoneOnWriteRaisesOneHangupEvenWhenTheReaderSeesItToo) {
  Open();
  line.FailWritesWith(WriteStatus::kGone);
  ASSERT_TRUE(comm->WriteCommData("\x01", 1));
  line.FeedStatus(ReadResult::Status::kGone);
  ASSERT_TRUE(queue.RunUntil([&] { return rec.Count("RequestHangup") >= 1; }, kPatience));
  EXPECT_FALSE(comm->WriteCommData("\x02", 1));
  comm->StopComm();
  queue.RunPending();
  EXPECT_EQ(rec.Count("RequestHangup"), 1u);
  EXPECT_EQ(rec.Count("TXEMPTY"), 0u);
}

TEST_F(Comm32Fake, HandlersMayCloseAndReopenInsideAnEvent) {
  Open();
  bool reopened = false;
  comm->OnReceiveData = [&](const void*, std::uint16_t) {
    comm->StopComm();
    reopened = comm->StartComm();
  };
  line.FeedBytes({0x01});
  ASSERT_TRUE(queue.RunUntil([&] { return reopened; }, kPatience));
  EXPECT_TRUE(comm->Enabled());
  ASSERT_TRUE(comm->WriteCommData("\x09", 1));
  EXPECT_TRUE(line.WaitUntilWritten(1, kPatience));
}

// Another reader of the device is looked for when the line gives reason to:
// a write after one whose echo did not come back whole, and a hang-up. Once
// until an echo comes back whole again.
TEST_F(Comm32Fake, LostEchoOrAHangupNamesAnotherHolderOnce) {
  comm->SilenceBeforeHolderCheck = std::chrono::milliseconds(0);
  line.other_holders = "/dev/ttyUSB0 is also open in cat (pid 9)";
  Open();
  ASSERT_TRUE(comm->WriteCommData("\x01", 1));
  EXPECT_EQ(line.holder_checks, 0);  // nothing to go by yet
  ASSERT_TRUE(comm->WriteCommData("\x02", 1));
  ASSERT_TRUE(comm->WriteCommData("\x03", 1));
  EXPECT_EQ(line.holder_checks, 1);
  ASSERT_TRUE(RunUntilEvents(1));
  EXPECT_EQ(rec.events.front(), "PortShared /dev/ttyUSB0 is also open in cat (pid 9)");

  // Bytes that are not the echo do not end it; a whole echo does, and the
  // next lost one looks again.
  line.FeedBytes({0x01});
  ASSERT_TRUE(ReaderIdle());
  ASSERT_TRUE(comm->WriteCommData("\x04", 1));
  EXPECT_EQ(line.holder_checks, 1);
  line.FeedBytes({0x7F, 0x04});  // the echo behind a late byte of an earlier reply
  ASSERT_TRUE(ReaderIdle());
  ASSERT_TRUE(comm->WriteCommData("\x05", 1));
  EXPECT_EQ(line.holder_checks, 1);
  ASSERT_TRUE(comm->WriteCommData("\x06", 1));
  EXPECT_EQ(line.holder_checks, 2);

  line.FeedStatus(ReadResult::Status::kGone);
  ASSERT_TRUE(queue.RunUntil([&] { return rec.Count("RequestHangup") == 1; }, kPatience));
  EXPECT_EQ(line.holder_checks, 3);
}

// A thief takes some bytes of each echo (a reader that opened after us as
// root, past the exclusive lock): the echo never comes back whole, though
// the line is never silent.
TEST_F(Comm32Fake, AnEchoWithBytesMissingIsLostToo) {
  comm->SilenceBeforeHolderCheck = std::chrono::milliseconds(0);
  line.other_holders = "/dev/ttyUSB0 is also open in cat (pid 9)";
  Open();
  const Bytes request = {0x68, 0x6A, 0xF1, 0x01, 0x0C, 0xD0};
  ASSERT_TRUE(comm->WriteCommData(request.data(), 6));
  line.FeedBytes({0x68, 0xF1, 0x0C, 0xD0, 0x48});  // two of its bytes and most of the reply gone
  ASSERT_TRUE(ReaderIdle());
  ASSERT_TRUE(comm->WriteCommData(request.data(), 6));
  EXPECT_EQ(line.holder_checks, 1);
}

// Nobody found, but the device could not look at every process (not root):
// a lost echo says so, once; a hang-up, which has its own message, does not.
TEST_F(Comm32Fake, LostEchoWithProcessesThatCouldNotBeCheckedSaysSo) {
  comm->SilenceBeforeHolderCheck = std::chrono::milliseconds(0);
  line.unchecked_holders = "the open files of 3 processes of other users could not be read";
  Open();
  ASSERT_TRUE(comm->WriteCommData("\x01", 1));
  ASSERT_TRUE(comm->WriteCommData("\x02", 1));
  ASSERT_TRUE(RunUntilEvents(1));
  EXPECT_EQ(rec.events.front(),
            "PortShared the echo of a request did not come back whole; the open files of 3 processes of other users "
            "could not be read");
  line.FeedStatus(ReadResult::Status::kGone);
  ASSERT_TRUE(queue.RunUntil([&] { return rec.Count("RequestHangup") == 1; }, kPatience));
  EXPECT_EQ(std::count_if(rec.events.begin(), rec.events.end(),
                          [](const std::string& e) { return e.rfind("PortShared", 0) == 0; }),
            1);
}

TEST_F(Comm32Fake, AnAnsweringLineIsNotSearchedAndNoHolderMeansNoEvent) {
  comm->SilenceBeforeHolderCheck = std::chrono::milliseconds(0);
  Open();
  for (std::uint8_t b = 1; b <= 3; ++b) {
    ASSERT_TRUE(comm->WriteCommData(&b, 1));
    line.FeedBytes({b});
    ASSERT_TRUE(ReaderIdle());
  }
  EXPECT_EQ(line.holder_checks, 0);
  line.FeedStatus(ReadResult::Status::kGone);
  ASSERT_TRUE(queue.RunUntil([&] { return rec.Count("RequestHangup") == 1; }, kPatience));
  EXPECT_EQ(line.holder_checks, 1);
  for (const auto& e : rec.events) EXPECT_NE(e.rfind("PortShared", 0), 0u) << e;
}

// Writes queued faster than the line drains are refused once the backlog
// would pass its bound; the line then carries only whole requests, in order.
TEST_F(Comm32Fake, BacklogPastTheBoundIsRefusedAndNotedInTheTrace) {
  trace::LineTraceRecorder trace;
  comm->SetTrace(&trace);
  comm->WriteBacklogLimit = 60;
  line.HoldWrites(true);
  Open();
  const Bytes request = {0x68, 0x6A, 0xF1, 0x01, 0x0C, 0xD0};
  ASSERT_TRUE(comm->WriteCommData(request.data(), 6));
  ASSERT_TRUE(line.WaitUntilWriting(kPatience));  // taken by the writer: no longer waiting
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(comm->WriteCommData(request.data(), 6)) << i;
  EXPECT_FALSE(comm->WriteCommData(request.data(), 6));
  EXPECT_FALSE(comm->WriteCommData(request.data(), 1));

  bool noted = false;
  for (const trace::TraceEvent& e : trace.Events()) {
    noted = noted || (e.kind == trace::TraceKind::kNote &&
                      trace.TextOf(e) == "write of 1 bytes refused: more than 60 bytes would wait for the line");
  }
  EXPECT_TRUE(noted);

  line.HoldWrites(false);
  ASSERT_TRUE(line.WaitUntilWritten(66, kPatience));
  // Drained: a write of any size is taken into the empty FIFO.
  const Bytes big(200, 0x55);
  EXPECT_TRUE(comm->WriteCommData(big.data(), static_cast<std::uint16_t>(big.size())));
  EXPECT_TRUE(line.WaitUntilWritten(266, kPatience));
  comm->SetTrace(nullptr);
}

TEST_F(Comm32Fake, PollingFasterThanTheLineStaysBoundedAndCloseLeavesNothingBehind) {
  comm->WriteBacklogLimit = 24;
  line.PaceWrites(std::chrono::microseconds(960));  // 10400 baud
  Open();
  const Bytes request = {0x68, 0x6A, 0xF1, 0x01, 0x0C, 0xD0};
  int accepted = 0;
  int refused = 0;
  // Back to back, far faster than the line drains them.
  for (int i = 0; i < 150; ++i) (comm->WriteCommData(request.data(), 6) ? accepted : refused)++;
  EXPECT_GT(refused, 0);
  comm->StopComm();
  const Bytes on_line = line.OnLine();
  ASSERT_EQ(on_line.size() % 6, 0u);
  for (std::size_t at = 0; at < on_line.size(); at += 6) {
    ASSERT_EQ(Bytes(on_line.begin() + static_cast<std::ptrdiff_t>(at),
                    on_line.begin() + static_cast<std::ptrdiff_t>(at + 6)),
              request);
  }
  // At the close at most the bound (and the request on the line) was left
  // unsent, and none of it leaves later.
  EXPECT_LE(static_cast<std::size_t>(accepted) * 6 - on_line.size(), 24u + 6u);
  Open();
  EXPECT_TRUE(line.WaitUntilReaderIdle(kPatience));
  EXPECT_EQ(line.OnLine().size(), on_line.size());
}

}  // namespace
}  // namespace serial
