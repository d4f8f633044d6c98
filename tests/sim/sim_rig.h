#pragma once
// A tester on the simulated line, on virtual time: the headless tester (a
// session on a dumb cable, TComm32 over SimDeviceProvider, capture into RxRaw
// and RxHex) with a window queue drained by the test thread, which drives the
// virtual clock; the session makes the wake-ups with the real init::
// sequences; and what the events brought.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/hex_codec.h"
#include "init/fast_init.h"
#include "init/five_baud_init.h"
#include "init/wakeup_host.h"
#include "serial/comm32.h"
#include "session/session_events.h"
#include "sim/ecu_profile.h"
#include "sim/sim_device.h"
#include "sim/simulated_line.h"
#include "tests/support/headless_tester.h"
#include "tests/support/hex_text.h"
#include "tests/support/virtual_clock.h"
#include "tests/support/virtual_platform.h"
#include "tests/support/virtual_time_queue.h"

namespace sim_test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes WithChecksum(Bytes b) {
  b.push_back(core::AdditiveChecksum(b.data(), b.size()));
  return b;
}

// A run of bytes inside another, from `from` on; npos when absent.
inline std::size_t Find(const Bytes& hay, const Bytes& needle, std::size_t from = 0) {
  if (needle.empty() || hay.size() < needle.size()) return std::string::npos;
  for (std::size_t i = from; i + needle.size() <= hay.size(); ++i) {
    if (std::equal(needle.begin(), needle.end(), hay.begin() + static_cast<long>(i))) return i;
  }
  return std::string::npos;
}

class Rig {
 public:
  explicit Rig(const std::string& profile_name)
      : Rig(*sim::FindProfile(profile_name)) {}

  explicit Rig(sim::EcuProfile profile)
      : line(std::make_shared<sim::SimulatedLine>(std::move(profile), clock)),
        provider(line),
        tester(
            provider, queue, [this] { queue.RunPending(); }, os, queue.Wakers()),
        comm(tester.comm()) {
    tester.on_chunk = [this](const std::uint8_t* p, std::size_t length) {
      chunks.emplace_back(p, p + length);
      received.insert(received.end(), p, p + length);
    };
    // Line errors and hang-ups are the session's; the component's other
    // events are free.
    tester.session().AddObserver(seen_);
    comm.OnBreak = [this](serial::TComm32&) { events.push_back("break"); };
    comm.OnEventChar = [this](serial::TComm32&) { events.push_back("eventchar"); };
  }
  ~Rig() { tester.session().RemoveObserver(seen_); }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  // Opens with the K-line settings, as the window does.
  void Open() { tester.EnsurePortOpen(); }

  // Waits, in virtual time, until `done()`.
  bool WaitFor(const std::function<bool()>& done, sim::Duration timeout = std::chrono::seconds(10)) {
    return queue.RunUntil(done, timeout);
  }

  // Waits until `bytes` arrived (anywhere from `from` on); returns where.
  std::size_t WaitForBytes(const Bytes& bytes, std::size_t from = 0,
                           sim::Duration timeout = std::chrono::seconds(10)) {
    std::size_t at = std::string::npos;
    WaitFor([&] { return (at = Find(received, bytes, from)) != std::string::npos; }, timeout);
    return at;
  }

  // Runs the queue for a while, for tests that show that nothing comes.
  void Drain(sim::Duration how_long) { queue.RunFor(how_long); }

  void Send(const Bytes& bytes) { (void)comm.WriteCommData(bytes.data(), static_cast<std::uint16_t>(bytes.size())); }

  // The tester's fast init (init::FastInit, as the session makes it): 20 ms
  // idle, low, high, then the start request.
  void FastInit(std::int32_t low_ms, std::int32_t high_ms, const Bytes& request) {
    tester.low_ms = low_ms;
    tester.high_ms = high_ms;
    tester.start_request = kline_test::HexText(request);
    tester.session().FastInit();
  }

  // The tester's 5-baud address byte alone (init::ClockOutAddress): start
  // bit, 8 bits LSB first, stop bit; the test plays the handshake itself.
  void FiveBaudAddress(std::uint8_t address, std::int32_t bit_ms) {
    AddressPattern host(comm, bit_ms);
    init::ClockOutAddress(address, host, os);
  }

  // The tester's line edges as offsets in ms from the first, for failure messages.
  std::string EdgeOffsets() const {
    std::string text;
    sim::Time first{};
    bool any = false;
    for (const auto& e : line->Trace()) {
      if (e.kind == sim::TraceEntry::Kind::kByte) continue;
      if (!any) first = e.time;
      any = true;
      text += std::to_string(sim::ToMs(e.time - first)) + (e.kind == sim::TraceEntry::Kind::kLineLow ? "v " : "^ ");
    }
    return text;
  }

  kline_test::VirtualClock clock;
  kline_test::VirtualPlatform os{clock};  // this thread drives the clock
  std::shared_ptr<sim::SimulatedLine> line;
  sim::SimDeviceProvider provider;
  kline_test::VirtualTimeQueue queue{clock};
  kline_test::HeadlessTester tester;
  serial::TComm32& comm;

  std::vector<Bytes> chunks;
  Bytes received;
  std::vector<std::string> events;
  std::vector<std::uint32_t> error_codes;

 private:
  // What the address pattern needs: the cable's break state and the bit time.
  class AddressPattern final : public init::WakeupHost {
   public:
    AddressPattern(serial::TComm32& comm, std::int32_t bit_ms) : comm_(comm), bit_ms_(bit_ms) {}
    bool IsOpen() const override { return comm_.Enabled(); }
    void EnsurePortOpen() override {}
    void Write(const core::ByteString&) override {}
    std::int32_t FastInitLowTime() const override { return 0; }
    std::int32_t FastInitHighTime() const override { return 0; }
    std::int32_t FiveBaudBitTime() const override { return bit_ms_; }
    std::string StartRequestText() const override { return {}; }
    std::string InitAddressText() const override { return {}; }
    void EscapeCommFunction(std::uint32_t code) override { (void)comm_.EscapeCommFunction(code); }
    core::ReceiveBuffers& Buffers() override { return buffers_; }
    void AppendLogLine(const std::string&) override {}
    void ShowKeyBytes(const std::string&, const std::string&) override {}
    void EnableClickedButton(bool) override {}
    void ProcessMessages() override {}

   private:
    serial::TComm32& comm_;
    std::int32_t bit_ms_;
    core::ReceiveBuffers buffers_;
  };

  // The session's line errors and hang-ups, in the order they came.
  class Seen final : public session::SessionEvents {
   public:
    explicit Seen(Rig& rig) : rig_(rig) {}
    void LineError(std::uint32_t code) override {
      rig_.events.push_back("error");
      rig_.error_codes.push_back(code);
    }
    void HungUp(int) override { rig_.events.push_back("hangup"); }

   private:
    Rig& rig_;
  };
  Seen seen_{*this};
};

}  // namespace sim_test
