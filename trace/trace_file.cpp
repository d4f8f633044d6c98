#include "trace/trace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fstream>

#include "core/file_descriptor.h"

namespace trace {
namespace {

constexpr std::string_view kMagic = "kline-trace";

struct KindName {
  TraceKind kind;
  std::string_view name;
};
constexpr KindName kKindNames[] = {
    {TraceKind::kOpen, "open"},          {TraceKind::kClose, "close"},
    {TraceKind::kWrite, "tx"},           {TraceKind::kReceive, "rx"},
    {TraceKind::kBreakSet, "break-set"}, {TraceKind::kBreakClear, "break-clear"},
    {TraceKind::kLineError, "line-error"}, {TraceKind::kHangup, "hangup"},
    {TraceKind::kWakeup, "wakeup"},      {TraceKind::kStep, "step"},
    {TraceKind::kRequest, "request"},    {TraceKind::kPolling, "polling"},
    {TraceKind::kAnalysis, "analysis"},  {TraceKind::kNote, "note"},
};

struct FlagName {
  std::uint8_t flag;
  std::string_view name;
};
constexpr FlagName kFlagNames[] = {
    {trace_flag::kEcho, "echo"},
    {trace_flag::kEstimated, "est"},
    {trace_flag::kContinued, "cont"},
    {trace_flag::kOutOfWindow, "out"},
};

std::string_view KindWord(TraceKind kind) {
  for (const auto& k : kKindNames) {
    if (k.kind == kind) return k.name;
  }
  return "note";
}

std::string HexBytes(const TraceEvent& e) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(e.count * 3U);
  for (std::size_t i = 0; i < e.count; ++i) {
    if (i > 0) out += ' ';
    out += kDigits[e.bytes[i] >> 4];
    out += kDigits[e.bytes[i] & 0xF];
  }
  return out;
}

// Texts stay on one line: backslash and line breaks are escaped.
std::string Escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

std::string Unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      const char n = text[++i];
      out += n == 'n' ? '\n' : n == 'r' ? '\r' : n;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string CsvField(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

template <typename T>
bool ParseNumber(std::string_view text, T& value, int base = 10) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return ec == std::errc() && end == text.data() + text.size();
}

// Days since 1970-01-01 for a civil date and back (proleptic Gregorian).
std::int64_t WallFromParts(int y, unsigned mo, unsigned d, int h, int mi, int s, int us, bool& ok) {
  using namespace std::chrono;
  const year_month_day ymd{year{y}, month{mo}, day{d}};
  ok = ymd.ok() && h >= 0 && h < 24 && mi >= 0 && mi < 60 && s >= 0 && s < 61 && us >= 0 && us < 1'000'000;
  const auto days = sys_days(ymd).time_since_epoch().count();
  return ((static_cast<std::int64_t>(days) * 24 + h) * 60 + mi) * 60'000'000LL + s * 1'000'000LL + us;
}

// Whether a wall clock has a year of four digits, as "wall=" writes it.
bool WallWritable(std::int64_t wall_us) {
  bool ok = false;
  static const std::int64_t first = WallFromParts(0, 1, 1, 0, 0, 0, 0, ok);
  static const std::int64_t last = WallFromParts(9999, 12, 31, 23, 59, 59, 999'999, ok);
  return wall_us >= first && wall_us <= last;
}

bool ParseWall(std::string_view text, std::int64_t& wall_us) {
  // 2026-12-21T01:31:52.123456Z
  if (text.size() != 27 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != '.' || text[26] != 'Z') {
    return false;
  }
  int y = 0, h = 0, mi = 0, s = 0, us = 0;
  unsigned mo = 0, d = 0;
  if (!ParseNumber(text.substr(0, 4), y) || !ParseNumber(text.substr(5, 2), mo) ||
      !ParseNumber(text.substr(8, 2), d) || !ParseNumber(text.substr(11, 2), h) ||
      !ParseNumber(text.substr(14, 2), mi) || !ParseNumber(text.substr(17, 2), s) ||
      !ParseNumber(text.substr(20, 6), us)) {
    return false;
  }
  bool ok = false;
  wall_us = WallFromParts(y, mo, d, h, mi, s, us, ok);
  return ok;
}

}  // namespace

std::string TraceHeader() {
  return std::string(kMagic) + " " + std::to_string(kTraceFormatVersion) +
         "\n# time_us kind [flags] [key=value]... [bytes=HH ...|text=...]; see docs/line-trace.md\n";
}

std::string TraceEndLine(std::uint64_t events, std::uint64_t dropped) {
  return "end events=" + std::to_string(events) + " dropped=" + std::to_string(dropped) + "\n";
}

std::string WallClockText(std::int64_t wall_us) {
  using namespace std::chrono;
  const std::int64_t us_per_day = 86'400'000'000LL;
  std::int64_t days = wall_us / us_per_day;
  std::int64_t rest = wall_us % us_per_day;
  if (rest < 0) {
    rest += us_per_day;
    --days;
  }
  const year_month_day ymd{sys_days{std::chrono::days{days}}};
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d.%06dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(rest / 3'600'000'000LL), static_cast<int>(rest / 60'000'000LL % 60),
                static_cast<int>(rest / 1'000'000 % 60), static_cast<int>(rest % 1'000'000));
  return buffer;
}

std::string TraceLine(const TraceEvent& e, std::string_view text) {
  std::string line = std::to_string(e.time_us) + " " + std::string(KindWord(e.kind));
  for (const auto& f : kFlagNames) {
    if (e.Has(f.flag)) line += " " + std::string(f.name);
  }
  switch (e.kind) {
    case TraceKind::kOpen:
      line += " rate=" + std::to_string(e.value) + " wall=" + WallClockText(e.end_us);
      break;
    case TraceKind::kWrite:
      line += " end=" + std::to_string(e.end_us);
      break;
    case TraceKind::kReceive:
      line += " arrival=" + std::to_string(e.end_us);
      break;
    case TraceKind::kLineError: {
      char hex[16];
      std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(e.value));
      line += std::string(" flags=") + hex;
      break;
    }
    case TraceKind::kWakeup:
      line += e.value == static_cast<std::uint32_t>(TraceWakeup::kFiveBaud) ? " type=5baud" : " type=fast";
      break;
    case TraceKind::kRequest:
      line += " row=" + std::to_string(static_cast<std::int32_t>(e.value));
      break;
    case TraceKind::kPolling:
      line += e.value != 0 ? " state=on" : " state=off";
      break;
    default:
      break;
  }
  if (e.kind == TraceKind::kWrite || e.kind == TraceKind::kReceive) line += " bytes=" + HexBytes(e);
  else if (!text.empty()) line += " text=" + Escape(text);
  return line;
}

std::string TraceCsvHeader() {
  return "time_us,kind,flags,end_us,arrival_us,rate,wall,line_error,wakeup,row,polling,bytes,text,decode";
}

std::string TraceCsvRow(const TraceEvent& e, std::string_view text, std::string_view decode) {
  // A column for each field of the text format, empty where the kind has
  // none.
  std::string flags;
  for (const auto& f : kFlagNames) {
    if (e.Has(f.flag)) flags += (flags.empty() ? "" : " ") + std::string(f.name);
  }
  std::string end, arrival, rate, wall, line_error, wakeup, row, polling;
  switch (e.kind) {
    case TraceKind::kOpen:
      rate = std::to_string(e.value);
      wall = WallClockText(e.end_us);
      break;
    case TraceKind::kWrite: end = std::to_string(e.end_us); break;
    case TraceKind::kReceive: arrival = std::to_string(e.end_us); break;
    case TraceKind::kLineError: {
      char hex[16];
      std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(e.value));
      line_error = hex;
      break;
    }
    case TraceKind::kWakeup:
      wakeup = e.value == static_cast<std::uint32_t>(TraceWakeup::kFiveBaud) ? "5baud" : "fast";
      break;
    case TraceKind::kRequest: row = std::to_string(static_cast<std::int32_t>(e.value)); break;
    case TraceKind::kPolling: polling = e.value != 0 ? "on" : "off"; break;
    default: break;
  }
  return std::to_string(e.time_us) + "," + std::string(KindWord(e.kind)) + "," + flags + "," + end + "," + arrival +
         "," + rate + "," + wall + "," + line_error + "," + wakeup + "," + row + "," + polling + "," + HexBytes(e) +
         "," + CsvField(text) + "," + (decode.empty() ? std::string() : CsvField(decode));
}

namespace {

// A piece of a bad line for a message: printable ASCII as it is, any other
// byte as \xHH, at most 40 bytes of it, so a binary or endless line makes a
// short message that cannot upset a terminal.
std::string Shown(std::string_view text) {
  constexpr std::size_t kMaxShown = 40;
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < text.size() && i < kMaxShown; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\\') {
      out += "\\\\";
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kDigits[c >> 4];
      out += kDigits[c & 0xF];
    }
  }
  if (text.size() > kMaxShown) out += "...";
  return out;
}

// Times further from the open than this (about 35 years) are no trace's: a
// bound that keeps every sum and difference of two times, and every time in
// nanoseconds, within 64 bits.
constexpr std::int64_t kMaxTraceTimeUs = std::int64_t{1} << 50;
bool TimeInRange(std::int64_t us) { return us >= -kMaxTraceTimeUs && us <= kMaxTraceTimeUs; }

// The text format read a line at a time; it stops at the first line that is
// wrong, keeping the events before it.
class TraceParser {
 public:
  TraceParser(const std::string& name, const TraceLoadOptions& options) : name_(name), options_(options) {}

  // One line without its line break; `complete`: the break was there.
  // False once loading stops (load().error says why).
  bool Line(std::string_view line, bool complete);
  // After the last line.
  void Finish();
  // Stops at the next line: it is longer than any line the tester writes.
  void TooLong() {
    ++line_no_;
    Fail("a line longer than " + std::to_string(options_.max_line_bytes) +
         " bytes, which the tester never writes; what comes before it is kept");
  }
  void Cancelled() { Fail("loading cancelled"); }
  [[nodiscard]] bool Stopped() const { return stopped_; }
  TraceLoad& load() { return load_; }

 private:
  bool Fail(const std::string& what) {
    load_.error = name_ + ":" + std::to_string(line_no_) + ": " + what;
    stopped_ = true;
    return false;
  }
  bool Event(std::string_view line);

  const std::string& name_;
  const TraceLoadOptions& options_;
  TraceLoad load_;
  std::size_t line_no_ = 0;
  bool ended_ = false;
  bool stopped_ = false;
};

bool TraceParser::Line(std::string_view line, bool complete) {
  if (stopped_) return false;
  ++line_no_;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line_no_ == 1) {
    if (line.substr(0, kMagic.size()) != kMagic || line.size() < kMagic.size() + 2 || line[kMagic.size()] != ' ') {
      return Fail("not a line trace (it does not begin with \"kline-trace <version>\")");
    }
    int version = 0;
    if (!ParseNumber(line.substr(kMagic.size() + 1), version) || version < 1) {
      return Fail("not a line trace (bad format version)");
    }
    if (version > kTraceFormatVersion) {
      return Fail("written by a newer version of the tester (format " + std::to_string(version) +
                  "; this one reads format " + std::to_string(kTraceFormatVersion) + ")");
    }
    load_.recognised = true;
    return true;
  }
  if (ended_) return Fail("text after the end record");
  if (line.substr(0, 4) == "end ") {
    ended_ = true;
    return true;
  }
  if (!complete) return Fail("truncated: the last line is cut short");
  if (line.empty() || line[0] == '#') return true;
  if (load_.events.size() >= options_.max_events) {
    return Fail("more than " + std::to_string(options_.max_events) + " events: the first " +
                std::to_string(options_.max_events) + " are kept, the rest of the file (from this line) is left out");
  }
  return Event(line);
}

bool TraceParser::Event(std::string_view line) {
  LoadedEvent loaded;
  TraceEvent& e = loaded.event;
  std::size_t pos = line.find(' ');
  if (pos == std::string_view::npos || !ParseNumber(line.substr(0, pos), e.time_us)) {
    return Fail("not an event: \"" + Shown(line) + "\"");
  }
  if (!TimeInRange(e.time_us)) return Fail("time out of range: " + Shown(line.substr(0, pos)));
  e.end_us = e.time_us;
  std::string_view rest = line.substr(pos + 1);
  pos = rest.find(' ');
  const std::string_view kind = rest.substr(0, pos);
  bool known = false;
  for (const auto& k : kKindNames) {
    if (k.name == kind) {
      e.kind = k.kind;
      known = true;
    }
  }
  if (!known) return Fail("unknown event \"" + Shown(kind) + "\"");
  rest = pos == std::string_view::npos ? std::string_view() : rest.substr(pos + 1);
  const bool carries_bytes = e.kind == TraceKind::kWrite || e.kind == TraceKind::kReceive;
  while (!rest.empty()) {
    if (rest.substr(0, 6) == "bytes=" && !carries_bytes) return Fail("bytes on an event that has none");
    if (rest.substr(0, 5) == "text=" && carries_bytes) return Fail("text on an event that carries bytes");
    if (rest.substr(0, 6) == "bytes=") {
      std::string_view hex = rest.substr(6);
      while (!hex.empty()) {
        std::uint8_t b = 0;
        if (hex.size() < 2 || !ParseNumber(hex.substr(0, 2), b, 16) || (hex.size() > 2 && hex[2] != ' ')) {
          return Fail("bad bytes \"" + Shown(rest.substr(6)) + "\"");
        }
        if (e.count == kTraceInlineBytes) return Fail("more than " + std::to_string(kTraceInlineBytes) + " bytes");
        e.bytes[e.count++] = b;
        hex.remove_prefix(std::min<std::size_t>(3, hex.size()));
      }
      break;
    }
    if (rest.substr(0, 5) == "text=") {
      loaded.text = Unescape(rest.substr(5));
      break;
    }
    pos = rest.find(' ');
    const std::string_view token = rest.substr(0, pos);
    rest = pos == std::string_view::npos ? std::string_view() : rest.substr(pos + 1);
    const std::size_t eq = token.find('=');
    if (eq == std::string_view::npos) {
      bool flag = false;
      for (const auto& f : kFlagNames) {
        if (f.name == token) {
          e.flags |= f.flag;
          flag = true;
        }
      }
      if (!flag) return Fail("unknown flag \"" + Shown(token) + "\"");
      continue;
    }
    const std::string_view key = token.substr(0, eq);
    const std::string_view value = token.substr(eq + 1);
    bool good = true;
    if (key == "end" || key == "arrival")
      good = ParseNumber(value, e.end_us) && TimeInRange(e.end_us);
    else if (key == "rate")
      good = ParseNumber(value, e.value);
    else if (key == "wall" && e.kind == TraceKind::kOpen)  // an open's alone
      good = ParseWall(value, e.end_us);
    else if (key == "flags")
      good = ParseNumber(value, e.value, 16);
    else if (key == "row") {
      std::int32_t row = 0;
      good = ParseNumber(value, row);
      e.value = static_cast<std::uint32_t>(row);
    } else if (key == "type") {
      good = value == "fast" || value == "5baud";
      e.value = static_cast<std::uint32_t>(value == "5baud" ? TraceWakeup::kFiveBaud : TraceWakeup::kFastInit);
    } else if (key == "state") {
      good = value == "on" || value == "off";
      e.value = value == "on" ? 1 : 0;
    } else {
      // Keys this version does not know are skipped: a later minor
      // addition stays readable.
    }
    if (!good) return Fail("bad value in \"" + Shown(token) + "\"");
  }
  // An open's wall clock is written as a four-digit year; one outside
  // them (from a made-up time when "wall=" is missing) could not be
  // written back.
  if (e.kind == TraceKind::kOpen && !WallWritable(e.end_us)) return Fail("wall clock out of range");
  load_.events.push_back(std::move(loaded));
  return true;
}

void TraceParser::Finish() {
  if (stopped_) return;
  if (line_no_ == 0) {
    line_no_ = 1;
    Fail("not a line trace (the file is empty)");
    return;
  }
  if (!ended_) Fail("truncated: no end record after the last event");
}

const char* KindOfFile(unsigned mode) {
  if (S_ISDIR(mode)) return "a folder";
#ifdef S_ISFIFO
  if (S_ISFIFO(mode)) return "a FIFO or pipe";
#endif
  return "a device";
}

}  // namespace

TraceLoad ParseTrace(std::string_view content, const std::string& name, const TraceLoadOptions& options) {
  TraceParser parser(name, options);
  std::size_t at = 0;
  while (at < content.size()) {
    const std::size_t nl = content.find('\n', at);
    const bool complete = nl != std::string_view::npos;
    const std::string_view line = content.substr(at, complete ? nl - at : std::string_view::npos);
    if (line.size() > options.max_line_bytes) {
      parser.TooLong();
      break;
    }
    at = complete ? nl + 1 : content.size();
    if (!parser.Line(line, complete)) break;
  }
  parser.Finish();
  return std::move(parser.load());
}

TraceLoad LoadTrace(const std::string& path, const TraceLoadOptions& options) {
  auto refused = [&](const std::string& why) {
    TraceLoad load;
    load.error = path + ":0: " + why;
    return load;
  };
  const auto not_a_file = [&](unsigned mode) {
    return refused(std::string("is ") + KindOfFile(mode) + ", not a file; a line trace is read from a file");
  };
  // Looked at before it is opened (Windows does not open a folder at all),
  // and again once open.
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return not_a_file(static_cast<unsigned>(info.st_mode));
  // Without blocking: a FIFO with no writer would wait for one.
  core::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_BINARY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.get() < 0) return refused(std::string("cannot be read (") + std::strerror(errno) + ")");
  if (::fstat(file.get(), &info) != 0) return refused(std::string("cannot be read (") + std::strerror(errno) + ")");
  if (!S_ISREG(info.st_mode)) return not_a_file(static_cast<unsigned>(info.st_mode));
  if (options.progress != nullptr) options.progress->total.store(static_cast<std::uint64_t>(info.st_size));

  // Read a block at a time and parsed a line at a time: only the events
  // kept and one line stay in memory, and a bad line ends the reading.
  TraceParser parser(path, options);
  std::string pending;  // a line begun in an earlier block
  std::vector<char> block(64 * 1024);
  std::uint64_t read_total = 0;
  for (;;) {
    if (options.progress != nullptr && options.progress->cancel.load()) {
      parser.Cancelled();
      break;
    }
    const auto got = ::read(file.get(), block.data(), static_cast<unsigned>(block.size()));
    if (got < 0) {
      if (errno == EINTR) continue;
      return refused(std::string("cannot be read (") + std::strerror(errno) + ")");
    }
    if (got == 0) break;
    read_total += static_cast<std::uint64_t>(got);
    if (options.progress != nullptr) options.progress->read.store(read_total);
    std::string_view data(block.data(), static_cast<std::size_t>(got));
    while (!data.empty() && !parser.Stopped()) {
      const std::size_t nl = data.find('\n');
      const std::string_view piece = data.substr(0, nl);
      if (pending.size() + piece.size() > options.max_line_bytes) {
        parser.TooLong();
        break;
      }
      if (nl == std::string_view::npos) {
        pending.append(piece);
        break;
      }
      if (pending.empty()) {
        (void)parser.Line(piece, true);
      } else {
        pending.append(piece);
        (void)parser.Line(pending, true);
        pending.clear();
      }
      data.remove_prefix(nl + 1);
    }
    if (parser.Stopped()) break;
  }
  if (!parser.Stopped() && !pending.empty()) (void)parser.Line(pending, false);
  parser.Finish();
  return std::move(parser.load());
}

core::Result<void> SaveTrace(const LineTraceRecorder& trace, const std::string& path, TraceFormat format,
                             const DecodeNote& decode) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return core::Error{path + ": cannot be written (" + std::strerror(errno) + ")", errno};
  if (format == TraceFormat::kText)
    out << TraceHeader();
  else out << TraceCsvHeader() << "\n";
  for (std::uint64_t i = trace.FirstIndex(); i < trace.TotalRecorded(); ++i) {
    const TraceEvent& e = trace.At(i);
    if (format == TraceFormat::kText) {
      out << TraceLine(e, trace.TextOf(e)) << "\n";
    } else {
      out << TraceCsvRow(e, trace.TextOf(e), decode ? decode(i) : std::string()) << "\n";
    }
  }
  if (format == TraceFormat::kText) out << TraceEndLine(trace.Size(), trace.Dropped());
  out.flush();
  if (!out) return core::Error{path + ": writing failed (" + std::strerror(errno) + ")", errno};
  return core::Ok();
}

}  // namespace trace
