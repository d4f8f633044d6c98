#include "init/five_baud_init.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "core/hex_codec.h"
#include "init/line_pattern.h"
#include "serial/link_settings.h"

namespace init {
namespace {

constexpr char kSyncByte = 0x55;
constexpr std::uint8_t kInvertMask = 0xFF;

// Keeps the clicked button disabled for as long as the sequence runs,
// including when it ends on an error.
class ButtonDisabled {
 public:
  explicit ButtonDisabled(WakeupHost& host) : host_(host) { host_.EnableClickedButton(false); }
  ~ButtonDisabled() { host_.EnableClickedButton(true); }
  ButtonDisabled(const ButtonDisabled&) = delete;
  ButtonDisabled& operator=(const ButtonDisabled&) = delete;

 private:
  WakeupHost& host_;
};

// When the last byte of the chunk last handed to response capture ended on
// the line, as far as the tester can know: the reader raises a chunk once no
// byte has followed for kChunkGap, so that long before the reader had it.
// Now, when the host cannot tell.
core::Time LastChunkEnd(const WakeupHost& host, core::PlatformServices& platform) {
  const core::Time now = platform.Now();
  const std::optional<core::Duration> age = host.LastChunkAge();
  return age ? now - *age - kChunkGap : now;
}

// The host's link for an answer due at a deadline: the bytes are written
// without a hand-over to the writer thread when it is idle (in order behind
// anything it still has).
class DirectLink final : public core::RequestLink {
 public:
  explicit DirectLink(WakeupHost& host) : host_(host) {}
  bool IsOpen() const override { return host_.IsOpen(); }
  void EnsurePortOpen() override { host_.EnsurePortOpen(); }
  void Write(const core::ByteString& bytes) override { host_.WriteDirect(bytes); }

 private:
  WakeupHost& host_;
};

// Waits until `deadline` and sends `text` then, at the pattern priority
// (a loaded machine would otherwise wake the thread milliseconds late) where
// the process may take it at once: a broker's answer could take longer than
// the window the answer is due in.
void SendAt(core::Time deadline, const std::string& text, bool with_checksum, WakeupHost& host,
            core::PlatformServices& platform) {
  const PatternPriority priority(platform, core::PlatformServices::PriorityRequest::kNow);
  platform.SleepUntil(deadline);
  DirectLink link(host);
  core::SendHexCommand(text, with_checksum, link, host.Buffers());
}

// One wait: test, and unless found, handle messages, sleep 1 ms and count,
// until found or the counter reaches the limit.
template <typename Test>
void Wait(Test test, bool& found, std::uint16_t& counter, WakeupHost& host,
          core::PlatformServices& platform) {
  for (;;) {
    test();
    if (found) return;
    host.ProcessMessages();
    platform.Sleep(1);
    if (++counter >= kFiveBaudPollLimit) return;
  }
}

bool Handshake(std::uint8_t address, WakeupHost& host, core::PlatformServices& platform) {
  core::ReceiveBuffers& buffers = host.Buffers();
  const std::uint8_t inverted_address = address ^ kInvertMask;
  bool found = false;
  std::uint16_t counter = 0;
  const auto sync_test = [&] { TestSyncAndKeyBytes(buffers.RxRaw, found); };
  const auto inverted_address_test = [&] {
    TestInvertedAddress(buffers.RxRaw, inverted_address, found);
  };

  buffers.RxHex.clear();
  buffers.RxRaw.clear();
  Wait(sync_test, found, counter, host, platform);

  // When the last byte before the session request ended: the ECU's inverted
  // address, or the tester's own inverted address after it. A strict ECU
  // takes a request that follows that extra byte within its P2 as one
  // garbled message, so P3 min counts from whichever came last.
  std::optional<core::Time> line_last;
  if (found) {
    const core::Time kw2_end = LastChunkEnd(host, platform);
    // No message was handled since the test: the key bytes are still the
    // last two bytes of RxRaw.
    const std::uint8_t kw1 = buffers.RxRaw[buffers.RxRaw.size() - 2];
    const std::uint8_t kw2 = buffers.RxRaw[buffers.RxRaw.size() - 1];
    host.AppendLogLine(std::to_string(counter) + kLogSyncSeen);
    host.ShowKeyBytes(core::HexByte(kw1), core::HexByte(kw2));

    // The inverted KW2 leaves W4 after KW2 (ISO 9141-2: 25-50 ms), not at
    // the next poll. Counted from KW2's chunk as the reader got it; an
    // interface that holds bytes back (a USB adapter's latency timer: 16 ms
    // by default on FTDI, 1-2 ms when lowered) makes the W4 on the line that
    // much longer, and the 30 ms aim leaves 20 ms of room for it.
    SendAt(kw2_end + kW4, core::HexByte(kw2 ^ kInvertMask), false, host, platform);
    found = false;
    buffers.RxRaw.clear();
    counter = 0;
    Wait(inverted_address_test, found, counter, host, platform);
    if (found) {
      const core::Time inverted_address_end = LastChunkEnd(host, platform);
      host.AppendLogLine(std::to_string(counter) + kLogReverseInit);
      core::SendHexCommand(core::HexByte(inverted_address), false, host, buffers);
      line_last = std::max(inverted_address_end, platform.Now() + kByteTime);
    }
  }

  // Another chance for the inverted address, among whatever RxRaw gathered
  // since it was last emptied; the flag is deliberately kept.
  counter = 0;
  Wait(inverted_address_test, found, counter, host, platform);
  if (found) {
    // Ended at its first test: the second wait's chunk is still the last.
    if (counter > 0 || !line_last) line_last = LastChunkEnd(host, platform);
    host.AppendLogLine(std::to_string(counter) + kLogInitOk);
  }

  host.AppendLogLine("(" + buffers.RxHex.str() + ")");
  if (found) {
    host.AppendLogLine(kLogOpenSession);
    // No request sooner than P3 min after the last byte on the line.
    SendAt(*line_last + kP3Min, kFiveBaudSessionRequest, true, host, platform);
  }
  return found;
}

}  // namespace

void ClockOutAddress(std::uint8_t address, WakeupHost& host, core::PlatformServices& platform) {
  static constexpr const char* kBitNames[] = {"start bit", "bit 0", "bit 1", "bit 2", "bit 3",
                                              "bit 4",     "bit 5", "bit 6", "bit 7"};
  std::int32_t bit_ms[9] = {};
  PatternTiming timing;
  {
    const PatternPriority priority(platform);
    LinePattern line(host, platform);
    line.BeginResolution();
    timing.realtime = line.realtime();
    platform.Sleep(20);
    line.LineState(serial::SETBREAK);
    bit_ms[0] = static_cast<std::int32_t>(CheckedDuration(host.FiveBaudBitTime()));
    platform.Sleep(static_cast<std::uint32_t>(bit_ms[0]));
    for (int bit = 0; bit < 8; ++bit) {
      // A 1 bit is CLRBREAK (line high), a 0 bit SETBREAK (line low).
      line.LineState(serial::LineStateForBit((address >> bit) & 1u));
      bit_ms[bit + 1] = static_cast<std::int32_t>(CheckedDuration(host.FiveBaudBitTime()));
      platform.Sleep(static_cast<std::uint32_t>(bit_ms[bit + 1]));
    }
    line.LineState(serial::CLRBREAK);
    line.EndResolution();
    const auto& edges = line.edge_times();
    timing.pattern = "5-baud";
    for (std::size_t k = 0; k < 9; ++k) {
      timing.phases.push_back({kBitNames[k], bit_ms[k], MsBetween(edges[k], edges[k + 1])});
    }
  }
  host.PatternTimed(timing);
}

void TestSyncAndKeyBytes(const core::ByteString& raw, bool& found) {
  if (raw.size() <= 2) return;
  const auto at = raw.view().find(kSyncByte);
  found = at != std::string_view::npos && at + 3 == raw.size();
}

void TestInvertedAddress(const core::ByteString& raw, std::uint8_t inverted, bool& found) {
  if (raw.size() <= 1) return;
  found = raw.view().find(static_cast<char>(inverted)) != std::string_view::npos;
}

bool FiveBaudInit(WakeupHost& host, core::PlatformServices& platform) {
  if (!host.IsOpen()) host.EnsurePortOpen();
  core::ReceiveBuffers& buffers = host.Buffers();
  buffers.RxHex.clear();

  core::ByteString address_bytes;
  core::ParseHexText(host.InitAddressText(), address_bytes);
  buffers.RxRaw = address_bytes;
  if (buffers.RxRaw.size() != 1) return false;
  const std::uint8_t address = buffers.RxRaw[0];
  buffers.RxRaw.clear();

  const ButtonDisabled disabled(host);
  const std::uint16_t counter = 0;
  host.AppendLogLine(std::to_string(counter) + kLogAddrInit);
  ClockOutAddress(address, host, platform);
  return Handshake(address, host, platform);
}

}  // namespace init
