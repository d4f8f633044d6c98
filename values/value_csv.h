#pragma once
// The CSV value log: one row per value record, written as the values come
// and handed to the system at once (a crash or a pulled cable loses nothing
// logged), for a spreadsheet.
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

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "values/value_record.h"

namespace values {

[[nodiscard]] std::string ValueCsvHeader();
// One row, without the line break.
[[nodiscard]] std::string ValueCsvRow(const ValueRecord& r);
// One field, quoted when it must be.
[[nodiscard]] std::string CsvField(std::string_view text);

// Writes the log on the caller's thread: one write of the rows of each call,
// flushed at once. A few rows a reply at most, so the cost stays that of one
// small write per reply. After the first failure (a full disk, a reader gone)
// nothing more is written; the error is told once.
class ValueCsvWriter {
 public:
  ValueCsvWriter() = default;
  ~ValueCsvWriter();
  ValueCsvWriter(const ValueCsvWriter&) = delete;
  ValueCsvWriter& operator=(const ValueCsvWriter&) = delete;

  // Creates (or empties) `path` and writes the header; "-" is the standard
  // output. The error says "PATH: why not".
  [[nodiscard]] core::Result<void> Open(const std::string& path);
  // The same on a stream already open (closed at the end when `own`);
  // `name` stands for it in errors.
  [[nodiscard]] core::Result<void> Adopt(std::FILE* file, const std::string& name, bool own);
  [[nodiscard]] bool IsOpen() const { return file_ != nullptr; }
  [[nodiscard]] const std::string& Path() const { return path_; }

  // Appends the rows; false when they could not be written (now or before).
  [[nodiscard]] bool Write(const std::vector<ValueRecord>& records);
  [[nodiscard]] bool Write(const ValueRecord& record);
  // The failure, once: "value log PATH: No space left on device; logging
  // stopped"; nothing on later calls, or when all went well.
  [[nodiscard]] std::optional<std::string> TakeError();
  [[nodiscard]] bool Failed() const { return failed_; }
  [[nodiscard]] std::uint64_t RowsWritten() const { return rows_; }

  // Flushes and closes (the standard output is flushed, not closed).
  // Returns false when that failed.
  [[nodiscard]] bool Close();

 private:
  bool Put(const std::string& text, std::uint64_t rows);

  std::FILE* file_ = nullptr;
  bool own_file_ = false;
  std::string path_;
  bool failed_ = false;
  bool told_ = false;
  std::string error_;
  std::uint64_t rows_ = 0;
};

}  // namespace values
