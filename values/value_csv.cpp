#include "values/value_csv.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "core/hex_codec.h"
#include "trace/trace_file.h"

namespace values {
namespace {

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  text.reserve(bytes.size() * 3);
  for (std::uint8_t b : bytes) {
    if (!text.empty()) text += ' ';
    text += core::HexByte(b);
  }
  return text;
}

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
  row += Hex(r.raw);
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
  output_ = std::move(output);
  file_bytes_ = done;
  queue_.clear();
  closing_ = busy_ = stopped_ = finished_ = abandoned_ = report_due_ = told_overflow_ = false;
  stop_reason_.clear();
  offered_ = written_ = gap_ = 0;
  reports_.clear();
  std::string rest = header.substr(done);
  writer_ = std::thread([this, rest = std::move(rest)] {
    if (!rest.empty() && !Put(rest, {})) {
      {
        const std::lock_guard lock(mu_);
        report_due_ = false;
      }
      NotifyReport();
    }
    Run();
  });
  return core::Ok();
}

void ValueCsvWriter::Write(const std::vector<ValueRecord>& records) {
  if (records.empty()) return;
  std::unique_lock lock(mu_);
  if (!writer_.joinable()) return;
  offered_ += records.size();
  if (stopped_ || closing_) return;
  const bool idle = queue_.empty();
  bool overflow = false;
  for (const ValueRecord& r : records) {
    if (queue_.size() >= options_.queue_rows) {
      if (gap_ == 0) gap_at_ = r;
      ++gap_;
      overflow = true;
      continue;
    }
    if (gap_ > 0) {
      queue_.push_back({gap_at_, gap_});
      gap_ = 0;
    }
    queue_.push_back({r, 0});
  }
  if (overflow && !told_overflow_) {
    told_overflow_ = true;
    char at[32];
    std::snprintf(at, sizeof at, "%.3f", static_cast<double>(gap_at_.since_open_us) / 1e6);
    reports_.push_back("value log " + Name() + ": its writer fell behind (a slow disk, or a pipe's reader); from " +
                       at + " s on, rows are left out of the file where it cannot keep up");
    lock.unlock();
    NotifyReport();
    if (idle) queued_.notify_one();
    return;
  }
  lock.unlock();
  if (idle) queued_.notify_one();
}

void ValueCsvWriter::Write(const ValueRecord& record) { Write(std::vector<ValueRecord>{record}); }

void ValueCsvWriter::SetOnReport(std::function<void()> on_report) {
  const std::lock_guard lock(report_mu_);
  on_report_ = std::move(on_report);
}

std::vector<std::string> ValueCsvWriter::TakeReports() {
  const std::lock_guard lock(mu_);
  return std::exchange(reports_, {});
}

bool ValueCsvWriter::Failed() const {
  const std::lock_guard lock(mu_);
  return stopped_;
}

std::uint64_t ValueCsvWriter::RowsWritten() const {
  const std::lock_guard lock(mu_);
  return written_;
}

void ValueCsvWriter::NotifyReport() {
  const std::lock_guard lock(report_mu_);
  if (on_report_) on_report_();
}

void ValueCsvWriter::Drain() {
  std::unique_lock lock(mu_);
  drained_.wait(lock, [this] { return (queue_.empty() && !busy_) || finished_; });
}

core::Result<void> ValueCsvWriter::Close() {
  if (!writer_.joinable()) return core::Ok();
  {
    std::unique_lock lock(mu_);
    closing_ = true;
    queued_.notify_one();
    if (!drained_.wait_for(lock, options_.close_grace, [this] { return finished_; })) {
      // The pipe's reader has stopped reading: what it has not taken stays
      // out of the file.
      abandoned_ = true;
      if (stop_reason_.empty()) stop_reason_ = "its reader stopped reading";
      output_->Interrupt();
    }
  }
  writer_.join();
  output_.reset();
  const std::lock_guard lock(mu_);
  const std::uint64_t missing = offered_ - written_;
  if (missing == 0) return core::Ok();
  return core::Error{"value log " + Name() + ": " + std::to_string(missing) + " of " + std::to_string(offered_) +
                     " rows are not in it (" +
                     (stop_reason_.empty() ? std::string("its writer fell behind") : stop_reason_) + ")"};
}

void ValueCsvWriter::Run() {
  std::unique_lock lock(mu_);
  std::vector<Item> batch;
  for (;;) {
    queued_.wait(lock, [this] { return !queue_.empty() || closing_; });
    if (queue_.empty()) break;
    batch.swap(queue_);
    busy_ = true;
    const bool stopped = stopped_;
    lock.unlock();
    if (!stopped) {
      // One write for the batch: the rows of one reply, or all that came
      // while the last write waited.
      std::string text;
      std::vector<Line> lines;
      lines.reserve(batch.size());
      for (const Item& item : batch) {
        text +=
            item.gap > 0 ? GapRow(item.record.since_open_us, item.record.wall_us, item.gap) : ValueCsvRow(item.record);
        text += '\n';
        lines.push_back({text.size(), item.gap == 0});
      }
      (void)Put(text, lines);
    }
    batch.clear();
    lock.lock();
    if (std::exchange(report_due_, false)) {
      lock.unlock();
      NotifyReport();
      lock.lock();
    }
    busy_ = false;
    drained_.notify_all();
  }
  finished_ = true;
  const bool notify = std::exchange(report_due_, false);
  drained_.notify_all();
  lock.unlock();
  if (notify) NotifyReport();
}

bool ValueCsvWriter::Put(const std::string& text, const std::vector<Line>& lines) {
  std::size_t done = 0;
  while (done < text.size()) {
    const std::int64_t n = output_->Write(text.data() + done, text.size() - done, trace::TraceOutput::Wait::kForRoom);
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
      if (done > whole && output_->IsRegularFile()) (void)output_->Truncate(file_bytes_ + whole);
      file_bytes_ += whole;
      const std::lock_guard lock(mu_);
      written_ += rows;
      stopped_ = true;
      if (abandoned_) return false;  // Close gave up on a stalled reader
      stop_reason_ = std::strerror(static_cast<int>(-n));
      reports_.push_back("value log " + Name() + ": " + stop_reason_ + "; logging stopped");
      report_due_ = true;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  file_bytes_ += done;
  std::uint64_t rows = 0;
  for (const Line& line : lines) rows += line.recorded ? 1 : 0;
  const std::lock_guard lock(mu_);
  written_ += rows;
  return true;
}

}  // namespace values
