#include "serial/comm32.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace serial {

namespace {

// Modem inputs packed into one byte so that the reader can share the latest
// reading with the writer without a lock.
// WriteCommData's marker for a write refused for the backlog.
constexpr std::size_t kRefused = static_cast<std::size_t>(-1);

constexpr std::uint8_t kCtsOn = 1, kDsrOn = 2, kRingOn = 4, kRlsdOn = 8;

std::uint8_t Pack(const ModemInputs& in) {
  return static_cast<std::uint8_t>((in.cts ? kCtsOn : 0) | (in.dsr ? kDsrOn : 0) |
                                   (in.ring ? kRingOn : 0) | (in.rlsd ? kRlsdOn : 0));
}

ModemInputs Unpack(std::uint8_t bits) {
  return ModemInputs{(bits & kCtsOn) != 0, (bits & kDsrOn) != 0, (bits & kRingOn) != 0,
                     (bits & kRlsdOn) != 0};
}

// One line-event report as it travels to the window thread.
struct LineReport {
  std::uint32_t events = 0;       // line_event bits
  std::uint32_t error_flags = 0;  // line_error bits, the ErrorCode of OnError
  std::uint32_t changed = 0;      // modem inputs named as changed (kCts, kDsr, kRing, kRlsd)
  ModemInputs inputs;
  std::optional<core::Time> traced_at;  // trace clock when the reader saw it (none: not traced)
  std::optional<core::Time> arrival;    // arrival clock when it was made (none: at open)
  // The break and framing error of the tester's own break pulse: traced, but
  // neither OnError nor OnBreak.
  bool own_break = false;
};

constexpr std::int64_t kOwnBreakDeliveryUs = 20000;

// What the driver reports makes a report that names the inputs it saw change
// and, always, the ring indicator.
LineReport DriverReport(std::uint32_t events, std::uint32_t error_flags,
                        const ModemInputs& inputs) {
  LineReport r;
  r.events = events;
  r.error_flags = error_flags;
  r.changed =
      (events & (line_event::kCts | line_event::kDsr | line_event::kRlsd)) | line_event::kRing;
  r.inputs = inputs;
  return r;
}

}  // namespace

struct TComm32::Impl {
  // State of one open, held by its reader and writer threads so that a later
  // open starts with fresh flags. Work they post to the window thread holds
  // none of it: it carries its own copy of the chunk or report.
  struct Session {
    SerialDevice* device = nullptr;
    const trace::TraceClock* clock = nullptr;  // set while traced: the threads stamp their reports
    const core::MonotonicClock* arrival_clock = nullptr;  // stamps each chunk for LastChunkAge
    std::uint8_t event_char = 0;
    std::atomic<std::uint8_t> modem_bits{0};
    std::atomic<bool> hangup_posted{false};

    // The tester's own break (window thread writes, reader reads): a K-line
    // echoes the pulse as a break and a framing error, while the line is held
    // low and up to one byte time after its release. The reader sees that
    // echo later than the line does: after its 1 ms chunk gap, the adapter's
    // delivery and its own wake-up, so the window after the release is one
    // byte time plus kOwnBreakDeliveryUs.
    std::atomic<bool> break_held{false};
    std::atomic<std::int64_t> break_released_us{0};   // arrival clock, us since its origin; 0: never
    std::int64_t own_break_after_us = 0;              // set at open

    std::mutex mutex;  // guards the fields below
    std::condition_variable wake_writer;
    std::deque<std::vector<std::uint8_t>> fifo;
    std::size_t queued_bytes = 0;  // in `fifo`, not yet taken by the writer
    // Received bytes handed to the window thread and not yet raised. While
    // more than kMaxReceiveBacklog wait, the reader waits on `room` instead
    // of reading: the device's own buffer then fills, and the driver counts
    // the overrun, which comes back as a line error once reading goes on.
    std::size_t receive_backlog = 0;
    bool reader_paused = false;  // waiting on `room`, announced to the device
    std::condition_variable room;
    bool stopping = false;
    bool writer_busy = false;  // the writer is putting an item on the line
    bool direct_busy = false;  // the window thread is (WriteCommDataDirect)
    bool gone = false;  // the device went away: nothing more reaches the line
  };

  Impl(TComm32& owner_ref, DeviceProvider& provider, core::WindowThreadQueue& window_queue)
      : owner(owner_ref), devices(provider), queue(window_queue) {}

  TComm32& owner;
  DeviceProvider& devices;
  core::WindowThreadQueue& queue;
  // Posted work holds a weak reference; once the component is gone the work
  // finds it expired and raises nothing.
  std::shared_ptr<int> alive = std::make_shared<int>(0);

  std::unique_ptr<SerialDevice> device;
  std::shared_ptr<Session> session;
  std::thread reader;
  std::thread writer;
  bool enabled = false;
  std::string device_description;
  int hangup_error = 0;
  bool dtr = false;  // the modem outputs as last set, so that one can change alone
  bool rts = false;
  trace::LineTraceRecorder* trace = nullptr;
  std::optional<core::Time> last_chunk;  // window thread: arrival of the last chunk raised
  std::optional<core::Time> last_activity;  // window thread: when the last OnLineActivity's report was made
  const core::MonotonicClock* arrival_clock = &core::SteadyClock();

  static std::optional<core::Time> Stamp(const Session& s) {
    if (s.clock == nullptr) return std::nullopt;
    return s.clock->Now();
  }
  static std::int64_t UsOf(core::Time t) {
    return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
  }

  // Window thread: what came back since the last write, to look for another
  // reader of the device when its echo did not come back whole (and not on a
  // timer).
  static constexpr std::size_t kEchoCompared = 64;  // of a write's first bytes
  static constexpr std::size_t kHeardKept = 1024;   // received after it
  std::vector<std::uint8_t> last_written;
  std::vector<std::uint8_t> heard_since_write;
  std::optional<core::Time> last_write;  // on the arrival clock
  bool lost_echo_checked = false;  // looked already since an echo last came back whole

  void CheckForOtherHolders(bool echo_lost) {
    if (!device) return;
    std::string holders = device->OtherHolders();
    if (holders.empty() && echo_lost) {
      const std::string unchecked = device->UncheckedHolders();
      if (!unchecked.empty()) holders = "the echo of a request did not come back whole; " + unchecked;
    }
    if (!holders.empty() && owner.OnPortShared) owner.OnPortShared(holders);
  }

  // The echo may follow bytes still on their way from before the write.
  bool EchoHeard() const {
    return std::search(heard_since_write.begin(), heard_since_write.end(), last_written.begin(), last_written.end()) !=
           heard_since_write.end();
  }

  void NoteReceived(const std::uint8_t* bytes, std::size_t count) {
    const std::size_t room = kHeardKept - std::min(kHeardKept, heard_since_write.size());
    heard_since_write.insert(heard_since_write.end(), bytes, bytes + std::min(room, count));
  }

  // Called by a write: a write before it whose echo did not come back whole
  // in a while may have lost its bytes to another reader.
  void NoteWrite(const std::uint8_t* bytes, std::size_t count) {
    if (count == 0) return;
    const core::Time now = arrival_clock->Now();
    if (last_write && now - *last_write >= owner.SilenceBeforeHolderCheck) {
      if (EchoHeard()) {
        lost_echo_checked = false;
      } else if (!lost_echo_checked) {
        lost_echo_checked = true;
        CheckForOtherHolders(/*echo_lost=*/true);
      }
    }
    last_write = now;
    last_written.assign(bytes, bytes + std::min(count, kEchoCompared));
    heard_since_write.clear();
  }

  void PostToWindow(std::function<void(Impl&)> work) {
    queue.Post([token = std::weak_ptr<int>(alive), self = this, work = std::move(work)] {
      if (token.expired()) return;
      work(*self);
    });
  }

  void PostReport(const LineReport& report) {
    PostToWindow([report](Impl& self) { self.Raise(report); });
  }

  void PostChunk(const std::shared_ptr<Session>& s, std::vector<std::uint8_t> bytes,
                 std::optional<core::Time> traced_at, core::Time arrival) {
    {
      std::lock_guard lock(s->mutex);
      s->receive_backlog += bytes.size();
    }
    // The window tells the session (if it is still there) as it takes the
    // chunk, so the reader may go on.
    PostToWindow([bytes = std::move(bytes), traced_at, arrival, session = std::weak_ptr<Session>(s)](Impl& self) {
      if (const auto held = session.lock()) {
        std::lock_guard lock(held->mutex);
        held->receive_backlog -= bytes.size();
        if (held->reader_paused && held->receive_backlog <= kMaxReceiveBacklog && !held->stopping) {
          // Announced before the reader can run, so a device on simulated
          // time holds its clock for it.
          held->reader_paused = false;
          held->device->ReaderStarting();
          held->room.notify_one();
        }
      }
      if (self.trace != nullptr && traced_at) self.trace->Received(bytes.data(), bytes.size(), *traced_at);
      self.NoteReceived(bytes.data(), bytes.size());
      self.last_chunk = arrival;
      if (self.owner.OnReceiveData) {
        self.owner.OnReceiveData(bytes.data(), static_cast<std::uint16_t>(bytes.size()));
      }
    });
  }

  // Called by the reader or the writer when the device has gone away. The
  // first of them tells the window; both then end.
  void HangUp(Session& s, int os_error) {
    {
      std::lock_guard lock(s.mutex);
      s.gone = true;
      s.fifo.clear();
      s.queued_bytes = 0;
    }
    s.wake_writer.notify_all();
    s.room.notify_all();
    s.device->Cancel();  // wakes whichever of the two is still blocked
    if (!s.hangup_posted.exchange(true)) {
      const int error = os_error != 0 ? os_error : EIO;
      PostToWindow([at = Stamp(s), error](Impl& self) {
        if (self.trace != nullptr && at) self.trace->HungUp(*at, error);
        self.hangup_error = error;
        // A program that opened the device after us (as root, past the
        // exclusive mode) may be why: name it.
        self.CheckForOtherHolders(/*echo_lost=*/false);
        self.Fire(self.owner.OnRequestHangup);
      });
    }
  }

  // False when the component stops or the device goes meanwhile.
  static bool WaitForRoom(Session& s) {
    {
      std::lock_guard lock(s.mutex);
      if (s.stopping || s.gone) return false;
      if (s.receive_backlog <= kMaxReceiveBacklog) return true;
      s.reader_paused = true;
    }
    s.device->ReaderPausing();
    std::unique_lock lock(s.mutex);
    s.room.wait(lock, [&] { return s.stopping || s.gone || !s.reader_paused; });
    return !s.stopping && !s.gone;
  }

  void ReaderLoop(const std::shared_ptr<Session>& s) {
    for (;;) {
      if (!WaitForRoom(*s)) return;
      ReadResult r = s->device->Read(kMaxChunk);
      const std::optional<core::Time> traced_at = Stamp(*s);
      const core::Time arrival = s->arrival_clock->Now();
      if (r.status == ReadResult::Status::kCancelled) return;
      if (r.status == ReadResult::Status::kGone) {
        HangUp(*s, r.os_error);
        return;
      }
      const std::int64_t read_at = UsOf(arrival);
      std::uint32_t events = r.events & ~(line_event::kEventChar | line_event::kTxEmpty);
      for (std::uint8_t b : r.bytes) {
        if (b == s->event_char) {
          events |= line_event::kEventChar;
          break;
        }
      }
      if (r.bytes.size() <= kMaxChunk) {
        if (!r.bytes.empty()) PostChunk(s, std::move(r.bytes), traced_at, arrival);
      } else {
        // A device that overran the cap: hand its bytes on in chunks that fit.
        for (std::size_t at = 0; at < r.bytes.size(); at += kMaxChunk) {
          const auto end = r.bytes.begin() +
                           static_cast<std::ptrdiff_t>(std::min(r.bytes.size(), at + kMaxChunk));
          PostChunk(s, std::vector<std::uint8_t>(r.bytes.begin() + static_cast<std::ptrdiff_t>(at), end), traced_at,
                    arrival);
        }
      }
      if (events != 0) {
        const ModemInputs inputs = s->device->ReadModemInputs();
        s->modem_bits.store(Pack(inputs));
        const std::uint32_t flags = (events & line_event::kError) ? r.error_flags : 0;
        LineReport report = DriverReport(events, flags, inputs);
        report.traced_at = traced_at;
        report.arrival = arrival;
        report.own_break = IsOwnBreakEcho(*s, events, flags, read_at);
        PostReport(report);
      }
    }
  }

  // Only a break and framing error alone, seen while our break holds the line
  // low or just after it let go. A parity error or an overrun is never ours.
  static bool IsOwnBreakEcho(const Session& s, std::uint32_t events, std::uint32_t flags,
                             std::int64_t read_at) {
    if ((events & (line_event::kBreak | line_event::kError)) == 0) return false;
    if ((flags & ~(line_error::kBreak | line_error::kFrame)) != 0) return false;
    if (s.break_held.load()) return true;
    const std::int64_t released = s.break_released_us.load();
    return released != 0 && read_at - released <= s.own_break_after_us;
  }

  void WriterLoop(const std::shared_ptr<Session>& s) {
    for (;;) {
      std::vector<std::uint8_t> item;
      {
        std::unique_lock lock(s->mutex);
        s->wake_writer.wait(lock, [&] {
          return s->stopping || s->gone || (!s->fifo.empty() && !s->direct_busy);
        });
        if (s->stopping || s->gone) return;
        item = std::move(s->fifo.front());
        s->fifo.pop_front();
        s->queued_bytes -= item.size();
        s->writer_busy = true;
      }
      const bool go_on = PutOnLine(s, item.data(), item.size());
      {
        std::lock_guard lock(s->mutex);
        s->writer_busy = false;
      }
      if (!go_on) return;
    }
  }

  // One item onto the line, then its transmit-empty report; false when the
  // device is cancelled or gone (it has then been hung up). `direct`: on the
  // window thread, which records the write in the line trace itself, after
  // it: nothing but the write stands between the caller's deadline and the
  // first byte.
  bool PutOnLine(const std::shared_ptr<Session>& s, const std::uint8_t* bytes, std::size_t count, bool direct = false) {
    // A write of no bytes leaves nothing, so there is no transmit-empty to tell.
    if (count == 0) return true;
    {
      const std::optional<core::Time> at = Stamp(*s);
      if (at && !direct) {
        PostToWindow([handed = std::vector<std::uint8_t>(bytes, bytes + count), at = *at](Impl& self) {
          if (self.trace != nullptr) self.trace->WriteHandedOver(handed.data(), handed.size(), at);
        });
      }
      const WriteStatus status = s->device->Write(bytes, count);
      // Before anything the reader can post: the echo is matched to it.
      if (direct && at && trace != nullptr) trace->WriteHandedOver(bytes, count, *at);
      switch (status) {
        case WriteStatus::kOk: {
          LineReport done = DriverReport(line_event::kTxEmpty, 0, Unpack(s->modem_bits.load()));
          done.arrival = s->arrival_clock->Now();
          PostReport(done);
          return true;
        }
        case WriteStatus::kCancelled:
          return false;
        case WriteStatus::kGone:
          HangUp(*s, 0);  // the write tells no errno
          return false;
      }
    }
    return false;
  }

  void Fire(const TNotifyEvent& event) {
    if (event) event(owner);
  }

  void RaiseModemInput(std::uint32_t changed, std::uint32_t bit, bool on,
                       const TNotifyEvent& change, const TNotifyEvent& set,
                       const TNotifyEvent& clear) {
    if ((changed & bit) == 0) return;
    Fire(change);
    Fire(on ? set : clear);
  }

  void Raise(const LineReport& r) {
    TComm32& c = owner;
    if (trace != nullptr && r.traced_at && (r.events & (line_event::kError | line_event::kBreak)) != 0) {
      trace->LineError(r.error_flags | ((r.events & line_event::kBreak) ? line_error::kBreak : 0), *r.traced_at);
    }
    Fire(c.OnCommEvent);
    // The echo of our own break is no line error: it goes to the log as its
    // byte, and the report still ends in OnClearRing.
    if ((r.events & line_event::kError) && !r.own_break && c.OnError) c.OnError(r.error_flags);
    if (r.events & line_event::kEventChar) Fire(c.OnEventChar);
    if ((r.events & line_event::kBreak) && !r.own_break) Fire(c.OnBreak);
    if (r.events & line_event::kTxEmpty) Fire(c.OnTXEMPTY);
    if (r.events & line_event::kRx80Full) Fire(c.OnRX80FULL);
    if (r.events & line_event::kPrinterError) Fire(c.OnPERR);
    RaiseModemInput(r.changed, line_event::kCts, r.inputs.cts, c.OnChangeCTS, c.OnSetCTS,
                    c.OnClearCTS);
    RaiseModemInput(r.changed, line_event::kDsr, r.inputs.dsr, c.OnChangeDSR, c.OnSetDSR,
                    c.OnClearDSR);
    RaiseModemInput(r.changed, line_event::kRing, r.inputs.ring, c.OnChangeRing, c.OnSetRing,
                    c.OnClearRing);
    RaiseModemInput(r.changed, line_event::kRlsd, r.inputs.rlsd, c.OnChangeRLSD, c.OnSetRLSD,
                    c.OnClearRLSD);
    // The modem inputs read at open are no line condition.
    if (r.events != 0) {
      last_activity = r.arrival;
      Fire(c.OnLineActivity);
    }
  }

  // Undoes a half-done open: stops what runs and releases the device.
  void Abandon() {
    if (session) {
      device->Cancel();
      {
        std::lock_guard lock(session->mutex);
        session->stopping = true;
      }
      session->wake_writer.notify_all();
      session->room.notify_all();
    }
    if (reader.joinable()) reader.join();
    if (writer.joinable()) writer.join();
    if (device) device->Close();
    device.reset();
    session.reset();
  }
};

TComm32::TComm32(DeviceProvider& devices, core::WindowThreadQueue& queue)
    : impl_(std::make_unique<Impl>(*this, devices, queue)) {}

TComm32::~TComm32() { StopComm(); }

bool TComm32::StartComm() {
  Impl& m = *impl_;
  if (m.enabled) throw ECommsError(kMsgAlreadyOpen, 0);

  std::unique_ptr<SerialDevice> device = m.devices.DeviceFor(CommPort);
  if (!device) {
    m.device_description = CommPort;
    throw ECommsError(kMsgCannotOpen, ENOENT, CommPort + ": no device has this port number");
  }
  m.device_description = device->Describe();
  if (m.device_description.empty()) m.device_description = CommPort;

  LinkSettings settings;
  settings.baud_rate = BaudRate;
  settings.byte_size = ByteSize;
  settings.parity = Parity;
  settings.stop_bits = StopBits;
  settings.flow_control = FlowControl;
  settings.rx_queue = RxQueue;
  settings.tx_queue = TxQueue;

  // A device whose open failed holds nothing; it is only dropped, not closed.
  const OpenResult opened = device->Open(settings);
  auto failed = [&](const char* message) {
    return ECommsError(message, opened.os_error,
                       OpenFailureDetail(m.device_description, opened.os_error, opened.detail));
  };
  switch (opened.failure) {
    case OpenFailure::kNone:
      break;
    case OpenFailure::kCannotOpen:
      throw failed(kMsgCannotOpen);
    case OpenFailure::kNotCommDevice:
      throw failed(kMsgNotCommHandle);
    case OpenFailure::kSettingsRefused:
      throw failed(kMsgWrongParams);
  }

  m.device = std::move(device);
  m.dtr = true;
  m.rts = false;
  (void)m.device->SetModemOutputs(m.dtr, m.rts);
  // Read before the threads start, so that the reader is not disturbed.
  const ModemInputs inputs = m.device->ReadModemInputs();

  auto session = std::make_shared<Impl::Session>();
  session->device = m.device.get();
  session->event_char = static_cast<std::uint8_t>(EventChar);
  session->arrival_clock = m.arrival_clock;
  {  // start bit, data bits, parity, stop bits
    const std::int64_t bits = 2 + 4 + static_cast<int>(ByteSize) + (Parity == TParity::pNone ? 0 : 1) +
                              (StopBits == TStopBits::sb1_0 ? 0 : 1);
    session->own_break_after_us =
        bits * 1000000 / std::max<std::int64_t>(BaudRate, 1) + kOwnBreakDeliveryUs;
  }
  if (m.trace != nullptr) {
    session->clock = &m.trace->Clock();
    m.trace->PortOpened(CommPort, BaudRate, session->clock->Now());
  }
  session->modem_bits.store(Pack(inputs));
  m.session = session;

  try {
    m.device->ReaderStarting();
    m.reader = std::thread([&m, session] { m.ReaderLoop(session); });
  } catch (const std::system_error& e) {
    m.Abandon();
    throw ECommsError(kMsgNoReadThread, e.code().value(),
                      OpenFailureDetail(m.device_description, e.code().value()));
  }
  try {
    m.writer = std::thread([&m, session] { m.WriterLoop(session); });
  } catch (const std::system_error& e) {
    m.Abandon();
    throw ECommsError(kMsgNoWriteThread, e.code().value(),
                      OpenFailureDetail(m.device_description, e.code().value()));
  }
  m.enabled = true;
  m.last_write.reset();
  m.lost_echo_checked = false;

  LineReport at_open;
  if (inputs.cts) at_open.changed |= line_event::kCts;
  if (inputs.dsr) at_open.changed |= line_event::kDsr;
  if (inputs.ring) at_open.changed |= line_event::kRing;
  if (inputs.rlsd) at_open.changed |= line_event::kRlsd;
  if (at_open.changed != 0) {
    at_open.inputs = inputs;
    m.PostReport(at_open);
  }
  return true;
}

void TComm32::StopComm() {
  Impl& m = *impl_;
  if (!m.enabled) return;
  const trace::TraceClock* clock = m.session ? m.session->clock : nullptr;
  m.Abandon();  // unsent writes go with the session
  m.enabled = false;
  if (m.trace != nullptr && clock != nullptr) m.trace->PortClosed(clock->Now());
}

bool TComm32::Enabled() const { return impl_->enabled; }

const std::string& TComm32::DeviceDescription() const { return impl_->device_description; }

int TComm32::HangupError() const { return impl_->hangup_error; }

std::string OpenFailureDetail(const std::string& device, int os_error, const std::string& hint) {
  // A hint that starts with the device's own name (the programs that hold
  // it) says what is wrong by itself; the system's "busy" adds nothing.
  if (!device.empty() && hint.rfind(device, 0) == 0) return hint;
  std::string detail = device;
  if (os_error != 0) detail += ": " + DeviceErrorText(os_error);
  if (!hint.empty()) detail += "; " + hint;
  return detail;
}

bool TComm32::WriteCommData(const void* data, std::uint16_t count) {
  Impl& m = *impl_;
  if (!m.enabled) return false;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::vector<std::uint8_t> copy;
  if (count > 0) copy.assign(bytes, bytes + count);
  std::size_t waiting = 0;
  {
    std::lock_guard lock(m.session->mutex);
    // After a hang-up the writer has ended: nothing more is queued for it.
    if (m.session->gone) return false;
    waiting = m.session->queued_bytes;
    // Writes queued faster than the line drains would pile up without end
    // and keep leaving long after the operator stopped: refuse past the bound.
    if (waiting > 0 && waiting + copy.size() > WriteBacklogLimit) {
      waiting = kRefused;
    } else {
      // A write of no bytes never reaches the device.
      if (!copy.empty()) m.device->WriteQueued();
      m.session->queued_bytes += copy.size();
      m.session->fifo.push_back(std::move(copy));
    }
  }
  if (waiting == kRefused) {
    if (m.trace != nullptr) {
      m.trace->Note("write of " + std::to_string(count) + " bytes refused: more than " +
                    std::to_string(WriteBacklogLimit) + " bytes would wait for the line");
    }
    return false;
  }
  m.session->wake_writer.notify_one();
  m.NoteWrite(bytes, count);
  return true;
}

bool TComm32::WriteCommDataDirect(const void* data, std::uint16_t count) {
  Impl& m = *impl_;
  if (!m.enabled) return false;
  const std::shared_ptr<Impl::Session> session = m.session;
  {
    std::lock_guard lock(session->mutex);
    if (session->gone) return false;
    // Only the window thread queues, so "idle and empty" holds until it
    // queues again; with anything ahead, first in, first out.
    if (session->fifo.empty() && !session->writer_busy) session->direct_busy = true;
  }
  if (!session->direct_busy) return WriteCommData(data, count);
  // Straight from the caller's bytes: no copy between the deadline and the
  // write.
  (void)m.PutOnLine(session, static_cast<const std::uint8_t*>(data), count, /*direct=*/true);
  {
    std::lock_guard lock(session->mutex);
    session->direct_busy = false;
  }
  session->wake_writer.notify_one();
  m.NoteWrite(static_cast<const std::uint8_t*>(data), count);
  return true;
}

std::optional<core::Duration> TComm32::LastChunkAge() const {
  const Impl& m = *impl_;
  if (!m.last_chunk) return std::nullopt;
  return std::max(core::Duration::zero(), m.arrival_clock->Now() - *m.last_chunk);
}

std::optional<core::Time> TComm32::LastChunkArrival() const { return impl_->last_chunk; }

std::optional<core::Time> TComm32::LastLineActivityTime() const { return impl_->last_activity; }

void TComm32::SetClock(const core::MonotonicClock* clock) {
  impl_->arrival_clock = clock != nullptr ? clock : &core::SteadyClock();
}

void TComm32::PurgeUnsentWrites() {
  Impl& m = *impl_;
  if (!m.enabled) return;
  std::lock_guard lock(m.session->mutex);
  // Writes of no bytes were never announced to the device.
  const auto dropped = static_cast<std::size_t>(std::count_if(
      m.session->fifo.begin(), m.session->fifo.end(), [](const std::vector<std::uint8_t>& w) { return !w.empty(); }));
  if (dropped > 0) m.device->WritesDropped(dropped);
  m.session->fifo.clear();
  m.session->queued_bytes = 0;
}

bool TComm32::EscapeCommFunction(std::uint32_t code) {
  Impl& m = *impl_;
  if (!m.enabled) return false;
  switch (code) {
    case SETBREAK:
    case CLRBREAK: {
      const bool on = code == SETBREAK;
      if (on) m.session->break_held.store(true);
      const bool done = m.device->SetBreak(on);
      if (!on) {
        // On the arrival clock, as the reader's time of each read: on a
        // simulated clock the echo is then told apart on the simulated time.
        m.session->break_released_us.store(Impl::UsOf(m.session->arrival_clock->Now()));
        m.session->break_held.store(false);
      }
      if (m.trace != nullptr && m.session->clock != nullptr) m.trace->BreakChanged(on, m.session->clock->Now());
      return done;
    }
    case SETDTR:
    case CLRDTR:
    case SETRTS:
    case CLRRTS: {
      if (code == SETDTR || code == CLRDTR) m.dtr = (code == SETDTR);
      if (code == SETRTS || code == CLRRTS) m.rts = (code == SETRTS);
      return m.device->SetModemOutputs(m.dtr, m.rts);
    }
    default:
      return false;
  }
}

void TComm32::SetTrace(trace::LineTraceRecorder* trace) { impl_->trace = trace; }

}  // namespace serial
