#include "trace/trace_file_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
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
  std::unique_ptr<TraceOutput> output = std::move(opened).value();
  // The header is written now, without waiting, so that a file that takes
  // nothing (a full disk) is told before the window opens; what a full pipe
  // does not take yet is left to the writer.
  buffer_ = TraceHeader();
  buffered_ = {{buffer_.size(), false, false}};
  std::size_t done = 0;
  while (done < buffer_.size()) {
    const std::int64_t n = output->Write(buffer_.data() + done, buffer_.size() - done, TraceOutput::Wait::kNo);
    if (n == -EAGAIN) break;
    if (n < 0) {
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
  writer_.Start(std::move(output), options_.queue_events, options_.close_grace,
                {.begin = {},
                 .write = [this](const Writer::Batch& batch) { WriteBatch(batch); },
                 .end =
                     [this] {
                       buffer_ += TraceEndLine(part_events_ + LineEvents(), 0);
                       buffered_.push_back({buffer_.size(), false, false});
                       (void)Flush();
                     }});
  return core::Ok();
}

void TraceFileWriter::Write(const TraceEvent& e, std::string_view text) {
  Item item{e, std::string(text)};
  writer_.Offer(std::make_move_iterator(&item), std::make_move_iterator(&item + 1), [this](const Item& first) {
    return "trace file " + path_ + ": its writer fell behind (a slow disk, or a pipe's reader); from " +
           MsText(first.event.time_us) +
           " ms on, events are left out of the file where it cannot keep up (the line "
           "trace window keeps them all)";
  });
}

void TraceFileWriter::SetOnReport(std::function<void()> on_report) { writer_.SetOnReport(std::move(on_report)); }

std::vector<std::string> TraceFileWriter::TakeReports() { return writer_.TakeReports(); }

void TraceFileWriter::Drain() { writer_.Drain(); }

core::Result<void> TraceFileWriter::Close() {
  if (!IsOpen()) return core::Ok();
  const Writer::Outcome closed = writer_.Close();
  const std::uint64_t missing = closed.offered - closed.written;
  if (missing == 0) return core::Ok();
  return core::Error{"trace file " + path_ + ": " + std::to_string(missing) + " of " + std::to_string(closed.offered) +
                     " events are not in it (" +
                     (closed.stop_reason.empty() ? std::string("its writer fell behind") : closed.stop_reason) + ")"};
}

std::uint64_t TraceFileWriter::LineEvents() const {
  std::uint64_t count = 0;
  for (const Buffered& b : buffered_) count += b.event_line ? 1 : 0;
  return count;
}

void TraceFileWriter::WriteBatch(const Writer::Batch& batch) {
  for (const Writer::Entry& entry : batch) {
    std::string line;
    if (entry.gap > 0) {
      TraceEvent note;
      note.kind = TraceKind::kNote;
      note.time_us = note.end_us = entry.item.event.time_us;
      line = TraceLine(note, "trace file: " + std::to_string(entry.gap) +
                                 " events are missing here: its writer fell behind (the line trace window "
                                 "kept them)");
    } else {
      line = TraceLine(entry.item.event, entry.item.text);
    }
    line += '\n';
    if (entry.gap == 0 && entry.item.event.kind == TraceKind::kOpen) last_open_ = line;
    const bool over = options_.max_bytes != 0 && writer_.Output().IsRegularFile() &&
                      part_bytes_ + buffer_.size() + line.size() + kEndRecordRoom > options_.max_bytes &&
                      part_events_ + LineEvents() > 0;
    if (over) {
      if (!Flush() || !Rotate()) return;
    }
    buffer_ += line;
    buffered_.push_back({buffer_.size(), true, entry.gap == 0});
    if (buffer_.size() >= kFlushBytes && !Flush()) return;
  }
  (void)Flush();
}

bool TraceFileWriter::Flush() {
  TraceOutput& output = writer_.Output();
  std::size_t done = 0;
  while (done < buffer_.size()) {
    const std::int64_t n = output.Write(buffer_.data() + done, buffer_.size() - done, TraceOutput::Wait::kForRoom);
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
      if (done > whole && output.IsRegularFile()) {
        if (const int error = output.Truncate(part_bytes_ + whole); error != 0) {
          cut = "; cutting the broken line off failed too (" + std::string(std::strerror(error)) + ")";
        }
      }
      part_bytes_ += whole;
      part_events_ += events;
      writer_.Stop(
          recorded, std::strerror(static_cast<int>(-n)), [&](std::uint64_t written, const std::string& reason) {
            return "trace file " + path_ + ": writing stopped after " + std::to_string(written) + " events: " + reason +
                   cut + "; the file ends at its last whole line, the line trace window keeps every event";
          });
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
  writer_.Added(recorded);
  return true;
}

bool TraceFileWriter::Rotate() {
  buffer_ = TraceEndLine(part_events_, 0);
  buffered_ = {{buffer_.size(), false, false}};
  if (!Flush()) return false;
  const std::string old_part = path_ + ".1";
  std::string why;
  writer_.ReplaceOutput(nullptr);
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
  if (!why.empty()) {
    writer_.Stop(
        0, "it reached --trace-max and " + why,
        [this](std::uint64_t written, const std::string& reason) {
          return "trace file " + path_ + ": writing stopped after " + std::to_string(written) + " events: " + reason;
        },
        Writer::Tell::kAlways);
    return false;
  }
  writer_.ReplaceOutput(std::move(*opened).value());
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
