#include "session/dumb_cable_link.h"

#include <type_traits>

#include "core/hex_codec.h"
#include "init/fast_init.h"
#include "init/five_baud_init.h"
#include "init/wakeup_host.h"
#include "serial/link_control.h"

namespace session {

// The wake-up sequences' view: the settings of the request, read when the
// sequence reads them; the line through this cable; the rest lent by the
// session.
class DumbCableLink::WakeHost final : public init::WakeupHost {
 public:
  WakeHost(DumbCableLink& link, const WakeRequest& request, WakeContext& context)
      : link_(link), request_(request), context_(context) {}

  [[nodiscard]] bool IsOpen() const override { return link_.IsOpen(); }
  void EnsurePortOpen() override { context_.EnsurePortOpen(); }
  void Write(const core::ByteString& bytes) override { context_.SendRequest(bytes, false); }
  void WriteDirect(const core::ByteString& bytes) override { context_.SendRequest(bytes, true); }
  [[nodiscard]] std::optional<core::Duration> LastChunkAge() const override { return link_.comm_.LastChunkAge(); }
  void PatternTimed(const init::PatternTiming& timing) override {
    result.pattern = timing;
    context_.PatternTimed(timing);
  }

  [[nodiscard]] std::int32_t FastInitLowTime() const override { return Fast().low_ms(); }
  [[nodiscard]] std::int32_t FastInitHighTime() const override { return Fast().high_ms(); }
  [[nodiscard]] std::int32_t FiveBaudBitTime() const override { return std::get<FiveBaudWake>(request_).bit_ms(); }
  [[nodiscard]] std::string StartRequestText() const override { return Fast().start_request_text.value_or(""); }
  [[nodiscard]] std::string InitAddressText() const override { return std::get<FiveBaudWake>(request_).address_text; }

  void EscapeCommFunction(std::uint32_t code) override { (void)link_.comm_.EscapeCommFunction(code); }
  [[nodiscard]] core::ReceiveBuffers& Buffers() override { return context_.Buffers(); }
  void AppendLogLine(const std::string& line) override { context_.AppendLogLine(line); }
  void ShowKeyBytes(const std::string& kw1, const std::string& kw2) override {
    // The handshake shows the key bytes as it finds them, the last two of RxRaw.
    const core::ByteString& raw = context_.Buffers().RxRaw;
    if (raw.size() >= 2) result.key_bytes = {{raw[raw.size() - 2], raw[raw.size() - 1]}};
    context_.ShowKeyBytes(kw1, kw2);
  }
  void EnableClickedButton(bool enabled) override { context_.EnableClickedButton(enabled); }
  void ProcessMessages() override { context_.ProcessMessages(); }

  WakeResult result;

 private:
  [[nodiscard]] const FastInitWake& Fast() const { return std::get<FastInitWake>(request_); }

  DumbCableLink& link_;
  const WakeRequest& request_;
  WakeContext& context_;
};

DumbCableLink::DumbCableLink(serial::DeviceProvider& devices, core::WindowThreadQueue& queue,
                             core::PlatformServices& platform)
    : comm_(devices, queue), platform_(platform) {
  comm_.OnReceiveData = [this](const void* buffer, std::uint16_t length) {
    if (listener_ == nullptr) return;
    ReceivedData data;
    data.bytes = static_cast<const std::uint8_t*>(buffer);
    data.count = length;
    data.arrival = comm_.LastChunkArrival().value_or(platform_.Now());
    listener_->Received(data);
  };
  comm_.OnLineActivity = [this](serial::TComm32&) {
    if (listener_ == nullptr) return;
    const std::optional<core::Time> at = comm_.LastLineActivityTime();
    if (at) {
      listener_->LineActivityAt(*at);
    } else {
      listener_->LineActivity();
    }
  };
  comm_.OnError = [this](std::uint32_t flags) {
    if (listener_ != nullptr) listener_->LineError(flags);
  };
  comm_.OnRequestHangup = [this](serial::TComm32&) {
    if (listener_ != nullptr) listener_->HungUp(comm_.HangupError());
  };
  comm_.OnPortShared = [this](const std::string& who) {
    if (listener_ != nullptr) listener_->PortShared(who);
  };
  // Chunks stamped on the wake-ups' own clock, so that the 5-baud answers'
  // W4 and P3 count on it (also on a test's virtual time).
  comm_.SetClock(&platform_);
}

DumbCableLink::~DumbCableLink() { comm_.StopComm(); }

LinkAbilities DumbCableLink::Abilities() const {
  LinkAbilities abilities;
  abilities.shows_edges = true;
  abilities.echoes = true;
  abilities.wakeup = WakeupBy::kTester;
  abilities.whole_frames = false;
  return abilities;
}

void DumbCableLink::Open(int port_number) {
  serial::EnsurePortOpen(
      comm_, [port_number] { return port_number; }, platform_);
}

LinkPort DumbCableLink::Port() const { return LinkPort{comm_.CommPort, comm_.DeviceDescription(), comm_.BaudRate}; }

bool DumbCableLink::Send(const core::ByteString& bytes) {
  return comm_.WriteCommData(bytes.data(), static_cast<std::uint16_t>(bytes.size()));
}

bool DumbCableLink::SendDirect(const core::ByteString& bytes) {
  return comm_.WriteCommDataDirect(bytes.data(), static_cast<std::uint16_t>(bytes.size()));
}

WakeResult DumbCableLink::Wake(const WakeRequest& request, WakeContext& context) {
  WakeHost host(*this, request, context);
  if (const auto* fast = std::get_if<FastInitWake>(&request)) {
    if (fast->start_request_text) {
      init::FastInit(host, context.Platform());
    } else {
      init::FastInitWakeup(host, context.Platform());
    }
  } else {
    host.result.handshake_done = init::FiveBaudInit(host, context.Platform());
  }
  return host.result;
}

}  // namespace session
