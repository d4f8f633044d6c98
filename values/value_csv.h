#pragma once
// The CSV value log: one row per value record, written as the values come
// and handed to the system at once (a crash or a pulled cable loses nothing
// logged), for a spreadsheet. A row whose note begins "value log: " marks
// rows left out because the file could not keep up.
//
//   time_us,wall_time,ecu,service,pid,name,value,unit,raw,note
//   1234567,2026-12-21T01:31:52.123456Z,10,01,0C,engine speed,780,rpm,0C 30,
//
// time_us: microseconds since the port was opened; wall_time: ISO 8601,
// UTC; ecu, service, pid: two hex digits each (pid empty when the service
// has none); value: the number or text as shown, empty when there is none
// (the note says why); raw: the bytes it was read from, in hex. Fields are
// quoted (RFC 4180) when they hold a comma, a quote or a line break. A text
// from the ECU that a spreadsheet would take for a formula (it starts with
// = + - @, a tab or a carriage return) gets a leading ' so it stays text;
// numbers are never touched.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "trace/queued_file_writer.h"
#include "trace/trace_output.h"
#include "values/value_record.h"

namespace values {

[[nodiscard]] std::string ValueCsvHeader();
// One row, without the line break.
[[nodiscard]] std::string ValueCsvRow(const ValueRecord& r);
// One field, quoted when it must be.
[[nodiscard]] std::string CsvField(std::string_view text);

// Rows waiting for the value log's writer: minutes of polling (a few rows a
// reply, tens of replies a second), about 2 MiB at most.
inline constexpr std::size_t kValueCsvQueueRows = 16'384;

// "-" is the standard output; anything else a regular file (created, or
// emptied) or a pipe or FIFO that a program reads, opened as the trace file
// is (trace/trace_output.h): a FIFO no program reads yet is refused with the
// reason, a device or a folder too.
[[nodiscard]] trace::TraceOutputOpen OpenValueCsvOutput(const std::string& path);

struct ValueCsvOptions {
  std::size_t queue_rows = kValueCsvQueueRows;
  // How long Close waits for the writer to empty the queue (a pipe whose
  // reader stalls is given up after it).
  std::chrono::milliseconds close_grace{2000};
  // Opens the file ("-": the standard output); tests put failing outputs here.
  std::function<trace::TraceOutputOpen(const std::string& path)> open = OpenValueCsvOutput;
};

// Writes the log by a thread of its own, so that a slow disk or a pipe whose
// reader stalls never holds up the caller (the window thread, the batch
// run's loop). The rows of each Write are handed to the system as one write
// as soon as the writer has them: a crash or a pulled cable loses nothing
// logged.
//
// Threads. Open, Write, SetOnReport, TakeReports, Close and the getters are
// the caller's; the writer thread only formats and writes. What crosses
// between them, all under one mutex: the queue of rows (copied; the caller
// pushes, the writer takes them in batches) and the writer's state for the
// reports (its first write error, the rows written). When the writer has
// something to tell it calls the `on_report` given to SetOnReport, which
// must only post to the caller's thread; that thread then calls
// TakeReports. Nothing else is shared; the output is the writer's alone
// once it runs. The queue, the thread and the reports are
// trace/queued_file_writer.h's.
//
// Bounds and failures:
// - The queue holds `queue_rows` rows waiting. When it is full, because the
//   disk or the pipe's reader fell behind, rows are left out: the file gets a
//   row whose note says how many are missing there, and the first such loss
//   is reported.
// - A write error (a full disk, a reader gone: EPIPE, never SIGPIPE) stops
//   the log and is reported, once; nothing more is written.
class ValueCsvWriter {
 public:
  ValueCsvWriter() = default;
  ~ValueCsvWriter();
  ValueCsvWriter(const ValueCsvWriter&) = delete;
  ValueCsvWriter& operator=(const ValueCsvWriter&) = delete;

  // Opens `path`, writes the header (without waiting: a file that takes
  // nothing, a full disk, is told here) and starts the writer. The error
  // says "PATH: why not".
  [[nodiscard]] core::Result<void> Open(const std::string& path, ValueCsvOptions options = {});
  [[nodiscard]] bool IsOpen() const { return writer_.IsRunning(); }
  [[nodiscard]] const std::string& Path() const { return path_; }

  // Queues the rows; never waits for the disk or the pipe.
  void Write(const std::vector<ValueRecord>& records);
  void Write(const ValueRecord& record);

  // `on_report` is called, from either thread, when TakeReports has
  // something new; empty: no calls. Once this returns, an older callback
  // is no longer running and will not be called.
  void SetOnReport(std::function<void()> on_report);
  // What happened to the log since the last call, one text each: "value
  // log PATH: No space left on device; logging stopped", the first overflow
  // of the queue.
  [[nodiscard]] std::vector<std::string> TakeReports();
  // A write error stopped the log.
  [[nodiscard]] bool Failed() const;
  // Rows in the file, whole.
  [[nodiscard]] std::uint64_t RowsWritten() const;

  // Writes what is queued (waiting at most `close_grace`) and closes the
  // file. Fails when not every row got into it, saying how many did not and
  // why.
  [[nodiscard]] core::Result<void> Close();

  // Waits until the writer has written, or given up on, every row queued so
  // far (tests).
  void Drain();

 private:
  using Writer = trace::QueuedFileWriter<ValueRecord>;
  struct Line {
    std::size_t end;  // of the line in the text
    bool recorded;    // one of the rows given to Write (not a gap row)
  };

  void WriteBatch(const Writer::Batch& batch);
  // Writes `text` whole; false after a write error (the log stops).
  [[nodiscard]] bool Put(const std::string& text, const std::vector<Line>& lines);
  [[nodiscard]] std::string Name() const;

  std::string path_;
  ValueCsvOptions options_;
  std::uint64_t file_bytes_ = 0;  // the writer thread's: in the file now

  // Last, so that it ends before the state its thread uses.
  Writer writer_;
};

}  // namespace values
