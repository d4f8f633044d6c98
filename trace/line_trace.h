#pragma once
// The line trace: what happened on the K-line and when. Every write, received
// chunk, break edge, line error, hang-up, open and close the serial component
// sees, and the window's own events that explain the traffic (a wake-up
// started, its pattern's steps, a request sent from a row, polling on or off),
// in a bounded ring.
//
// Times are microseconds since the port was opened, all taken from one
// monotonic TraceClock; the open event carries the wall-clock time of the
// open, so a saved trace lines up with other recordings.
//
// Threads. The recorder belongs to the window thread: every member runs
// there. The serial component's reader and writer only read the clock (a
// const, thread-safe call) and put the time they measured into the chunk or
// report they already hand to the window thread through its queue; the event
// is recorded when the window thread runs that work. So nothing new crosses
// threads, and the ring needs no lock. Events stand in the ring in the order
// the window thread learnt of them; their times say when they happened.
//
// Cost. The ring is allocated as it fills, up to its capacity; recording a
// chunk copies its bytes into the events' inline storage (no allocation per
// byte or per chunk). Only the rare events with a text (open, wake-up steps,
// analyses, notes) keep a string, and only while the event is in the ring.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"

namespace trace {

// The one time base of a trace: the tester's monotonic clock (Now(), from
// any origin), and the wall clock the open is dated with. Thread-safe.
class TraceClock : public core::MonotonicClock {
 public:
  [[nodiscard]] virtual std::chrono::system_clock::time_point Wall() const = 0;
};

// The steady clock and the system clock.
TraceClock& SteadyTraceClock();

// A time point's microseconds since its clock's origin.
[[nodiscard]] inline std::int64_t MicrosecondsOf(core::Time t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

enum class TraceKind : std::uint8_t {
  kOpen,        // value: line rate; text: device; end_us: wall clock of the open (us since 1970)
  kClose,
  kWrite,       // bytes handed to the device; end_us: its last byte due to have left
  kReceive,     // bytes received; time_us: first byte's end, estimated (the last ended 1 ms before
                // the chunk arrived, the others back to back); end_us: chunk arrival
  kBreakSet,    // the SETBREAK ioctl returned (K-line low)
  kBreakClear,  // the CLRBREAK ioctl returned (K-line high)
  kLineError,   // value: line_error bits
  kHangup,      // the reader or writer found the device gone; value: errno, text: its message
  kWakeup,      // value: TraceWakeup
  kStep,        // a step of the wake-up pattern; text: what it was
  kRequest,     // value: the row a request was sent from
  kPolling,     // value: 1 on, 0 off
  kAnalysis,    // text: the measured wake-up against the windows
  kNote,        // text: anything else worth saying
};

enum class TraceWakeup : std::uint32_t { kFastInit = 0, kFiveBaud = 1 };

namespace trace_flag {
inline constexpr std::uint8_t kEcho = 1;         // the echo of the tester's own bytes (or break)
inline constexpr std::uint8_t kEstimated = 2;    // per-byte times estimated from the chunk's end
inline constexpr std::uint8_t kContinued = 4;    // more bytes of the same chunk follow in the next event
inline constexpr std::uint8_t kOutOfWindow = 8;  // an analysis with a time outside its window
}  // namespace trace_flag

inline constexpr std::size_t kTraceInlineBytes = 20;
inline constexpr std::uint32_t kNoTraceText = 0xFFFFFFFFu;

struct TraceEvent {
  std::int64_t time_us = 0;
  std::int64_t end_us = 0;
  std::uint32_t value = 0;
  std::uint32_t text = kNoTraceText;  // index into the recorder's texts
  TraceKind kind = TraceKind::kNote;
  std::uint8_t flags = 0;
  std::uint8_t count = 0;  // bytes used in `bytes`
  std::array<std::uint8_t, kTraceInlineBytes> bytes{};

  [[nodiscard]] bool Has(std::uint8_t flag) const { return (flags & flag) != 0; }
};

inline constexpr std::size_t kDefaultTraceCapacity = 1'000'000;

// Microseconds one byte takes at `rate` baud, 8N1 (10 bits).
[[nodiscard]] std::int64_t ByteTimeUs(std::uint32_t rate);

class LineTraceRecorder {
 public:
  explicit LineTraceRecorder(std::size_t capacity = kDefaultTraceCapacity,
                             TraceClock& clock = SteadyTraceClock());
  LineTraceRecorder(const LineTraceRecorder&) = delete;
  LineTraceRecorder& operator=(const LineTraceRecorder&) = delete;

  [[nodiscard]] const TraceClock& Clock() const { return clock_; }
  // A monotonic reading as trace time: microseconds since the last open.
  [[nodiscard]] std::int64_t ToTraceUs(core::Time t) const { return MicrosecondsOf(t) - origin_us_; }
  [[nodiscard]] std::int64_t NowUs() const { return ToTraceUs(clock_.Now()); }

  // What the serial component saw, each at a time read from Clock().
  void PortOpened(std::string_view device, std::uint32_t rate, core::Time at);
  void PortClosed(core::Time at);
  void WriteHandedOver(const std::uint8_t* data, std::size_t count, core::Time at);
  void Received(const std::uint8_t* data, std::size_t count, core::Time arrival);
  void BreakChanged(bool on, core::Time at);
  void LineError(std::uint32_t error_flags, core::Time at);
  // `os_error`: the errno the device failed with (0: none told).
  void HungUp(core::Time at, int os_error = 0);

  // The window's own events, stamped now.
  void WakeupStarted(TraceWakeup kind);
  void Step(std::string_view what);
  // A step stamped now and recorded with the next event (or FlushStep):
  // noting it costs a clock reading, so it may stand where nothing else may,
  // between a pattern's last deadline and the start request's write.
  // `what` must outlive the note (a literal).
  void StepLater(const char* what);
  void FlushStep();
  void RequestSent(int row);
  void Polling(bool on);
  void Note(std::string_view text);
  // An analysis record, stamped now.
  void Analysis(std::string_view text, bool all_in_window);

  // Adds a finished event as it is (a loaded trace, a test).
  void Append(TraceEvent e, std::string_view text = {});

  // Reading. Events are numbered from 0 in recording order; the ring holds
  // numbers FirstIndex() to TotalRecorded() - 1.
  [[nodiscard]] std::uint64_t TotalRecorded() const { return total_; }
  [[nodiscard]] std::uint64_t FirstIndex() const { return total_ - ring_.size(); }
  [[nodiscard]] std::uint64_t Dropped() const { return FirstIndex(); }
  [[nodiscard]] std::size_t Size() const { return ring_.size(); }
  [[nodiscard]] std::size_t Capacity() const { return capacity_; }
  [[nodiscard]] const TraceEvent& At(std::uint64_t index) const;
  [[nodiscard]] std::string_view TextOf(const TraceEvent& e) const;
  // Copies of the events held, oldest first, with their texts.
  [[nodiscard]] std::vector<TraceEvent> Events(std::uint64_t from_index = 0) const;

  // Of the last open (0 before any).
  [[nodiscard]] std::uint32_t Rate() const { return rate_; }
  [[nodiscard]] std::int64_t OpenWallUs() const { return open_wall_us_; }

  // Called after every recorded event (the trace file, the trace window).
  using Sink = std::function<void(const TraceEvent& e, std::string_view text)>;
  void AddSink(Sink sink) { sinks_.push_back(std::move(sink)); }

  // Asked about every write once it is recorded; a text it returns is noted
  // at the write's time (a replay's "no recorded answer").
  using WriteNote = std::function<std::string(const std::uint8_t* data, std::size_t count)>;
  void SetWriteNote(WriteNote note) { write_note_ = std::move(note); }

  // Index of the last wake-up event, or -1.
  [[nodiscard]] std::int64_t LastWakeupIndex() const { return last_wakeup_; }

 private:
  void Record(const TraceEvent& e);
  std::uint32_t KeepText(std::string_view text);
  void RecordBytes(TraceKind kind, const std::uint8_t* data, std::size_t count, std::int64_t first_us,
                   std::int64_t step_us, std::int64_t end_us, std::uint8_t flags);
  // How many leading bytes of a chunk are the echo of what the tester sent.
  std::size_t MatchEcho(const std::uint8_t* data, std::size_t count, std::int64_t first_end_us,
                        std::int64_t byte_us);

  TraceClock& clock_;
  std::size_t capacity_;
  std::vector<TraceEvent> ring_;
  std::size_t head_ = 0;  // where the oldest event stands once the ring is full
  std::uint64_t total_ = 0;
  std::deque<std::string> texts_;  // texts_[0] is text number text_base_
  std::uint32_t text_base_ = 0;
  std::uint32_t next_text_ = 0;
  std::vector<Sink> sinks_;
  WriteNote write_note_;
  const char* later_step_ = nullptr;  // StepLater's, not yet recorded
  std::int64_t later_step_us_ = 0;

  std::int64_t origin_us_ = 0;
  std::int64_t open_wall_us_ = 0;
  std::uint32_t rate_ = 0;
  std::int64_t last_wakeup_ = -1;

  // The tester's bytes whose echo has not come back yet, oldest first.
  struct Pending {
    std::int64_t start_us;  // its start bit, at the earliest
    std::int64_t end_us;    // its stop bit due done
    std::uint8_t value;
  };
  static constexpr std::size_t kPendingCap = 4096;
  std::array<Pending, kPendingCap> pending_{};
  std::size_t pending_head_ = 0;
  std::size_t pending_count_ = 0;
  std::int64_t tx_due_us_ = 0;          // when the line is free of the tester's bytes
  // Breaks released whose 00 echo has not come back yet, oldest first.
  static constexpr std::size_t kBreakEchoCap = 32;
  std::array<std::int64_t, kBreakEchoCap> break_echoes_{};
  std::size_t break_echo_head_ = 0;
  std::size_t break_echo_count_ = 0;
};

}  // namespace trace
