#pragma once
// The link beneath a session: whatever joins the tester to the K-line. A
// "dumb" cable (session/dumb_cable_link.h) hands the serial port's break
// state and bytes straight to the line, so the tester shapes the wake-up
// itself and sees every byte, echo and edge; an adapter with a command set of
// its own may run the wake-up itself, on its own timing, and hand over whole
// replies instead of a byte stream. The session asks a link what it can do
// (Abilities) and does not care which it is.
//
// Threads: every member runs on the session's thread (the window thread),
// and the listener is called there too, when that thread handles its
// messages. What a link does on threads of its own stays inside it.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "core/byte_string.h"
#include "core/clock.h"
#include "core/platform_services.h"
#include "core/receive_buffers.h"
#include "init/pattern_timing.h"
#include "trace/line_trace.h"

namespace session {

// Who makes a wake-up's pattern, and so whose timing it has.
enum class WakeupBy {
  kTester,   // the tester, with the break state: its phases are measured here
  kAdapter,  // the adapter, told to by a command: nothing of it is seen here
};

struct LinkAbilities {
  // Break edges and the times of received bytes are seen, so the line trace
  // and its wake-up analysis mean something.
  bool shows_edges = false;
  // Every byte the tester sends comes back before the ECU's reply.
  bool echoes = false;
  WakeupBy wakeup = WakeupBy::kTester;
  // Received data comes as whole replies (a frame, a text line), not as a
  // byte stream cut at pauses.
  bool whole_frames = false;
};

// A wake-up time in ms, read when the wake-up uses it: a pattern made by the
// tester reads each just before the sleep it sets, so the operator may change
// it meanwhile; an adapter reads all of them once, when it is told to wake.
using MsReader = std::function<std::int32_t()>;

// Fast initialisation: low and high times, then the start request (as typed,
// it carries its own checksum). Without a start request, the pattern alone
// on a link that is open already.
struct FastInitWake {
  MsReader low_ms;
  MsReader high_ms;
  std::optional<std::string> start_request_text;
};

// 5-baud address initialisation and its key-byte handshake: the address as
// typed (it must be one byte) and the bit time.
struct FiveBaudWake {
  std::string address_text;
  MsReader bit_ms;
};

using WakeRequest = std::variant<FastInitWake, FiveBaudWake>;

struct WakeResult {
  // Which wake-up it was (the session sets it).
  trace::TraceWakeup kind = trace::TraceWakeup::kFastInit;
  WakeupBy by = WakeupBy::kTester;
  // The pattern's phases as the tester measured them; none when the adapter
  // made it, or when the wake-up ended before a pattern (an address that is
  // not one byte).
  std::optional<init::PatternTiming> pattern;
  // 5-baud: KW1 and KW2 as the ECU sent them, once seen.
  std::optional<std::array<std::uint8_t, 2>> key_bytes;
  // 5-baud: the handshake came to its end (the inverted address came back,
  // the session request went out); an adapter's: it says the ECU is woken.
  bool handshake_done = false;
  // An adapter that woke the ECU but cannot show its key bytes (a chip
  // without ATKW) still knows which protocol answered: true for ISO 14230,
  // false for ISO 9141-2. Unset when the key bytes say it, or nothing does.
  std::optional<bool> iso14230;
};

// What the session lends a link for one wake-up.
class WakeContext {
 public:
  virtual ~WakeContext() = default;
  // Opens the link on the port the owner names now, unless it is open;
  // throws serial::ECommsError.
  virtual void EnsurePortOpen() = 0;
  // RxRaw and RxHex, filled while messages are handled.
  [[nodiscard]] virtual core::ReceiveBuffers& Buffers() = 0;
  // A line of the wake-up's own for the log.
  virtual void AppendLogLine(const std::string& line) = 0;
  // KW1 and KW2, two upper-case hex digits each, for the owner to show.
  virtual void ShowKeyBytes(const std::string& kw1, const std::string& kw2) = 0;
  // The control that started the wake-up, disabled while it runs.
  virtual void EnableClickedButton(bool enabled) = 0;
  // Handles every waiting message of the session's thread, then returns;
  // received data reaches the buffers only here.
  virtual void ProcessMessages() = 0;
  // A pattern's phases, as measured, as soon as it is made.
  virtual void PatternTimed(const init::PatternTiming& timing) = 0;
  // Bytes of the wake-up for the line (the start request, the handshake's
  // answers), through Link::Send, or Link::SendDirect when `direct`; each
  // begins an exchange of its own (session/exchange.h).
  virtual void SendRequest(const core::ByteString& bytes, bool direct) = 0;
  // The sleeps, clock and priority to make the pattern with.
  [[nodiscard]] virtual core::PlatformServices& Platform() = 0;
};

// Received data: valid only while the listener runs.
struct ReceivedData {
  const std::uint8_t* bytes = nullptr;
  std::size_t count = 0;  // 1 or more
  // When it arrived, on the session's platform clock (PlatformServices::Now).
  core::Time arrival{};
  // A whole reply (LinkAbilities::whole_frames) rather than a chunk of the
  // byte stream.
  bool whole = false;
};

// What a link tells the session, on the session's thread.
class LinkListener {
 public:
  virtual ~LinkListener() = default;
  virtual void Received(const ReceivedData& data) = 0;
  // The line showed activity other than received data: a transmission
  // done, a break, a line error, a modem input changing, a NUL received.
  virtual void LineActivity() = 0;
  // The same, seen at `at` on the session's platform clock (a link that
  // stamps its line events).
  virtual void LineActivityAt(core::Time /*at*/) { LineActivity(); }
  // `error_flags`: serial::line_error bits (overrun, parity, framing, break).
  virtual void LineError(std::uint32_t error_flags) = 0;
  // The link stopped on an error (cable pulled, adapter gone); `os_error` the
  // system's error. Nothing more reaches the line until it is opened again.
  virtual void HungUp(int os_error) = 0;
  // Another program has the port open as well and takes received bytes
  // away; `who` names it.
  virtual void PortShared(const std::string& who) = 0;
  // What a link has to say of its own, beyond data and line events: an
  // adapter's answers that are no reply ("NO DATA", "BUS INIT: ...ERROR"),
  // its set-up, what it does its own way. `error`: something failed, for the
  // status bar as well as the log. A link without a voice of its own never
  // calls it.
  virtual void Notice(const std::string& /*text*/, bool /*error*/) {}
};

// What is open, for the status texts.
struct LinkPort {
  std::string name;    // "\\.\COM2"
  std::string device;  // "/dev/ttyUSB0", "simulated ECU (default)"; the name when none is known
  std::uint32_t rate = 0;
};

class Link {
 public:
  virtual ~Link() = default;

  // The session's listener; set once, before the first open.
  virtual void SetListener(LinkListener* listener) = 0;
  // Records the line into `trace` from the next open on (nullptr: none).
  virtual void SetTrace(trace::LineTraceRecorder* trace) = 0;
  [[nodiscard]] virtual LinkAbilities Abilities() const = 0;

  [[nodiscard]] virtual bool IsOpen() const = 0;
  // Opens port number `port_number` with the link's settings; throws
  // serial::ECommsError when it cannot, and the link stays closed.
  virtual void Open(int port_number) = 0;
  // Returns once the link is closed; does nothing when it is.
  virtual void Close() = 0;
  // The port of the last open that got a device (also after it closed).
  [[nodiscard]] virtual LinkPort Port() const = 0;

  // Request bytes for the line, in order; returns at once. False when they
  // were not taken (closed, gone, too much waiting).
  [[nodiscard]] virtual bool Send(const core::ByteString& bytes) = 0;
  // The same for bytes due at a deadline: written on this thread when
  // nothing is waiting for the line, so the first byte leaves without a
  // hand-over; otherwise queued behind what waits.
  [[nodiscard]] virtual bool SendDirect(const core::ByteString& bytes) = 0;
  // Drops what waits for the line and has not begun to leave.
  virtual void DropUnsent() = 0;
  // Still at work on a request sent before (an adapter that answers each
  // request whole, at its own pace): polling waits for the answer, as the
  // line's activity makes it wait on a cable. A cable never is.
  [[nodiscard]] virtual bool AwaitsReply() const { return false; }

  // Runs a wake-up. Throws serial::ECommsError when the link cannot be
  // opened for it, init::RangeCheckError for a time out of range; the line is
  // left idle either way.
  virtual WakeResult Wake(const WakeRequest& request, WakeContext& context) = 0;
};

}  // namespace session
