#include "values/value_csv.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "core/hex_codec.h"
#include "trace/trace_file.h"

namespace values {
namespace {

std::string OptionalHex(const std::optional<std::uint8_t>& b) { return b ? core::HexByte(*b) : std::string(); }

// A text a spreadsheet would run as a formula stays text.
std::string Defused(const std::string& text) {
  if (text.empty()) return text;
  switch (text.front()) {
    case '=':
    case '+':
    case '-':
    case '@':
    case '\t':
    case '\r': return "'" + text;
    default: return text;
  }
}

}  // namespace

std::string CsvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string ValueCsvHeader() { return "time_us,wall_time,ecu,service,pid,name,value,unit,raw,note"; }

std::string ValueCsvRow(const ValueRecord& r) {
  std::string row = std::to_string(r.since_open_us);
  row += ',';
  row += trace::WallClockText(r.wall_us);
  row += ',';
  row += OptionalHex(r.ecu);
  row += ',';
  row += core::HexByte(r.service);
  row += ',';
  row += OptionalHex(r.pid);
  row += ',';
  row += CsvField(r.name);
  row += ',';
  row += CsvField(r.number ? r.text : Defused(r.text));
  row += ',';
  row += CsvField(r.unit);
  row += ',';
  row += core::SpacedHex(r.raw);
  row += ',';
  row += CsvField(r.note);
  return row;
}

namespace {

// Where rows were left out: the time of the first of them, and the note.
std::string GapRow(std::int64_t since_open_us, std::int64_t wall_us, std::uint64_t missing) {
  return std::to_string(since_open_us) + ',' + trace::WallClockText(wall_us) + ",,,,,,,," +
         "value log: " + std::to_string(missing) + (missing == 1 ? " row is" : " rows are") +
         " missing here: its writer fell behind";
}

}  // namespace

trace::TraceOutputOpen OpenValueCsvOutput(const std::string& path) {
  if (path == "-") return trace::OpenStandardOutput();
  return trace::OpenFileOutput(path, "the value log", "--csv=- | less");
}

ValueCsvWriter::~ValueCsvWriter() { (void)Close(); }

std::string ValueCsvWriter::Name() const { return path_ == "-" ? std::string("(standard output)") : path_; }

core::Result<void> ValueCsvWriter::Open(const std::string& path, ValueCsvOptions options) {
  if (IsOpen()) return core::Error{path + ": a value log is open already"};
  trace::TraceOutputOpen opened = options.open(path);
  if (!opened.ok()) return opened.error();
  std::unique_ptr<trace::TraceOutput> output = std::move(opened).value();
  // The header now, without waiting, so that a file that takes nothing (a
  // full disk) is refused at once; what a full pipe does not take yet is
  // left to the writer.
  const std::string header = ValueCsvHeader() + "\n";
  std::size_t done = 0;
  while (done < header.size()) {
    const std::int64_t n = output->Write(header.data() + done, header.size() - done, trace::TraceOutput::Wait::kNo);
    if (n == -EAGAIN) break;
    if (n < 0) {
      const int error = static_cast<int>(-n);
      return core::Error{(path == "-" ? std::string("(standard output)") : path) + ": " + std::strerror(error), error};
    }
    done += static_cast<std::size_t>(n);
  }
  path_ = path;
  options_ = std::move(options);
  file_bytes_ = done;
  writer_.Start(std::move(output), options_.queue_rows, options_.close_grace,
                {.begin =
                     [this, rest = header.substr(done)] {
                       // A failure stops the log and is reported; nothing more to do here.
                       if (!rest.empty()) (void)Put(rest, {});
                     },
                 .write = [this](const Writer::Batch& batch) { WriteBatch(batch); },
                 .end = {}});
  return core::Ok();
}

void ValueCsvWriter::Write(const std::vector<ValueRecord>& records) {
  if (records.empty()) return;
  writer_.Offer(records.begin(), records.end(), [this](const ValueRecord& first) {
    char at[32];
    std::snprintf(at, sizeof at, "%.3f", static_cast<double>(first.since_open_us) / 1e6);
    return "value log " + Name() + ": its writer fell behind (a slow disk, or a pipe's reader); from " + at +
           " s on, rows are left out of the file where it cannot keep up";
  });
}

void ValueCsvWriter::Write(const ValueRecord& record) { Write(std::vector<ValueRecord>{record}); }

void ValueCsvWriter::SetOnReport(std::function<void()> on_report) { writer_.SetOnReport(std::move(on_report)); }

std::vector<std::string> ValueCsvWriter::TakeReports() { return writer_.TakeReports(); }

bool ValueCsvWriter::Failed() const { return writer_.Stopped(); }

std::uint64_t ValueCsvWriter::RowsWritten() const { return writer_.Written(); }

void ValueCsvWriter::Drain() { writer_.Drain(); }

core::Result<void> ValueCsvWriter::Close() {
  if (!IsOpen()) return core::Ok();
  const Writer::Outcome closed = writer_.Close();
  const std::uint64_t missing = closed.offered - closed.written;
  if (missing == 0) return core::Ok();
  return core::Error{"value log " + Name() + ": " + std::to_string(missing) + " of " + std::to_string(closed.offered) +
                     " rows are not in it (" +
                     (closed.stop_reason.empty() ? std::string("its writer fell behind") : closed.stop_reason) + ")"};
}

void ValueCsvWriter::WriteBatch(const Writer::Batch& batch) {
  // One write for the batch: the rows of one reply, or all that came while
  // the last write waited.
  std::string text;
  std::vector<Line> lines;
  lines.reserve(batch.size());
  for (const Writer::Entry& entry : batch) {
    text += entry.gap > 0 ? GapRow(entry.item.since_open_us, entry.item.wall_us, entry.gap) : ValueCsvRow(entry.item);
    text += '\n';
    lines.push_back({text.size(), entry.gap == 0});
  }
  (void)Put(text, lines);
}

bool ValueCsvWriter::Put(const std::string& text, const std::vector<Line>& lines) {
  trace::TraceOutput& output = writer_.Output();
  std::size_t done = 0;
  while (done < text.size()) {
    const std::int64_t n = output.Write(text.data() + done, text.size() - done, trace::TraceOutput::Wait::kForRoom);
    if (n < 0) {
      // Only whole rows count; a regular file is cut back to the last of
      // them, so that a spreadsheet reads it to there.
      std::size_t whole = 0;
      std::uint64_t rows = 0;
      for (const Line& line : lines) {
        if (line.end > done) break;
        whole = line.end;
        rows += line.recorded ? 1 : 0;
      }
      if (done > whole && output.IsRegularFile()) (void)output.Truncate(file_bytes_ + whole);
      file_bytes_ += whole;
      writer_.Stop(rows, std::strerror(static_cast<int>(-n)), [this](std::uint64_t, const std::string& reason) {
        return "value log " + Name() + ": " + reason + "; logging stopped";
      });
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  file_bytes_ += done;
  std::uint64_t rows = 0;
  for (const Line& line : lines) rows += line.recorded ? 1 : 0;
  writer_.Added(rows);
  return true;
}

}  // namespace values
