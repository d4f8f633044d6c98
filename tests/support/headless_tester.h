#pragma once
// The tester without its window: a real session::Session on a dumb cable over
// a device provider, with this test owner in the window's place. Its fields
// are the controls as the session reads them, and what the session showed
// (log lines, key bytes, the clicked button, the patterns' phases) is kept
// for the test to look at. Received chunks reach RxRaw and RxHex whenever
// the owner's thread runs the queue (its RunUntil, or ProcessMessages inside
// a wait), as in the window.
//
// The owner's thread plays the window thread. `process_messages` is its
// message pump (e.g. a PlainWindowQueue's or VirtualTimeQueue's
// RunPending); `platform` gives the sleeps and the clock; `wakers` the cycle
// timer's and the analysis delay's (e.g. a VirtualTimeQueue's; empty: ones
// that never fire).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/deadline_waker.h"
#include "core/platform_services.h"
#include "core/receive_buffers.h"
#include "core/window_queue.h"
#include "serial/comm32.h"
#include "session/dumb_cable_link.h"
#include "session/session.h"

namespace kline_test {

class HeadlessTester : public session::SessionOwner, public session::SessionEvents {
 public:
  HeadlessTester(serial::DeviceProvider& devices, core::WindowThreadQueue& queue,
                 std::function<void()> process_messages, core::PlatformServices& platform,
                 core::DeadlineWakerFactory wakers = {});
  // The same on a link of the test's choice (an adapter's); comm() is then
  // not there.
  HeadlessTester(std::unique_ptr<session::Link> link, std::function<void()> process_messages,
                 core::PlatformServices& platform, core::DeadlineWakerFactory wakers = {});
  ~HeadlessTester() override;
  HeadlessTester(const HeadlessTester&) = delete;
  HeadlessTester& operator=(const HeadlessTester&) = delete;

  // The controls as the session reads them.
  std::int32_t low_ms = 23, high_ms = 23, bit_ms = 200;
  std::string start_request = "81 11 F1 81 04";
  std::string address = "33";
  int port_number = 2;
  std::vector<std::string> rows;  // the request list
  int selected = -1;
  std::int32_t interval_ms = 60;
  bool checksum = true;

  // What the session showed: log lines (capture's too), key bytes, button,
  // reply rows, line errors, hang-ups.
  std::vector<std::string> log;
  std::string kw1 = "--", kw2 = "--";
  bool button_enabled = true;
  std::vector<init::PatternTiming> timings;
  std::vector<std::string> replies;  // by row, as the window's reply list
  std::vector<std::uint32_t> line_errors;
  std::vector<int> hangups;
  // The link's notices, "error: " before an error's.
  std::vector<std::string> notices;
  // Sees every chunk as capture takes it.
  std::function<void(const std::uint8_t* bytes, std::size_t count)> on_chunk;

  session::Session& session() { return session_; }
  serial::TComm32& comm() { return cable_->Comm(); }
  core::ReceiveBuffers& rx() { return session_.Buffers(); }
  // Opens the port as the window does.
  void EnsurePortOpen() { session_.EnsurePortOpen(); }

  // session::SessionOwner
  [[nodiscard]] int PortNumber() const override { return port_number; }
  [[nodiscard]] std::int32_t FastInitLowTime() const override { return low_ms; }
  [[nodiscard]] std::int32_t FastInitHighTime() const override { return high_ms; }
  [[nodiscard]] std::int32_t FiveBaudBitTime() const override { return bit_ms; }
  [[nodiscard]] std::string StartRequestText() const override { return start_request; }
  [[nodiscard]] std::string InitAddressText() const override { return address; }
  [[nodiscard]] int SelectedRequestIndex() const override { return selected; }
  [[nodiscard]] std::string RequestRowText(int index) const override;
  [[nodiscard]] int RequestRowCount() const override { return static_cast<int>(rows.size()); }
  void SelectRequestRow(int index) override { selected = index; }
  [[nodiscard]] std::int32_t CyclicInterval() const override { return interval_ms; }
  [[nodiscard]] bool CyclicChecksum() const override { return checksum; }
  void ProcessMessages() override { process_messages_(); }

  // session::SessionEvents
  void ChunkReceived(const session::ReceivedData& data, std::span<const std::string> log_lines) override;
  void ReplyForRequest(int row, const std::string& text) override;
  void LineError(std::uint32_t error_flags) override { line_errors.push_back(error_flags); }
  void HungUp(int os_error) override { hangups.push_back(os_error); }
  void LinkNotice(const std::string& text, bool error) override { notices.push_back((error ? "error: " : "") + text); }
  void WakeupLogLine(const std::string& line) override { AppendLogLine(line); }
  void KeyBytes(const std::string& k1, const std::string& k2) override {
    kw1 = k1;
    kw2 = k2;
  }
  void WakeupButtonEnabled(bool enabled) override { button_enabled = enabled; }
  void PatternTimed(const init::PatternTiming& timing) override { timings.push_back(timing); }

 private:
  void AppendLogLine(const std::string& line);
  std::unique_ptr<session::Link> MakeCable(serial::DeviceProvider& devices, core::WindowThreadQueue& queue,
                                           core::PlatformServices& platform);

  std::function<void()> process_messages_;
  session::DumbCableLink* cable_ = nullptr;
  session::Session session_;
};

// Wakers that never fire: a session whose cycle timer and analysis delay
// the test does not run.
[[nodiscard]] core::DeadlineWakerFactory SilentWakers();

}  // namespace kline_test
