#include "trace/line_trace.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace trace {
namespace {

class SteadyClock final : public TraceClock {
 public:
  [[nodiscard]] core::Time Now() const override { return std::chrono::steady_clock::now(); }
  [[nodiscard]] std::chrono::system_clock::time_point Wall() const override { return std::chrono::system_clock::now(); }
};

// An event of one moment that carries no bytes.
TraceEvent EventAt(TraceKind kind, std::int64_t time_us, std::uint32_t value = 0) {
  TraceEvent e;
  e.kind = kind;
  e.time_us = e.end_us = time_us;
  e.value = value;
  return e;
}

// An echo later than this after its byte was due has been lost; a USB
// adapter's batching (16 ms by default on FTDI) stays well inside.
constexpr std::int64_t kEchoLateUs = 100'000;
// The pause that ends a chunk (the reader's 1 ms gap rule).
constexpr std::int64_t kChunkGapUs = 1000;
// How long after a break ends its 00 echo may still arrive.
constexpr std::int64_t kBreakEchoLateUs = 50'000;

}  // namespace

TraceClock& SteadyTraceClock() {
  static SteadyClock clock;
  return clock;
}

std::int64_t ByteTimeUs(std::uint32_t rate) {
  if (rate == 0) return 0;
  return (10'000'000 + rate / 2) / rate;
}

LineTraceRecorder::LineTraceRecorder(std::size_t capacity, TraceClock& clock)
    : clock_(clock), capacity_(std::max<std::size_t>(capacity, 1)) {
  origin_us_ = MicrosecondsOf(clock_.Now());
}

const TraceEvent& LineTraceRecorder::At(std::uint64_t index) const {
  if (index < FirstIndex() || index >= total_) throw std::out_of_range("trace event no longer held");
  const std::size_t offset = static_cast<std::size_t>(index - FirstIndex());
  return ring_[(head_ + offset) % ring_.size()];
}

std::string_view LineTraceRecorder::TextOf(const TraceEvent& e) const {
  if (e.text == kNoTraceText || e.text < text_base_ || e.text - text_base_ >= texts_.size()) return {};
  return texts_[e.text - text_base_];
}

std::vector<TraceEvent> LineTraceRecorder::Events(std::uint64_t from_index) const {
  std::vector<TraceEvent> out;
  const std::uint64_t first = std::max(from_index, FirstIndex());
  if (first < total_) out.reserve(static_cast<std::size_t>(total_ - first));
  for (std::uint64_t i = first; i < total_; ++i) out.push_back(At(i));
  return out;
}

std::uint32_t LineTraceRecorder::KeepText(std::string_view text) {
  texts_.emplace_back(text);
  // Numbers wrap after 4 billion texts; kNoTraceText is never handed out.
  if (next_text_ == kNoTraceText) next_text_ = 0;
  return next_text_++;
}

void LineTraceRecorder::Record(const TraceEvent& e) {
  FlushStep();
  if (ring_.size() < capacity_) {
    ring_.push_back(e);
  } else {
    // Texts are numbered in recording order, so once an event with a text
    // leaves the ring, that text and every older one are unused.
    const std::uint32_t dropped_text = ring_[head_].text;
    if (dropped_text != kNoTraceText) {
      while (!texts_.empty() && text_base_ != dropped_text + 1) {
        texts_.pop_front();
        ++text_base_;
      }
    }
    ring_[head_] = e;
    head_ = (head_ + 1) % ring_.size();
  }
  ++total_;
  if (e.kind == TraceKind::kWakeup) last_wakeup_ = static_cast<std::int64_t>(total_ - 1);
  const std::string_view text = TextOf(e);
  for (const Sink& sink : sinks_) sink(e, text);
}

void LineTraceRecorder::Append(TraceEvent e, std::string_view text) {
  e.text = text.empty() ? kNoTraceText : KeepText(text);
  Record(e);
}

void LineTraceRecorder::RecordBytes(TraceKind kind, const std::uint8_t* data, std::size_t count,
                                    std::int64_t first_us, std::int64_t step_us, std::int64_t end_us,
                                    std::uint8_t flags) {
  for (std::size_t at = 0; at < count; at += kTraceInlineBytes) {
    const std::size_t n = std::min(kTraceInlineBytes, count - at);
    TraceEvent e;
    e.kind = kind;
    e.time_us = first_us + static_cast<std::int64_t>(at) * step_us;
    e.end_us = end_us;
    e.flags = flags;
    if (at + n < count) e.flags |= trace_flag::kContinued;
    e.count = static_cast<std::uint8_t>(n);
    std::copy_n(data + at, n, e.bytes.begin());
    Record(e);
  }
}

void LineTraceRecorder::PortOpened(std::string_view device, std::uint32_t rate, core::Time at) {
  origin_us_ = MicrosecondsOf(at);
  const std::int64_t wall_us =
      std::chrono::duration_cast<std::chrono::microseconds>(clock_.Wall().time_since_epoch()).count();
  open_wall_us_ = wall_us - (MicrosecondsOf(clock_.Now()) - origin_us_);
  rate_ = rate;
  pending_count_ = 0;
  tx_due_us_ = 0;
  break_echo_count_ = 0;
  TraceEvent e;
  e.kind = TraceKind::kOpen;
  e.value = rate;
  e.time_us = 0;
  e.end_us = open_wall_us_;  // the open event carries the wall clock
  e.text = KeepText(device);
  Record(e);
}

void LineTraceRecorder::PortClosed(core::Time at) {
  TraceEvent e;
  e.kind = TraceKind::kClose;
  e.time_us = e.end_us = ToTraceUs(at);
  Record(e);
}

void LineTraceRecorder::WriteHandedOver(const std::uint8_t* data, std::size_t count, core::Time at) {
  const std::int64_t handed = ToTraceUs(at);
  const std::int64_t byte_us = ByteTimeUs(rate_);
  // Bytes leave one after the other: a write handed over while earlier bytes
  // are still leaving starts after them.
  std::int64_t start = std::max(handed, tx_due_us_);
  for (std::size_t i = 0; i < count; ++i) {
    if (pending_count_ == kPendingCap) {  // the oldest echo is long overdue
      pending_head_ = (pending_head_ + 1) % kPendingCap;
      --pending_count_;
    }
    pending_[(pending_head_ + pending_count_) % kPendingCap] = {start, start + byte_us, data[i]};
    ++pending_count_;
    start += byte_us;
  }
  tx_due_us_ = start;
  RecordBytes(TraceKind::kWrite, data, count, handed, byte_us, start, 0);
  if (write_note_) {
    const std::string note = write_note_(data, count);
    if (!note.empty()) {
      TraceEvent e;
      e.kind = TraceKind::kNote;
      e.time_us = e.end_us = handed;
      e.text = KeepText(note);
      Record(e);
    }
  }
}

std::size_t LineTraceRecorder::MatchEcho(const std::uint8_t* data, std::size_t count, std::int64_t first_end_us,
                                         std::int64_t byte_us) {
  std::size_t echoed = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::int64_t end = first_end_us + static_cast<std::int64_t>(i) * byte_us;
    // Echoes that should long have come are lost.
    while (pending_count_ > 0 && pending_[pending_head_].end_us + kEchoLateUs < end) {
      pending_head_ = (pending_head_ + 1) % kPendingCap;
      --pending_count_;
    }
    if (pending_count_ == 0) break;
    const Pending& p = pending_[pending_head_];
    // A byte that was complete before the tester's byte could have started
    // is not its echo, whatever its value.
    if (p.value != data[i] || end + byte_us < p.start_us) break;
    pending_head_ = (pending_head_ + 1) % kPendingCap;
    --pending_count_;
    ++echoed;
  }
  return echoed;
}

void LineTraceRecorder::Received(const std::uint8_t* data, std::size_t count, core::Time arrival_time) {
  if (count == 0) return;
  const std::int64_t arrival = ToTraceUs(arrival_time);
  const std::int64_t byte_us = ByteTimeUs(rate_);
  // The reader ends a chunk once no byte has come for 1 ms, so the last byte
  // ended that long before the chunk arrived; the ones before it followed
  // back to back.
  const std::int64_t last_end = arrival - kChunkGapUs;
  const std::int64_t first_end = last_end - static_cast<std::int64_t>(count - 1) * byte_us;
  std::size_t at = 0;
  while (break_echo_count_ > 0 && break_echoes_[break_echo_head_] + kBreakEchoLateUs < first_end) {
    break_echo_head_ = (break_echo_head_ + 1) % kBreakEchoCap;
    --break_echo_count_;
  }
  if (break_echo_count_ > 0 && data[0] == 0x00) {
    break_echo_head_ = (break_echo_head_ + 1) % kBreakEchoCap;
    --break_echo_count_;
    at = 1;
  }
  const std::size_t echoed = at + MatchEcho(data + at, count - at, first_end + static_cast<std::int64_t>(at) * byte_us,
                                            byte_us);
  if (echoed > 0) {
    RecordBytes(TraceKind::kReceive, data, echoed, first_end, byte_us, arrival,
                trace_flag::kEcho | trace_flag::kEstimated);
  }
  if (echoed < count) {
    RecordBytes(TraceKind::kReceive, data + echoed, count - echoed,
                first_end + static_cast<std::int64_t>(echoed) * byte_us, byte_us, arrival, trace_flag::kEstimated);
  }
}

void LineTraceRecorder::BreakChanged(bool on, core::Time at) {
  TraceEvent e;
  e.kind = on ? TraceKind::kBreakSet : TraceKind::kBreakClear;
  e.time_us = e.end_us = ToTraceUs(at);
  // Setting the break waits for the bytes being written; the line is low
  // from here on, and comes back as one 00 byte once it is released.
  if (on) tx_due_us_ = std::max(tx_due_us_, e.time_us);
  else {
    if (break_echo_count_ == kBreakEchoCap) {
      break_echo_head_ = (break_echo_head_ + 1) % kBreakEchoCap;
      --break_echo_count_;
    }
    break_echoes_[(break_echo_head_ + break_echo_count_) % kBreakEchoCap] = e.time_us;
    ++break_echo_count_;
  }
  Record(e);
}

void LineTraceRecorder::LineError(std::uint32_t error_flags, core::Time at) {
  Record(EventAt(TraceKind::kLineError, ToTraceUs(at), error_flags));
}

void LineTraceRecorder::HungUp(core::Time at, int os_error) {
  TraceEvent e = EventAt(TraceKind::kHangup, ToTraceUs(at), static_cast<std::uint32_t>(os_error));
  if (os_error != 0) e.text = KeepText(std::strerror(os_error));
  Record(e);
}

void LineTraceRecorder::WakeupStarted(TraceWakeup kind) {
  Record(EventAt(TraceKind::kWakeup, NowUs(), static_cast<std::uint32_t>(kind)));
}

void LineTraceRecorder::StepLater(const char* what) {
  FlushStep();
  later_step_ = what;
  later_step_us_ = NowUs();
}

void LineTraceRecorder::FlushStep() {
  if (later_step_ == nullptr) return;
  TraceEvent e = EventAt(TraceKind::kStep, later_step_us_);
  e.text = KeepText(later_step_);
  later_step_ = nullptr;
  Record(e);
}

void LineTraceRecorder::Step(std::string_view what) {
  TraceEvent e = EventAt(TraceKind::kStep, NowUs());
  e.text = KeepText(what);
  Record(e);
}

void LineTraceRecorder::RequestSent(int row) {
  Record(EventAt(TraceKind::kRequest, NowUs(), static_cast<std::uint32_t>(row)));
}

void LineTraceRecorder::Polling(bool on) { Record(EventAt(TraceKind::kPolling, NowUs(), on ? 1 : 0)); }

void LineTraceRecorder::Note(std::string_view text) {
  TraceEvent e = EventAt(TraceKind::kNote, NowUs());
  e.text = KeepText(text);
  Record(e);
}

void LineTraceRecorder::Analysis(std::string_view text, bool all_in_window) {
  TraceEvent e = EventAt(TraceKind::kAnalysis, NowUs());
  e.flags = all_in_window ? 0 : trace_flag::kOutOfWindow;
  e.text = KeepText(text);
  Record(e);
}

}  // namespace trace
