#include "trace/trace_file_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "trace/trace_file.h"

namespace trace {
namespace {

// Room kept in each part for its end record.
constexpr std::size_t kEndRecordRoom = 64;
// The writer hands the system this much at a time.
constexpr std::size_t kFlushBytes = 64 * 1024;

std::string MsText(std::int64_t us) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(us) / 1000.0);
  return text;
}

std::string FileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

}  // namespace

TraceFileWriter::~TraceFileWriter() { (void)Close(); }

core::Result<void> TraceFileWriter::Open(const std::string& path, TraceFileOptions options) {
  if (IsOpen()) return core::Error{path + ": a trace file is open already"};
  TraceOutputOpen opened = options.open(path);
  if (!opened.ok()) return opened.error();
  path_ = path;
  options_ = std::move(options);
  output_ = std::move(opened).value();
  // The header is written now, without waiting, so that a file that takes
  // nothing (a full disk) is told before the window opens; what a full pipe
  // does not take yet is left to the writer.
  buffer_ = TraceHeader();
  buffered_ = {{buffer_.size(), false, false}};
  std::size_t done = 0;
  while (done < buffer_.size()) {
    const std::int64_t n = output_->Write(buffer_.data() + done, buffer_.size() - done, TraceOutput::Wait::kNo);
    if (n == -EAGAIN) break;
    if (n < 0) {
      output_.reset();
      return core::Error{path + ": cannot be written (" + std::strerror(static_cast<int>(-n)) + ")",
                         static_cast<int>(-n)};
    }
    done += static_cast<std::size_t>(n);
  }
  part_bytes_ = done;
  buffer_.erase(0, done);
  if (buffer_.empty())
    buffered_.clear();
  else
    buffered_.front().end = buffer_.size();
  writer_ = std::thread([this] { Run(); });
  return core::Ok();
}

void TraceFileWriter::Write(const TraceEvent& e, std::string_view text) {
  std::unique_lock lock(mu_);
  if (!writer_.joinable()) return;
  ++offered_;
  if (stopped_ || closing_) return;
  if (queue_.size() >= options_.queue_events) {
    if (gap_ == 0) gap_time_us_ = e.time_us;
    ++gap_;
    if (told_overflow_) return;
    told_overflow_ = true;
    Report("trace file " + path_ + ": its writer fell behind (a slow disk, or a pipe's reader); from " +
           MsText(e.time_us) +
           " ms on, events are left out of the file where it cannot keep up (the line "
           "trace window keeps them all)");
    lock.unlock();
    NotifyReport();
    return;
  }
  const bool idle = queue_.empty();
  if (gap_ > 0) {
    Item note;
    note.event.kind = TraceKind::kNote;
    note.event.time_us = note.event.end_us = gap_time_us_;
    note.gap = gap_;
    queue_.push_back(std::move(note));
    gap_ = 0;
  }
  queue_.push_back({e, std::string(text), 0});
  lock.unlock();
  if (idle) queued_.notify_one();
}

void TraceFileWriter::SetOnReport(std::function<void()> on_report) {
  const std::lock_guard lock(report_mu_);
  on_report_ = std::move(on_report);
}

std::vector<std::string> TraceFileWriter::TakeReports() {
  const std::lock_guard lock(mu_);
  return std::exchange(reports_, {});
}

void TraceFileWriter::Report(std::string text) { reports_.push_back(std::move(text)); }

void TraceFileWriter::NotifyReport() {
  const std::lock_guard lock(report_mu_);
  if (on_report_) on_report_();
}

void TraceFileWriter::Drain() {
  std::unique_lock lock(mu_);
  drained_.wait(lock, [this] { return (queue_.empty() && !busy_) || finished_; });
}

core::Result<void> TraceFileWriter::Close() {
  if (!writer_.joinable()) return core::Ok();
  {
    std::unique_lock lock(mu_);
    closing_ = true;
    queued_.notify_one();
    if (!drained_.wait_for(lock, options_.close_grace, [this] { return finished_; })) {
      // The reader of the pipe has stopped reading: what it has not taken
      // stays out of the file.
      abandoned_ = true;
      if (stop_reason_.empty()) stop_reason_ = "its reader stopped reading";
      if (output_) output_->Interrupt();
    }
  }
  writer_.join();
  output_.reset();
  const std::uint64_t missing = offered_ - written_;
  if (missing == 0) return core::Ok();
  return core::Error{"trace file " + path_ + ": " + std::to_string(missing) + " of " + std::to_string(offered_) +
                     " events are not in it (" +
                     (stop_reason_.empty() ? std::string("its writer fell behind") : stop_reason_) + ")"};
}

void TraceFileWriter::Run() {
  std::unique_lock lock(mu_);
  std::vector<Item> batch;
  for (;;) {
    queued_.wait(lock, [this] { return !queue_.empty() || closing_; });
    if (queue_.empty()) break;
    batch.swap(queue_);
    busy_ = true;
    const bool stopped = stopped_;
    lock.unlock();
    if (!stopped) WriteBatch(batch);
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
  const bool stopped = stopped_;
  lock.unlock();
  if (!stopped) {
    buffer_ += TraceEndLine(part_events_ + LineEvents(), 0);
    buffered_.push_back({buffer_.size(), false, false});
    (void)Flush();
  }
  lock.lock();
  finished_ = true;
  const bool notify = std::exchange(report_due_, false);
  drained_.notify_all();
  lock.unlock();
  if (notify) NotifyReport();
}

std::uint64_t TraceFileWriter::LineEvents() const {
  std::uint64_t count = 0;
  for (const Buffered& b : buffered_) count += b.event_line ? 1 : 0;
  return count;
}

void TraceFileWriter::WriteBatch(std::vector<Item>& batch) {
  for (const Item& item : batch) {
    std::string line;
    if (item.gap > 0) {
      line = TraceLine(item.event, "trace file: " + std::to_string(item.gap) +
                                       " events are missing here: its writer fell behind (the line trace window "
                                       "kept them)");
    } else {
      line = TraceLine(item.event, item.text);
    }
    line += '\n';
    if (item.gap == 0 && item.event.kind == TraceKind::kOpen) last_open_ = line;
    const bool over = options_.max_bytes != 0 && output_->IsRegularFile() &&
                      part_bytes_ + buffer_.size() + line.size() + kEndRecordRoom > options_.max_bytes &&
                      part_events_ + LineEvents() > 0;
    if (over) {
      if (!Flush() || !Rotate()) return;
    }
    buffer_ += line;
    buffered_.push_back({buffer_.size(), true, item.gap == 0});
    if (buffer_.size() >= kFlushBytes && !Flush()) return;
  }
  (void)Flush();
}

bool TraceFileWriter::Flush() {
  std::size_t done = 0;
  while (done < buffer_.size()) {
    const std::int64_t n = output_->Write(buffer_.data() + done, buffer_.size() - done, TraceOutput::Wait::kForRoom);
    if (n < 0) {
      // Only whole lines count; a regular file is cut back to the last of
      // them, so that it loads to there.
      std::size_t whole = 0;
      std::uint64_t events = 0, recorded = 0;
      for (const Buffered& b : buffered_) {
        if (b.end > done) break;
        whole = b.end;
        events += b.event_line ? 1 : 0;
        recorded += b.recorded ? 1 : 0;
      }
      std::string cut;
      if (done > whole && output_->IsRegularFile()) {
        if (const int error = output_->Truncate(part_bytes_ + whole); error != 0) {
          cut = "; cutting the broken line off failed too (" + std::string(std::strerror(error)) + ")";
        }
      }
      part_bytes_ += whole;
      part_events_ += events;
      const int error = static_cast<int>(-n);
      const std::lock_guard lock(mu_);
      written_ += recorded;
      stopped_ = true;
      if (abandoned_) return false;  // Close gave up on a stalled reader
      stop_reason_ = std::strerror(error);
      Report("trace file " + path_ + ": writing stopped after " + std::to_string(written_) + " events: " +
             stop_reason_ + cut + "; the file ends at its last whole line, the line trace window keeps every event");
      report_due_ = true;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  std::uint64_t recorded = 0;
  for (const Buffered& b : buffered_) recorded += b.recorded ? 1 : 0;
  part_bytes_ += done;
  part_events_ += LineEvents();
  buffer_.clear();
  buffered_.clear();
  const std::lock_guard lock(mu_);
  written_ += recorded;
  return true;
}

bool TraceFileWriter::Rotate() {
  buffer_ = TraceEndLine(part_events_, 0);
  buffered_ = {{buffer_.size(), false, false}};
  if (!Flush()) return false;
  const std::string old_part = path_ + ".1";
  std::string why;
  {
    const std::lock_guard lock(mu_);
    output_.reset();
  }
  std::error_code error;
  std::filesystem::rename(path_, old_part, error);
  if (error) {  // a system whose rename does not replace
    std::error_code ignored;
    std::filesystem::remove(old_part, ignored);
    error.clear();
    std::filesystem::rename(path_, old_part, error);
  }
  std::optional<TraceOutputOpen> opened;
  if (error) {
    why = "it could not be renamed to " + old_part + " (" + error.message() + ")";
  } else {
    opened = options_.open(path_);
    if (!opened->ok()) why = "a new part could not be begun: " + opened->error().message;
  }
  const std::lock_guard lock(mu_);
  if (!why.empty()) {
    stopped_ = true;
    stop_reason_ = "it reached --trace-max and " + why;
    Report("trace file " + path_ + ": writing stopped after " + std::to_string(written_) + " events: " + stop_reason_);
    report_due_ = true;
    return false;
  }
  output_ = std::move(*opened).value();
  if (abandoned_) output_->Interrupt();
  part_bytes_ = 0;
  part_events_ = 0;
  buffer_ = TraceHeader() + "# continues " + FileName(old_part) + ", which reached --trace-max\n";
  buffered_ = {{buffer_.size(), false, false}};
  if (!last_open_.empty()) {
    buffer_ += last_open_;
    buffered_.push_back({buffer_.size(), true, false});
  }
  return true;
}

}  // namespace trace
