#pragma once
// The trace file of --trace=FILE: every event the recorder records, in the
// text format, written as it happens by a thread of its own, so that a slow
// disk or a pipe whose reader stalls never holds up the window thread, and
// with it the line.
//
// Threads. Open, Write, SetOnReport, TakeReports and Close are the window
// thread's (Write is the recorder's sink); the writer thread only formats
// and writes. What crosses between them, all under one mutex: the queue of
// events (each copied with its text; the window thread pushes, the writer
// takes them in batches), and the writer's state for the reports (its first
// write error, the events written). When the writer thread has something to
// tell it calls the `on_report` given to SetOnReport, which must only post
// to the window thread; the window thread then calls TakeReports. Nothing
// else is shared; the output is the writer thread's alone once it runs. The
// queue, the thread and the reports are trace/queued_file_writer.h's.
//
// Bounds and failures:
// - The queue holds `queue_events` events waiting (and the batch being
//   written). When it is full, because the disk or the pipe's reader fell
//   behind, events are dropped from the file, never from the ring: the file
//   gets a note where the gap is, and the first such loss is reported.
// - A write error (a full disk, a pipe whose reader went away) stops the
//   file at its last whole line (a regular file is cut back to it, so it
//   loads to there) and is reported; the ring keeps every event.
// - A regular file that would grow past `max_bytes` gets its end record and
//   becomes FILE.1 (replacing an older FILE.1); a new FILE begins with the
//   last open repeated, so that each part loads on its own.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "trace/line_trace.h"
#include "trace/queued_file_writer.h"
#include "trace/trace_output.h"

namespace trace {

// --trace-max's default: a part holds one to two million events (50 to 100
// bytes a line), a flood's twenty seconds, a polling session's hours.
inline constexpr std::uint64_t kDefaultTraceMaxBytes = 100ULL * 1024 * 1024;
// Events waiting for the writer: about 1.3 s of a flood (50,000 events a
// second), 5 MiB at most.
inline constexpr std::size_t kTraceQueueEvents = 65'536;

struct TraceFileOptions {
  std::uint64_t max_bytes = kDefaultTraceMaxBytes;  // 0: no limit
  std::size_t queue_events = kTraceQueueEvents;
  // How long Close waits for the writer to empty the queue (a pipe whose
  // reader stalls is given up after it).
  std::chrono::milliseconds close_grace{2000};
  // Opens the file and each new part; tests put failing outputs here.
  std::function<TraceOutputOpen(const std::string& path)> open = OpenTraceOutput;
};

class TraceFileWriter {
 public:
  TraceFileWriter() = default;
  ~TraceFileWriter();
  TraceFileWriter(const TraceFileWriter&) = delete;
  TraceFileWriter& operator=(const TraceFileWriter&) = delete;

  // Opens `path` (trace_output.h says what it may be), writes the header
  // and starts the writer thread; the error says why the file cannot be
  // written.
  core::Result<void> Open(const std::string& path, TraceFileOptions options = {});
  [[nodiscard]] bool IsOpen() const { return writer_.IsRunning(); }

  // Queues one event; never waits for the disk or the pipe.
  void Write(const TraceEvent& e, std::string_view text);

  // `on_report` is called, from either thread, when TakeReports has
  // something new; empty: no calls. Once this returns, an older callback
  // is no longer running and will not be called.
  void SetOnReport(std::function<void()> on_report);
  // What happened to the file since the last call, one text each: the
  // first overflow of the queue, the write error that stopped it.
  [[nodiscard]] std::vector<std::string> TakeReports();

  // Writes what is queued (waiting at most `close_grace`), the end record,
  // and closes the file. Fails when not every event got into the file,
  // saying how many did not and why.
  core::Result<void> Close();

  // Waits until the writer has written, or given up on, every event queued
  // so far (tests).
  void Drain();

 private:
  struct Item {
    TraceEvent event;
    std::string text;
  };
  using Writer = QueuedFileWriter<Item>;
  struct Buffered {
    std::size_t end;  // of the line in the buffer
    bool event_line;  // an event line (counted in the part's end record)
    bool recorded;    // one of the events given to Write (not a gap note or a repeated open)
  };

  void WriteBatch(const Writer::Batch& batch);
  // Writes the buffer whole; false after a write error (the file stops).
  [[nodiscard]] bool Flush();
  // Ends this part and begins the next; false when that failed (the file stops).
  [[nodiscard]] bool Rotate();
  [[nodiscard]] std::uint64_t LineEvents() const;  // event lines in the buffer

  std::string path_;
  TraceFileOptions options_;

  // The writer thread's.
  std::string buffer_;
  std::vector<Buffered> buffered_;
  std::uint64_t part_bytes_ = 0;   // in the file now
  std::uint64_t part_events_ = 0;  // events in this part
  std::string last_open_;          // the last open's line, repeated in each new part

  // Last, so that it ends before the state its thread uses.
  Writer writer_;
};

}  // namespace trace
