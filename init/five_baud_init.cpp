#include "init/five_baud_init.h"

#include <string>
#include <string_view>

#include "core/hex_codec.h"
#include "core/link_settings.h"
#include "init/line_pattern.h"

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

void Handshake(std::uint8_t address, WakeupHost& host, core::PlatformServices& platform) {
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

  if (found) {
    // No message was handled since the test: the key bytes are still the
    // last two bytes of RxRaw.
    const std::uint8_t kw1 = buffers.RxRaw[buffers.RxRaw.size() - 2];
    const std::uint8_t kw2 = buffers.RxRaw[buffers.RxRaw.size() - 1];
    host.AppendLogLine(std::to_string(counter) + kLogSyncSeen);
    host.ShowKeyBytes(core::HexByte(kw1), core::HexByte(kw2));

    core::SendHexCommand(core::HexByte(kw2 ^ kInvertMask), false, host, buffers);
    found = false;
    buffers.RxRaw.clear();
    counter = 0;
    Wait(inverted_address_test, found, counter, host, platform);
    if (found) {
      host.AppendLogLine(std::to_string(counter) + kLogReverseInit);
      core::SendHexCommand(core::HexByte(inverted_address), false, host, buffers);
    }
  }

  // Another chance for the inverted address, among whatever RxRaw gathered
  // since it was last emptied; the flag is deliberately kept.
  counter = 0;
  Wait(inverted_address_test, found, counter, host, platform);
  if (found) host.AppendLogLine(std::to_string(counter) + kLogInitOk);

  host.AppendLogLine("(" + buffers.RxHex.str() + ")");
  if (found) {
    host.AppendLogLine(kLogOpenSession);
    core::SendHexCommand(kFiveBaudSessionRequest, true, host, buffers);
  }
}

}  // namespace

void ClockOutAddress(std::uint8_t address, WakeupHost& host, core::PlatformServices& platform) {
  LinePattern line(host, platform);
  line.BeginResolution();
  platform.Sleep(20);
  line.LineState(core::SETBREAK);
  platform.Sleep(CheckedDuration(host.FiveBaudBitTime()));
  for (int bit = 0; bit < 8; ++bit) {
    line.LineState(core::LineStateForBit((address >> bit) & 1u));
    platform.Sleep(CheckedDuration(host.FiveBaudBitTime()));
  }
  line.LineState(core::CLRBREAK);
  line.EndResolution();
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

void FiveBaudInit(WakeupHost& host, core::PlatformServices& platform) {
  if (!host.IsOpen()) host.EnsurePortOpen();
  core::ReceiveBuffers& buffers = host.Buffers();
  buffers.RxHex.clear();

  core::ByteString address_bytes;
  core::ParseHexText(host.InitAddressText(), address_bytes);
  buffers.RxRaw = address_bytes;
  if (buffers.RxRaw.size() != 1) return;
  const std::uint8_t address = buffers.RxRaw[0];
  buffers.RxRaw.clear();

  const ButtonDisabled disabled(host);
  const std::uint16_t counter = 0;
  host.AppendLogLine(std::to_string(counter) + kLogAddrInit);
  ClockOutAddress(address, host, platform);
  Handshake(address, host, platform);
}

}  // namespace init
