#include "elm/elm327_link.h"

#include <variant>

#include "core/hex_codec.h"
#include "init/five_baud_init.h"
#include "serial/link_control.h"

namespace elm {
namespace {

std::string Hex(std::span<const std::uint8_t> bytes) { return HexBytes(bytes); }

std::vector<std::uint8_t> BytesOf(const core::ByteString& b) { return {b.data(), b.data() + b.size()}; }

}  // namespace

// The client's port: the link's serial component and its waker.
class Elm327Link::Transport final : public ChipTransport {
 public:
  explicit Transport(Elm327Link& link) : link_(link) {}

  core::Result<void> Reopen(std::uint32_t baud) override {
    serial::TComm32& comm = link_.comm_;
    if (comm.Enabled() && comm.BaudRate == baud) return core::Ok();
    comm.StopComm();
    comm.BaudRate = baud;
    comm.ByteSize = serial::TBytesize::sz_8;
    comm.Parity = serial::TParity::pNone;
    comm.StopBits = serial::TStopBits::sb1_0;
    comm.FlowControl = serial::TFlowControl::fcNone;
    try {
      if (comm.StartComm()) return core::Ok();
      return core::Error{"it did not open"};
    } catch (const serial::ECommsError& e) {
      return core::Error{std::string(e.what()) + (e.detail().empty() ? "" : " (" + e.detail() + ")"), e.os_error()};
    }
  }
  bool Send(std::string_view text) override {
    return link_.comm_.WriteCommData(text.data(),
                                     static_cast<std::uint16_t>(std::min<std::size_t>(text.size(), 0xFFFF)));
  }
  void WakeAt(Time deadline) override {
    if (deadline == Time::max()) {
      link_.waker_->Cancel();
    } else {
      link_.waker_->WakeAt(deadline);
    }
  }
  [[nodiscard]] Time Now() const override { return link_.Now(); }

 private:
  Elm327Link& link_;
};

Elm327Link::Elm327Link(serial::DeviceProvider& devices, core::WindowThreadQueue& queue,
                       core::PlatformServices& platform, const core::DeadlineWakerFactory& wakers,
                       ClientSettings settings)
    : comm_(devices, queue),
      platform_(platform),
      waker_(wakers()),
      transport_(std::make_unique<Transport>(*this)),
      client_(*transport_, Events(), std::move(settings)) {
  waker_->OnWake = [this] { client_.OnDeadline(); };
  comm_.OnReceiveData = [this](const void* data, std::uint16_t count) {
    client_.OnReceived(static_cast<const std::uint8_t*>(data), count);
  };
  comm_.OnRequestHangup = [this](serial::TComm32&) {
    client_.Cancel();
    if (listener_ != nullptr) listener_->HungUp(comm_.HangupError());
  };
  comm_.OnError = [this](std::uint32_t flags) {
    if (listener_ != nullptr) listener_->LineError(flags);
  };
  comm_.OnPortShared = [this](const std::string& who) {
    if (listener_ != nullptr) listener_->PortShared(who);
  };
  comm_.OnLineActivity = [this](serial::TComm32&) {
    if (listener_ != nullptr) listener_->LineActivity();
  };
  comm_.SetClock(&platform_);
}

ClientEvents Elm327Link::Events() {
  ClientEvents events;
  events.ready = [this](const ChipInfo& info) {
    start_failed_ = false;
    rate_ = info.baud;
    std::string text = "adapter: " + info.Name() + " at " + std::to_string(info.baud) + " baud";
    std::string refused;
    for (const std::string& command : info.refused) {
      if (command != "STI" && command != "STDI") refused += " " + command;
    }
    if (!refused.empty()) text += "; refuses" + refused + " (worked around)";
    if (!info.Doubt().empty()) text += "; " + info.Doubt();
    Tell(text, false);
  };
  events.failed = [this](const std::string& why) {
    start_failed_ = true;
    Tell("adapter: " + why, true);
  };
  events.woken = [this](const WakeResult& r) { woken_ = r; };
  events.replied = [this](const RequestResult& r) { Deliver(r); };
  events.late = [this](const std::string& command, const ChipAnswer& answer) {
    std::string text;
    for (const std::string& line : answer.lines) text += (text.empty() ? "" : " | ") + line;
    if (text.empty()) text = std::to_string(answer.garbled) + " bytes that are no text";
    Tell("adapter: the answer to " + command + " came after it was given up on, and is dropped: " + text, false);
  };
  return events;
}

Elm327Link::~Elm327Link() {
  client_.Cancel();
  comm_.StopComm();
}

Time Elm327Link::Now() const { return platform_.Now(); }

session::LinkAbilities Elm327Link::Abilities() const {
  session::LinkAbilities a;
  a.shows_edges = false;
  a.echoes = false;
  a.wakeup = session::WakeupBy::kAdapter;
  a.whole_frames = true;
  return a;
}

void Elm327Link::Tell(const std::string& text, bool error) {
  if (listener_ != nullptr) listener_->Notice(text, error);
}

void Elm327Link::Open(int port_number) {
  if (open_) return;
  comm_.StopComm();
  comm_.CommPort = serial::CommPortName(port_number);
  comm_.BaudRate = rate_;
  comm_.ByteSize = serial::TBytesize::sz_8;
  comm_.Parity = serial::TParity::pNone;
  comm_.StopBits = serial::TStopBits::sb1_0;
  comm_.FlowControl = serial::TFlowControl::fcNone;
  (void)comm_.StartComm();  // serial::ECommsError passes out: the link stays closed
  open_ = true;
  start_failed_ = false;
  if (trace_ != nullptr) {
    trace_->PortOpened(comm_.DeviceDescription(), comm_.BaudRate, trace_->Clock().Now());
    trace_->Note(
        "adapter link: the chip makes the wake-ups and the K-line's timing itself; its frames stand here at the "
        "time it handed them over, with no edges and no echo");
  }
  client_.Start();
}

void Elm327Link::Close() {
  if (!open_) return;
  open_ = false;
  client_.Cancel();
  comm_.StopComm();
  if (trace_ != nullptr) trace_->PortClosed(trace_->Clock().Now());
}

session::LinkPort Elm327Link::Port() const {
  session::LinkPort p;
  p.name = comm_.CommPort;
  p.device = comm_.DeviceDescription();
  if (const ChipInfo* chip = Chip()) p.device = chip->Name() + " on " + p.device;
  if (p.device.empty()) p.device = p.name;
  p.rate = comm_.BaudRate;
  return p;
}

bool Elm327Link::Send(const core::ByteString& bytes) {
  if (!open_ || bytes.empty()) return false;
  if (client_.RequestsWaiting() >= kMaxWaitingRequests) return false;
  if (start_failed_) {
    start_failed_ = false;
    client_.Start();  // the adapter may have been plugged in meanwhile
  }
  if (trace_ != nullptr) trace_->Note("to the adapter: " + Hex(std::span(bytes.data(), bytes.size())));
  client_.Request(BytesOf(bytes));
  return true;
}

void Elm327Link::Deliver(const RequestResult& r) {
  for (const std::string& note : r.reply.notes) Tell("adapter: " + note, false);
  if (!r.note.empty()) Tell("adapter: " + r.note, false);
  for (const ReplyLine& line : r.reply.lines) {
    const core::Time arrival = platform_.Now();
    if (trace_ != nullptr) trace_->Received(line.bytes.data(), line.bytes.size(), arrival);
    if (listener_ != nullptr) {
      session::ReceivedData data;
      data.bytes = line.bytes.data();
      data.count = line.bytes.size();
      data.arrival = arrival;
      data.whole = true;
      listener_->Received(data);
    }
    if (!line.problem.empty()) Tell("adapter: " + Hex(line.bytes) + ": " + line.problem, true);
  }
  for (const std::string& odd : r.reply.unexpected) Tell("adapter said: " + odd, false);
  if (r.error) Tell("adapter: " + DescribeError(*r.error), true);
}

session::WakeResult Elm327Link::Wake(const session::WakeRequest& request, session::WakeContext& context) {
  session::WakeResult result;
  result.by = session::WakeupBy::kAdapter;
  context.EnsurePortOpen();
  WakeRequest w;
  std::string what;
  const bool five_baud = std::holds_alternative<session::FiveBaudWake>(request);
  if (const auto* fast = std::get_if<session::FastInitWake>(&request)) {
    w.kind = WakeRequest::Kind::kFastInit;
    if (fast->start_request_text) {
      if (const auto bytes = core::ConvertHexText(*fast->start_request_text)) w.start_request = BytesOf(*bytes);
      w.first_request = w.start_request;
    }
    const std::int32_t low = fast->low_ms ? fast->low_ms() : 0;
    const std::int32_t high = fast->high_ms ? fast->high_ms() : 0;
    what = "fast init by the adapter, on its own times (the window's low " + std::to_string(low) + " ms and high " +
           std::to_string(high) + " ms are not used)";
  } else {
    const auto& slow = std::get<session::FiveBaudWake>(request);
    const auto address = core::ConvertHexText(slow.address_text);
    if (!address || address->size() != 1) return result;  // as on the cable: nothing happens
    w.kind = WakeRequest::Kind::kFiveBaud;
    w.address = (*address)[0];
    core::ByteString session_request = *core::ConvertHexText(init::kFiveBaudSessionRequest);
    (void)session_request.Append(core::AdditiveChecksum(session_request));
    w.first_request = BytesOf(session_request);
    const std::int32_t bit = slow.bit_ms ? slow.bit_ms() : 0;
    what = "5-baud init of address " + core::HexByte(w.address) + " by the adapter at its own 5 baud (the window's " +
           std::to_string(bit) + " ms bit time is not used)";
    context.EnableClickedButton(false);
  }
  context.AppendLogLine(what);
  if (w.kind == WakeRequest::Kind::kFastInit && w.start_request.empty() && client_.Info().Refused("ATFI")) {
    Tell("adapter: the chip has no ATFI: its fast init comes only with a request", true);
    return result;
  }
  woken_.reset();
  client_.Wake(w);
  while (!woken_ && open_ && !client_.Idle()) {
    context.ProcessMessages();
    if (woken_) break;
    if (Now() >= client_.Deadline()) {
      client_.OnDeadline();
      continue;
    }
    context.Platform().Sleep(1);
  }
  if (five_baud) context.EnableClickedButton(true);
  if (!woken_) {
    context.AppendLogLine("the adapter's wake-up did not end: the port closed");
    return result;
  }
  const WakeResult r = *woken_;
  woken_.reset();
  std::string done = r.ok ? "adapter woke the ECU with " + r.how : "adapter's wake-up failed: " + r.error_text;
  if (r.key_bytes) {
    result.key_bytes = {{r.key_bytes->first, r.key_bytes->second}};
    context.ShowKeyBytes(core::HexByte(r.key_bytes->first), core::HexByte(r.key_bytes->second));
    done += ", key bytes " + core::HexByte(r.key_bytes->first) + " " + core::HexByte(r.key_bytes->second);
  } else if (r.ok) {
    // A chip without ATKW: the protocol that woke says what the key bytes would.
    result.iso14230 = r.protocol != 3;
    done += ", key bytes not shown by the chip";
  }
  context.AppendLogLine(done);
  for (const std::string& note : r.notes) context.AppendLogLine(note);
  if (!r.ok) Tell("adapter: " + r.error_text, true);
  if (r.first_reply) Deliver(*r.first_reply);
  return result;
}

}  // namespace elm
