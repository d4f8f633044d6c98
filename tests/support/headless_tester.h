#pragma once
// The tester without its window: the serial component on a device provider,
// the window thread's queue run by the owner's thread, the receive buffers
// filled by the real response capture, and the wake-up host the init::
// sequences drive (init::FastInit, init::FiveBaudInit). Received chunks reach
// RxRaw and RxHex whenever a sequence handles messages, as in the window.
//
// The owner's thread plays the window thread. `process_messages` is its
// message pump (e.g. a PlainWindowQueue's or VirtualTimeQueue's RunPending);
// `platform` gives the open's 10 ms pause.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/platform_services.h"
#include "core/receive_buffers.h"
#include "core/window_queue.h"
#include "init/wakeup_host.h"
#include "serial/comm32.h"
#include "tests/support/null_capture_window.h"

namespace kline_test {

class HeadlessTester : public init::WakeupHost {
 public:
  HeadlessTester(serial::DeviceProvider& devices, core::WindowThreadQueue& queue, std::function<void()> process_messages,
                 core::PlatformServices& platform);
  ~HeadlessTester() override;  // closes the port
  HeadlessTester(const HeadlessTester&) = delete;
  HeadlessTester& operator=(const HeadlessTester&) = delete;

  // The controls as the sequences read them.
  std::int32_t low_ms = 23, high_ms = 23, bit_ms = 200;
  std::string start_request = "81 11 F1 81 04";
  std::string address = "33";
  int port_number = 2;

  // What the sequences showed: log lines (capture's too), key bytes, button.
  std::vector<std::string> log;
  std::string kw1 = "--", kw2 = "--";
  bool button_enabled = true;
  std::vector<init::PatternTiming> timings;
  // Sees every chunk before capture does.
  std::function<void(const std::uint8_t* bytes, std::size_t count)> on_chunk;

  serial::TComm32& comm() { return comm_; }
  core::ReceiveBuffers& rx() { return rx_; }

  // core::RequestLink
  [[nodiscard]] bool IsOpen() const override { return comm_.Enabled(); }
  void EnsurePortOpen() override;
  void Write(const core::ByteString& bytes) override;
  // init::WakeupHost
  [[nodiscard]] std::int32_t FastInitLowTime() const override { return low_ms; }
  [[nodiscard]] std::int32_t FastInitHighTime() const override { return high_ms; }
  [[nodiscard]] std::int32_t FiveBaudBitTime() const override { return bit_ms; }
  [[nodiscard]] std::string StartRequestText() const override { return start_request; }
  [[nodiscard]] std::string InitAddressText() const override { return address; }
  void EscapeCommFunction(std::uint32_t code) override { (void)comm_.EscapeCommFunction(code); }
  core::ReceiveBuffers& Buffers() override { return rx_; }
  void AppendLogLine(const std::string& line) override;
  void ShowKeyBytes(const std::string& k1, const std::string& k2) override {
    kw1 = k1;
    kw2 = k2;
  }
  void EnableClickedButton(bool enabled) override { button_enabled = enabled; }
  void ProcessMessages() override { process_messages_(); }
  // The start request without a hand-over, the chunks' arrival and the
  // patterns' measured phases, as the window has them.
  void WriteDirect(const core::ByteString& bytes) override;
  [[nodiscard]] std::int64_t LastChunkAgeNs() const override { return comm_.LastChunkAgeNs(); }
  void PatternTimed(const init::PatternTiming& timing) override { timings.push_back(timing); }

 private:
  // Capture's log lines go to the same log as the sequences'.
  class Capture final : public NullCaptureWindow {
   public:
    explicit Capture(HeadlessTester& owner) : owner_(owner) {}
    void AppendLogLine(const std::string& line) override { owner_.AppendLogLine(line); }

   private:
    HeadlessTester& owner_;
  };

  std::function<void()> process_messages_;
  core::PlatformServices& platform_;
  core::ReceiveBuffers rx_;
  Capture capture_{*this};
  serial::TComm32 comm_;
};

}  // namespace kline_test
