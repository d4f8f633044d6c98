#pragma once
// What the two wake-up sequences need of the window and the serial link.
// Every member is called on the window thread. Settings are read through it
// each time they are needed, never cached: the operator may change a control
// while a sequence waits.

#include <cstdint>
#include <optional>
#include <string>

#include "core/byte_string.h"
#include "core/clock.h"
#include "core/receive_buffers.h"
#include "core/request_sender.h"
#include "init/pattern_timing.h"

namespace init {

// IsOpen, EnsurePortOpen (throws serial::ECommsError) and Write come from
// core::RequestLink, so the handshake's requests go out through the same
// core::SendHexCommand as every other request.
class WakeupHost : public core::RequestLink {
 public:
  // Fast initialisation low and high times (SpinEdit1, SpinEdit2), ms.
  [[nodiscard]] virtual std::int32_t FastInitLowTime() const = 0;
  [[nodiscard]] virtual std::int32_t FastInitHighTime() const = 0;
  // 5-baud bit time (SpinEdit4), ms.
  [[nodiscard]] virtual std::int32_t FiveBaudBitTime() const = 0;
  // Start request (InitDiagS) and 5-baud address (AddrINIT), as typed.
  [[nodiscard]] virtual std::string StartRequestText() const = 0;
  [[nodiscard]] virtual std::string InitAddressText() const = 0;

  // Line-state operation on the open port: serial::SETBREAK holds the K-line
  // low, serial::CLRBREAK releases it. Does nothing on a closed port; the
  // result is not looked at.
  virtual void EscapeCommFunction(std::uint32_t code) = 0;

  // RxRaw and RxHex, filled by response capture while messages are handled.
  [[nodiscard]] virtual core::ReceiveBuffers& Buffers() = 0;

  // One line at the end of the log (Memo1).
  virtual void AppendLogLine(const std::string& line) = 0;
  // The key-byte displays (KW1, KW2), two upper-case hex digits each.
  virtual void ShowKeyBytes(const std::string& kw1, const std::string& kw2) = 0;
  // The button that started the sequence.
  virtual void EnableClickedButton(bool enabled) = 0;
  // Handles every waiting window message, then returns. Received chunks
  // reach response capture (and so RxRaw) only here; any other handler may
  // run nested in it as well.
  virtual void ProcessMessages() = 0;

  // Bytes due at a deadline (the fast init's start request, the 5-baud
  // answers after W4 and P3): written on this thread when the serial
  // component's writer is idle, so that the first byte leaves with no
  // hand-over to another thread; otherwise queued behind what is waiting.
  // Hosts without that path queue them like Write.
  virtual void WriteDirect(const core::ByteString& bytes) { Write(bytes); }

  // How long ago the reader received the chunk last handed to response
  // capture; none when the host cannot tell (the handshake then counts from
  // the moment it saw the bytes).
  [[nodiscard]] virtual std::optional<core::Duration> LastChunkAge() const { return std::nullopt; }

  // The phases of a pattern just made, as measured (init/pattern_timing.h).
  virtual void PatternTimed(const PatternTiming& /*timing*/) {}
};

}  // namespace init
