#include "sim/simulated_line.h"

#include <algorithm>
#include <cerrno>
#include <cmath>

namespace sim {
namespace {

constexpr auto kGap = std::chrono::milliseconds(1);  // a chunk ends at a longer pause
constexpr auto kBetweenFramesDelay = std::chrono::milliseconds(3);

}  // namespace

std::vector<std::uint8_t> BytesFrom(const std::vector<TraceEntry>& trace, TraceEntry::Source source) {
  std::vector<std::uint8_t> bytes;
  for (const auto& e : trace) {
    if (e.kind == TraceEntry::Kind::kByte && e.source == source) bytes.push_back(e.value);
  }
  return bytes;
}

SimulatedLine::SimulatedLine(EcuProfile profile, LineClock& clock)
    : clock_(clock),
      ignition_(clock.Now()),
      ecu_(std::move(profile), ignition_, [this](const std::vector<TimedByte>& frame) { OnEcuFrame(frame); }),
      byte_time_(ByteTimeAt(10400)),
      tx_free_(ignition_),
      break_since_(ignition_) {}

SimulatedLine::SimulatedLine(EcuProfile profile, ChipProfile chip, LineClock& clock)
    : SimulatedLine(std::move(profile), clock) {
  ChipWiring& wiring = *this;
  chip_ = std::make_unique<Elm327Chip>(std::move(chip), wiring, ignition_);
}

SimulatedLine::~SimulatedLine() = default;

// ---- inspection and faults -------------------------------------------------

std::vector<TraceEntry> SimulatedLine::Trace() {
  std::vector<TraceEntry> copy;
  {
    std::lock_guard lock(mu_);
    AdvanceTo(clock_.Now());
    copy.assign(trace_.begin(), trace_.end());
  }
  // Entries are recorded as the line computes them, which is not always in
  // the order they happen (the ECU answers lazily).
  std::stable_sort(copy.begin(), copy.end(), [](const TraceEntry& a, const TraceEntry& b) { return a.time < b.time; });
  return copy;
}

void SimulatedLine::ClearTrace() {
  std::lock_guard lock(mu_);
  trace_.clear();
}

LineCounters SimulatedLine::Counters() {
  std::lock_guard lock(mu_);
  AdvanceTo(clock_.Now());
  return counters_;
}

SimulatedEcu::State SimulatedLine::EcuState() {
  std::lock_guard lock(mu_);
  AdvanceTo(clock_.Now());
  return ecu_.state();
}

EcuProfile SimulatedLine::Profile() const {
  std::lock_guard lock(mu_);
  return ecu_.profile();
}

std::vector<TroubleCode> SimulatedLine::Codes() const {
  std::lock_guard lock(mu_);
  return ecu_.memory().Codes();
}

std::optional<ChipProfile> SimulatedLine::Chip() const {
  std::lock_guard lock(mu_);
  if (!chip_) return std::nullopt;
  return chip_->profile();
}

std::string SimulatedLine::Describe() const {
  std::lock_guard lock(mu_);
  const std::string ecu = "ECU (" + ecu_.profile().name + ")";
  if (!chip_) return "simulated " + ecu;
  return "simulated " + chip_->profile().banner + " (" + chip_->profile().name + ") with " + ecu;
}

void SimulatedLine::SetChipFault(ChipFault fault) {
  std::lock_guard lock(mu_);
  const Time now = clock_.Now();
  AdvanceTo(now);
  if (chip_) chip_->SetFault(fault, now);
  Notify();
}

bool SimulatedLine::IsOpen() const {
  std::lock_guard lock(mu_);
  return owner_ != nullptr;
}

Duration SimulatedLine::ByteTime() const {
  std::lock_guard lock(mu_);
  return byte_time_;
}

void SimulatedLine::Configure(const std::function<void(EcuProfile&)>& change) {
  std::lock_guard lock(mu_);
  change(ecu_.profile());
  Notify();
}

void SimulatedLine::SetSilent(bool silent) {
  std::lock_guard lock(mu_);
  ecu_.silent = silent;
}

void SimulatedLine::SetSyncByte(std::uint8_t sync) {
  std::lock_guard lock(mu_);
  ecu_.sync_byte = sync;
}

void SimulatedLine::SetBytesBetweenFrames(std::vector<std::uint8_t> bytes) {
  std::lock_guard lock(mu_);
  between_frames_ = std::move(bytes);
}

void SimulatedLine::InjectBytes(const std::vector<std::uint8_t>& bytes, Duration spacing) {
  std::lock_guard lock(mu_);
  const Time now = clock_.Now();
  Time t = now;
  for (std::uint8_t b : bytes) {
    Record({t, t, TraceEntry::Source::kInjected, TraceEntry::Kind::kByte, b});
    Deliver({t, b, 0, 0});
    t += spacing;
  }
  counters_.injected_bytes += bytes.size();
  Notify();
}

void SimulatedLine::InjectBurst(std::size_t count, Duration spacing) {
  std::vector<std::uint8_t> bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  InjectBytes(bytes, spacing);
}

void SimulatedLine::InjectFramingError(std::uint8_t value) {
  std::lock_guard lock(mu_);
  const Time now = clock_.Now();
  Record({now, now, TraceEntry::Source::kInjected, TraceEntry::Kind::kByte, value});
  Deliver({now, value, serial::line_event::kError, serial::line_error::kFrame});
  ++counters_.injected_bytes;
  Notify();
}

void SimulatedLine::SetCablePulled(bool pulled) {
  std::lock_guard lock(mu_);
  pulled_ = pulled;
  if (pulled) {
    // The ECU loses the tester (or the chip loses the tester: the chip and
    // the ECU go on); whatever was on its way to or from the tester is gone.
    rx_.clear();
    to_ecu_.clear();
    if (!chip_) ecu_.Reset();
    break_on_ = false;
  }
  Notify();
}

void SimulatedLine::SetTraceCapacity(std::size_t entries) {
  std::lock_guard lock(mu_);
  trace_capacity_ = std::max<std::size_t>(1, entries);
  while (trace_.size() > trace_capacity_) trace_.pop_front();
}

// ---- internals (under mu_) -------------------------------------------------

void SimulatedLine::Record(const TraceEntry& e) {
  trace_.push_back(e);
  if (trace_.size() > trace_capacity_) trace_.pop_front();
}

void SimulatedLine::Deliver(const Arrival& a) {
  if (owner_ == nullptr || pulled_) return;  // nobody listens: the bytes are lost
  if (rx_.empty() || rx_.back().time <= a.time) {
    rx_.push_back(a);
  } else {
    const auto at = std::upper_bound(rx_.begin(), rx_.end(), a.time,
                                     [](Time t, const Arrival& x) { return t < x.time; });
    rx_.insert(at, a);
  }
}

void SimulatedLine::OnEcuFrame(const std::vector<TimedByte>& frame) {
  const Duration bt = ecu_.ByteTime();
  for (const auto& b : frame) {
    Record({b.start, b.start + bt, TraceEntry::Source::kEcu, TraceEntry::Kind::kByte, b.value});
    if (!chip_) Deliver({b.start + bt, b.value, 0, 0});
  }
  if (chip_) chip_->OnEcuFrame(frame, bt);
  counters_.ecu_bytes += frame.size();
  if (!between_frames_.empty() && !frame.empty()) {
    Time t = frame.back().start + bt + kBetweenFramesDelay;
    std::vector<TimedByte> noise;
    for (std::uint8_t v : between_frames_) {
      Record({t, t + bt, TraceEntry::Source::kInjected, TraceEntry::Kind::kByte, v});
      if (!chip_) Deliver({t + bt, v, 0, 0});
      noise.push_back({t, v});
      t += bt;
    }
    if (chip_) chip_->OnEcuFrame(noise, bt);
    counters_.injected_bytes += between_frames_.size();
  }
}

void SimulatedLine::ToTester(Time arrival, std::uint8_t value) {
  // At another rate than the chip's the tester's UART makes garbage of it.
  Deliver({arrival, ecu_understands_ ? value : static_cast<std::uint8_t>(value | 0x80), 0, 0});
}

void SimulatedLine::ToKLine(const KLineEvent& event) {
  const auto at = std::upper_bound(chip_kline_.begin(), chip_kline_.end(), event.time,
                                   [](Time t, const KLineEvent& e) { return t < e.time; });
  chip_kline_.insert(at, event);
}

void SimulatedLine::CancelKLine(Time now) {
  while (!chip_kline_.empty() && chip_kline_.back().time > now) chip_kline_.pop_back();
  if (chip_low_ || (!chip_kline_.empty() && chip_kline_.back().kind == KLineEvent::Kind::kLow)) {
    chip_kline_.push_back({now, KLineEvent::Kind::kHigh, now, 0});
  }
}

void SimulatedLine::FeedEcu(const KLineEvent& e) {
  switch (e.kind) {
    case KLineEvent::Kind::kLow:
    case KLineEvent::Kind::kHigh: {
      const bool high = e.kind == KLineEvent::Kind::kHigh;
      if (high != chip_low_) return;  // no change
      chip_low_ = !high;
      Record({e.time, e.time, TraceEntry::Source::kAdapter,
              high ? TraceEntry::Kind::kLineHigh : TraceEntry::Kind::kLineLow, 0});
      ecu_.OnEdge(e.time, high);
      return;
    }
    case KLineEvent::Kind::kByte:
      Record({e.start, e.time, TraceEntry::Source::kAdapter, TraceEntry::Kind::kByte, e.value});
      ++counters_.adapter_bytes;
      ecu_.OnByte(e.start, e.time, e.value);
      return;
  }
}

void SimulatedLine::AdvanceTo(Time now) {
  // Feed the ECU (and the chip) what it heard and its own deadlines, in time
  // order; a byte complete at the very moment of a deadline is heard first
  // (the deadlines include the last byte that may still come): the tester's
  // bytes, then the chip's K-line events, then the chip's deadline, then the
  // ECU's.
  for (;;) {
    const Time heard = to_ecu_.empty() ? Time::max() : to_ecu_.front().end;
    const Time kline = chip_kline_.empty() ? Time::max() : chip_kline_.front().time;
    const Time chip = chip_ ? chip_->Deadline().value_or(Time::max()) : Time::max();
    const Time ecu = ecu_.Deadline().value_or(Time::max());
    const Time first = std::min({heard, kline, chip, ecu});
    if (first > now || first == Time::max()) return;
    if (heard == first) {
      const HeardByte b = to_ecu_.front();
      to_ecu_.pop_front();
      if (chip_) {
        chip_->OnHostByte(b.end, b.value);
      } else {
        ecu_.OnByte(b.start, b.end, b.value);
      }
    } else if (kline == first) {
      const KLineEvent e = chip_kline_.front();
      chip_kline_.pop_front();
      FeedEcu(e);
    } else if (chip == first) {
      chip_->OnDeadline(first);
    } else {
      ecu_.OnDeadline(first);
    }
  }
}

Time SimulatedLine::NextDue() const {
  Time next = Time::max();
  if (!rx_.empty()) next = rx_.front().time;
  if (!to_ecu_.empty()) next = std::min(next, to_ecu_.front().end);
  if (const auto d = ecu_.Deadline()) next = std::min(next, *d);
  if (!chip_kline_.empty()) next = std::min(next, chip_kline_.front().time);
  if (chip_) {
    if (const auto d = chip_->Deadline()) next = std::min(next, *d);
  }
  return next;
}

void SimulatedLine::WaitUntil(std::unique_lock<std::mutex>& lock, Time t) { clock_.WaitUntil(lock, changed_, t); }

void SimulatedLine::Notify() { clock_.NotifyAll(changed_); }

void SimulatedLine::HoldForWriter() {
  const bool hold = writes_queued_ > 0 && !writer_inside_;
  if (hold && !holding_for_writer_) clock_.Expect();
  if (!hold && holding_for_writer_) clock_.Forget(1);
  holding_for_writer_ = hold;
}

void SimulatedLine::ForgetExpected() {
  if (reader_expected_) clock_.Forget(1);
  reader_expected_ = false;
  writes_queued_ = 0;
  HoldForWriter();
}

std::optional<serial::ReadResult::Status> SimulatedLine::Stopped(const void* owner) const {
  if (owner_ == owner && cancelled_) return serial::ReadResult::Status::kCancelled;
  if (owner_ != owner || pulled_) return serial::ReadResult::Status::kGone;
  return std::nullopt;
}

bool SimulatedLine::IsOwner(const void* owner) const {
  std::lock_guard lock(mu_);
  return owner_ == owner;
}

void SimulatedLine::BreakLine(bool on, Time now, bool deliver) {
  if (on == break_on_) return;
  break_on_ = on;
  // A break on the port to a chip holds its serial input low: nothing
  // reaches the K-line and nothing echoes.
  if (chip_) return;
  Record({now, now, TraceEntry::Source::kTester, on ? TraceEntry::Kind::kLineLow : TraceEntry::Kind::kLineHigh, 0});
  ecu_.OnEdge(now, !on);
  if (on) {
    break_since_ = now;
    return;
  }
  if (!deliver) return;
  // The receiver saw a start bit that never ended: a break when the low lasted
  // a whole byte, else a framing error; either way a 00 byte.
  const bool whole_byte = now - break_since_ >= byte_time_;
  Deliver({now, 0x00, whole_byte ? serial::line_event::kBreak | serial::line_event::kError : serial::line_event::kError,
           whole_byte ? serial::line_error::kBreak | serial::line_error::kFrame : serial::line_error::kFrame});
}

// ---- device side -----------------------------------------------------------

serial::OpenResult SimulatedLine::Open(const void* owner, const serial::LinkSettings& settings) {
  std::lock_guard lock(mu_);
  if (pulled_) return {serial::OpenFailure::kCannotOpen, ENODEV, "the cable is pulled"};
  if (owner_ != nullptr) {
    return {serial::OpenFailure::kCannotOpen, EBUSY, "another window holds the simulated line"};
  }
  if (settings.baud_rate == 0) return {serial::OpenFailure::kSettingsRefused, EINVAL};
  owner_ = owner;
  cancelled_ = false;
  rx_.clear();
  byte_time_ = ByteTimeAt(settings.baud_rate);
  const double ecu_baud = chip_ ? chip_->HostBaud() : ecu_.profile().baud_rate;
  ecu_understands_ = std::fabs(settings.baud_rate - ecu_baud) <= 0.03 * ecu_baud &&
                     settings.byte_size == serial::TBytesize::sz_8 && settings.parity == serial::TParity::pNone &&
                     settings.stop_bits == serial::TStopBits::sb1_0;
  tx_free_ = clock_.Now();
  ForgetExpected();
  return {};
}

void SimulatedLine::Close(const void* owner) {
  std::lock_guard lock(mu_);
  if (owner_ != owner) return;
  const Time now = clock_.Now();
  AdvanceTo(now);
  BreakLine(false, now, false);  // closing a port releases its break
  ForgetExpected();
  owner_ = nullptr;
  cancelled_ = false;
  rx_.clear();
  Notify();
}

void SimulatedLine::Cancel(const void* owner) {
  std::lock_guard lock(mu_);
  if (owner_ != owner) return;
  cancelled_ = true;
  ForgetExpected();  // a cancelled device's threads only come to leave
  Notify();
}

void SimulatedLine::ReaderStarting(const void* owner) {
  std::lock_guard lock(mu_);
  if (owner_ != owner || cancelled_ || reader_expected_) return;
  reader_expected_ = true;
  clock_.Expect();
}

void SimulatedLine::ReaderPausing(const void* owner) {
  std::lock_guard lock(mu_);
  if (owner_ != owner) return;
  // The reader waits for the window, not for the line: time may move.
  clock_.Leave();
}

void SimulatedLine::WriteQueued(const void* owner) {
  std::lock_guard lock(mu_);
  if (owner_ != owner || cancelled_) return;
  ++writes_queued_;
  HoldForWriter();
}

void SimulatedLine::WritesDropped(const void* owner, std::size_t count) {
  std::lock_guard lock(mu_);
  if (owner_ != owner || cancelled_) return;
  // Dropped writes never come to Write: the time no longer holds for them.
  writes_queued_ = count >= static_cast<std::size_t>(writes_queued_) ? 0 : writes_queued_ - static_cast<int>(count);
  HoldForWriter();
}

bool SimulatedLine::SetBreak(const void* owner, bool on) {
  std::unique_lock lock(mu_);
  if (Stopped(owner)) return false;
  // Like a UART driver, the break waits until the bytes being sent have left.
  while (on && clock_.Now() < tx_free_) {
    WaitUntil(lock, tx_free_);
    if (Stopped(owner)) return false;
  }
  const Time now = clock_.Now();
  AdvanceTo(now);
  BreakLine(on, now, true);
  Notify();
  return true;
}

serial::WriteStatus SimulatedLine::Write(const void* owner, const std::uint8_t* data, std::size_t count) {
  std::unique_lock lock(mu_);
  // The writer works the line for the length of this call; the time holds
  // for it again when it has more writes queued.
  clock_.Join();
  writer_inside_ = true;
  if (writes_queued_ > 0) --writes_queued_;
  HoldForWriter();
  // A writer that finds the device gone hangs up and ends: it stays on the
  // clock until its thread has ended, so that the hang-up it posts on its way
  // out is in before the time moves.
  bool gone = false;
  struct Leaving {
    SimulatedLine& line;
    const bool& gone;
    ~Leaving() {
      line.writer_inside_ = false;
      line.HoldForWriter();
      if (!gone) line.clock_.Leave();
    }
  } leaving{*this, gone};
  const auto as_write = [&gone](serial::ReadResult::Status s) {
    gone = s == serial::ReadResult::Status::kGone;
    return gone ? serial::WriteStatus::kGone : serial::WriteStatus::kCancelled;
  };
  if (const auto s = Stopped(owner)) return as_write(*s);
  if (count == 0) return serial::WriteStatus::kOk;
  const Time now = clock_.Now();
  AdvanceTo(now);
  const Time base = std::max(now, tx_free_);
  for (std::size_t i = 0; i < count; ++i) {
    const Time start = base + static_cast<long>(i) * byte_time_;
    const Time end = start + byte_time_;
    if (break_on_) continue;  // the transmit line is held low: nothing leaves
    if (!chip_) {
      Record({start, end, TraceEntry::Source::kTester, TraceEntry::Kind::kByte, data[i]});
      Deliver({end, data[i], 0, 0});  // the K-line's echo
    }
    if (ecu_understands_) to_ecu_.push_back({start, end, data[i]});
    ++counters_.tester_bytes;
  }
  tx_free_ = base + static_cast<long>(count) * byte_time_;
  Notify();
  // Like a UART draining: return once the last stop bit has gone.
  const Time done = tx_free_;
  while (clock_.Now() < done) {
    if (const auto s = Stopped(owner)) return as_write(*s);
    WaitUntil(lock, done);
  }
  return serial::WriteStatus::kOk;
}

serial::ReadResult SimulatedLine::Read(const void* owner, std::size_t max_bytes) {
  std::unique_lock lock(mu_);
  // The reader works the line from its first Read until a Read ends it.
  clock_.Join();
  if (reader_expected_) clock_.Forget(1);
  reader_expected_ = false;
  max_bytes = std::max<std::size_t>(1, max_bytes);
  serial::ReadResult result;
  for (;;) {
    if (const auto s = Stopped(owner)) {
      result.status = *s;
      if (*s == serial::ReadResult::Status::kGone) {
        // The reader hangs up and ends; like the writer it stays on the
        // clock until its thread has ended.
        result.os_error = EIO;
      } else {
        clock_.Leave();
      }
      return result;
    }
    const Time now = clock_.Now();
    AdvanceTo(now);
    if (!rx_.empty() && rx_.front().time <= now) break;
    WaitUntil(lock, NextDue());
  }

  const Arrival first = rx_.front();
  rx_.pop_front();
  result.bytes.push_back(first.value);
  if (first.events != 0) {
    result.events = first.events;
    result.error_flags = first.errors;
    ++counters_.breaks_delivered;
  } else {
    // Gather while the next byte's arrival lies within 1 ms of the last one's.
    Time last = first.time;
    while (result.bytes.size() < max_bytes && !Stopped(owner)) {
      const Time now = clock_.Now();
      AdvanceTo(now);
      const Time gap_end = last + kGap;
      if (!rx_.empty() && rx_.front().time <= gap_end) {
        if (rx_.front().events != 0) break;  // a flagged byte comes on its own
        if (rx_.front().time <= now) {
          last = rx_.front().time;
          result.bytes.push_back(rx_.front().value);
          rx_.pop_front();
        } else {
          WaitUntil(lock, rx_.front().time);
        }
        continue;
      }
      if (now >= gap_end) break;
      WaitUntil(lock, std::min(gap_end, NextDue()));
    }
  }
  counters_.bytes_delivered += result.bytes.size();
  ++counters_.chunks_delivered;
  return result;
}

}  // namespace sim
