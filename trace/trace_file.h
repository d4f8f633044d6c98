#pragma once
// Line traces on disk: the versioned text format (one event a line, times in
// microseconds, for reading and diffing) and CSV (for spreadsheets). Both are
// described in docs/line-trace.md. Loading reads the text format only.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "trace/line_trace.h"

namespace trace {

inline constexpr int kTraceFormatVersion = 1;

// One event as a line of the text format, without the line break.
[[nodiscard]] std::string TraceLine(const TraceEvent& e, std::string_view text);
// One event as a CSV row, without the line break.
[[nodiscard]] std::string TraceCsvRow(const TraceEvent& e, std::string_view text);
[[nodiscard]] std::string TraceCsvHeader();
// The text format's first lines (its name and version, a comment), and its
// end record; each with its line break.
[[nodiscard]] std::string TraceHeader();
[[nodiscard]] std::string TraceEndLine(std::uint64_t events, std::uint64_t dropped);

// "2026-12-21T01:31:52.123456Z" for microseconds since 1970 (UTC).
[[nodiscard]] std::string WallClockText(std::int64_t wall_us);

struct LoadedEvent {
  TraceEvent event;  // `text` is unused: see text below
  std::string text;
};

struct TraceLoad {
  // Empty when the whole file was read; otherwise "FILE:LINE: what is wrong".
  // A truncated trace keeps the events read before the cut.
  std::string error;
  std::vector<LoadedEvent> events;
  // The file begins as a line trace of a version this tester reads (false:
  // missing, unreadable, or something else altogether).
  bool recognised = false;
  [[nodiscard]] bool ok() const { return error.empty(); }
};

[[nodiscard]] TraceLoad LoadTrace(const std::string& path);
// The same from text already read; `name` stands for the file in errors.
[[nodiscard]] TraceLoad ParseTrace(std::string_view content, const std::string& name);

enum class TraceFormat { kText, kCsv };

// Writes the events the ring holds. Returns an empty string, or why not.
[[nodiscard]] std::string SaveTrace(const LineTraceRecorder& trace, const std::string& path, TraceFormat format);

}  // namespace trace
