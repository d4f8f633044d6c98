#pragma once
// A window-and-link stand-in for the wake-up sequences. Line-state
// operations, writes, port opens, message pumps and the button go into the
// RecordingPlatform's log next to the sleeps and the resolution requests, so
// one log shows the whole sequence in order. Received bytes are fed through
// the real response capture at chosen pumps.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/byte_string.h"
#include "core/hex_codec.h"
#include "core/platform_services.h"
#include "core/receive_buffers.h"
#include "core/response_capture.h"
#include "init/wakeup_host.h"
#include "serial/comm32.h"
#include "serial/link_settings.h"
#include "tests/support/hex_text.h"
#include "tests/support/recording_platform.h"

namespace init::testing {

using kline_test::HexText;

class FakeWakeupHost : public WakeupHost, public core::CaptureWindow {
 public:
  explicit FakeWakeupHost(kline_test::RecordingPlatform& platform) : platform_(platform) {}

  // Settings as the controls hold them; read on every call.
  std::int32_t low_time = 23;
  std::int32_t high_time = 23;
  // Successive reads of the bit time; the last value repeats.
  std::vector<std::int32_t> bit_times{200};
  std::string start_request = "81 11 F1 81 04";
  std::string init_address = "33";

  bool open = true;
  bool fail_open = false;  // EnsurePortOpen throws "Error opening com port"

  core::ReceiveBuffers buffers;
  std::vector<std::string> memo;
  std::vector<std::string> writes;
  std::string kw1 = "--";
  std::string kw2 = "--";
  bool button_enabled = true;
  mutable int bit_time_reads = 0;

  // Chunks (hex text) that arrive during the pump with this index, counted
  // from 0 over the whole run.
  std::map<int, std::string> feeds;
  // Runs inside each pump, after its feed, with the pump's index.
  std::function<void(int pump)> on_pump;
  int pumps = 0;

  // Chunk arrivals on the platform's virtual clock, when stamped: a chunk
  // "arrives" `arrival_lag_ns` before the pump that delivers it.
  bool stamps_arrivals = false;
  std::int64_t arrival_lag_ns = 0;
  std::vector<std::int64_t> arrivals_ns;
  // The virtual time of every write, and every pattern's measured phases.
  std::vector<std::int64_t> write_ns;
  std::vector<int> write_priority;  // the pattern priority's depth at each write
  std::vector<PatternTiming> timings;

  // WakeupHost and core::RequestLink
  bool IsOpen() const override { return open; }
  void EnsurePortOpen() override {
    platform_.Note("EnsurePortOpen");
    if (open) return;
    if (fail_open) throw serial::ECommsError(serial::kMsgCannotOpen, 2);
    open = true;
  }
  void Write(const core::ByteString& bytes) override {
    const std::string text = HexText(bytes);
    platform_.Note(text.empty() ? "Write" : "Write " + text);
    writes.push_back(text);
    write_ns.push_back(platform_.now_ns);
    write_priority.push_back(platform_.priority_depth);
  }
  std::optional<core::Duration> LastChunkAge() const override {
    if (!stamps_arrivals || arrivals_ns.empty()) return std::nullopt;
    return std::chrono::nanoseconds(platform_.now_ns - arrivals_ns.back());
  }
  void PatternTimed(const PatternTiming& timing) override { timings.push_back(timing); }
  std::int32_t FastInitLowTime() const override { return low_time; }
  std::int32_t FastInitHighTime() const override { return high_time; }
  std::int32_t FiveBaudBitTime() const override {
    const auto i = static_cast<std::size_t>(bit_time_reads++);
    return bit_times[std::min(i, bit_times.size() - 1)];
  }
  std::string StartRequestText() const override { return start_request; }
  std::string InitAddressText() const override { return init_address; }
  void EscapeCommFunction(std::uint32_t code) override {
    if (code == serial::SETBREAK) platform_.Note("SETBREAK");
    else if (code == serial::CLRBREAK) platform_.Note("CLRBREAK");
    else platform_.Note("EscapeCommFunction " + std::to_string(code));
  }
  core::ReceiveBuffers& Buffers() override { return buffers; }
  void AppendLogLine(const std::string& line) override { memo.push_back(line); }
  void ShowKeyBytes(const std::string& first, const std::string& second) override {
    kw1 = first;
    kw2 = second;
  }
  void EnableClickedButton(bool enabled) override {
    platform_.Note(enabled ? "button enabled" : "button disabled");
    button_enabled = enabled;
  }
  void ProcessMessages() override {
    platform_.Note("ProcessMessages");
    const int pump = pumps++;
    if (auto feed = feeds.find(pump); feed != feeds.end()) Receive(feed->second);
    if (on_pump) on_pump(pump);
  }

  // core::CaptureWindow: no request row selected, no cycle timer.
  void RestartCycleTimerIfRunning() override {}
  int SelectedRequestIndex() const override { return -1; }
  std::string RequestRowText(int) const override { return {}; }
  int ReplyRowCount() const override { return 0; }
  void PutReplyRow(int, const std::string&) override {}

  // One chunk through response capture, as the pump would deliver it.
  void Receive(const std::string& hex) {
    core::ByteString bytes;
    core::ParseHexText(hex, bytes);
    arrivals_ns.push_back(platform_.now_ns - arrival_lag_ns);
    core::CaptureChunk(bytes.data(), bytes.size(), buffers, *this);
  }

 private:
  kline_test::RecordingPlatform& platform_;
};

// "a, b, c" from log lines [first, last).
inline std::string Joined(const std::vector<std::string>& lines, std::size_t first = 0,
                          std::size_t last = static_cast<std::size_t>(-1)) {
  std::string text;
  for (std::size_t i = first; i < std::min(last, lines.size()); ++i)
    text += (i > first ? ", " : "") + lines[i];
  return text;
}

}  // namespace init::testing
