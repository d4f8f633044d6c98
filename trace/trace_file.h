#pragma once
// Line traces on disk: the versioned text format (one event a line, times in
// microseconds, for reading and diffing) and CSV (for spreadsheets). Both are
// described in docs/line-trace.md. Loading reads the text format only.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "trace/line_trace.h"

namespace trace {

inline constexpr int kTraceFormatVersion = 1;

// One event as a line of the text format, without the line break.
[[nodiscard]] std::string TraceLine(const TraceEvent& e, std::string_view text);
// One event as a CSV row, without the line break; `decode` is what its
// bytes mean (the last column, empty for none).
[[nodiscard]] std::string TraceCsvRow(const TraceEvent& e, std::string_view text, std::string_view decode = {});
[[nodiscard]] std::string TraceCsvHeader();
// The text format's first lines (its name and version, a comment), and its
// end record; each with its line break.
[[nodiscard]] std::string TraceHeader();
[[nodiscard]] std::string TraceEndLine(std::uint64_t events, std::uint64_t dropped);

// "2026-12-21T01:31:52.123456Z" for microseconds since 1970 (UTC).
[[nodiscard]] std::string WallClockText(std::int64_t wall_us);

// How far a load goes, and how it is watched.
inline constexpr std::size_t kMaxTraceLineBytes = 64 * 1024;  // the tester's lines stay far below

// Bytes read so far of how many, and a cancel: set by the thread that shows
// the progress, read by the one loading.
struct TraceLoadProgress {
  std::atomic<std::uint64_t> read{0};
  std::atomic<std::uint64_t> total{0};
  std::atomic<bool> cancel{false};
};

struct TraceLoadOptions {
  std::size_t max_events = kDefaultTraceCapacity;  // as many as the window's ring holds
  std::size_t max_line_bytes = kMaxTraceLineBytes;
  TraceLoadProgress* progress = nullptr;
};

struct LoadedEvent {
  TraceEvent event;  // `text` is unused: see text below
  std::string text;
};

struct TraceLoad {
  // Empty when the whole file was read; otherwise "FILE:LINE: what is wrong"
  // (line 0: the file as a whole). Loading stops at the first line that is
  // wrong, too long, or one event over the limit, and keeps the events
  // before it; bytes of the line quoted in the message are escaped.
  std::string error;
  std::vector<LoadedEvent> events;
  // The file begins as a line trace of a version this tester reads (false:
  // missing, unreadable, or something else altogether).
  bool recognised = false;
  [[nodiscard]] bool ok() const { return error.empty(); }
};

// Reads a regular file only (a FIFO, a device or a folder is refused), a
// block at a time, so that neither a huge file nor an endless line is held
// whole. Times more than 2^50 us (35 years) from the open are refused.
[[nodiscard]] TraceLoad LoadTrace(const std::string& path, const TraceLoadOptions& options = {});
// The same from text already read; `name` stands for the file in errors.
[[nodiscard]] TraceLoad ParseTrace(std::string_view content, const std::string& name,
                                   const TraceLoadOptions& options = {});

enum class TraceFormat { kText, kCsv };

// Writes the events the ring holds; the error says why it could not. The
// decode column of a CSV save for event number `index` (empty: none).
using DecodeNote = std::function<std::string(std::uint64_t index)>;
core::Result<void> SaveTrace(const LineTraceRecorder& trace, const std::string& path, TraceFormat format,
                             const DecodeNote& decode = {});

}  // namespace trace
