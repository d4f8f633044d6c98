#pragma once
// What a session tells its observers, on the session's thread, as it
// happens. Every member does nothing unless overridden.

#include <cstdint>
#include <span>
#include <string>

#include "core/hex_conversion.h"
#include "init/pattern_timing.h"
#include "kline/frame.h"
#include "session/exchange.h"
#include "session/link.h"
#include "session/wakeup_verdict.h"

namespace session {

class SessionEvents {
 public:
  virtual ~SessionEvents() = default;

  // A received chunk (or whole reply) and its log lines, one hex line per 85
  // bytes. Raised while the chunk is captured: RxRaw holds it already, RxHex
  // not yet; ReplyForRequest follows.
  virtual void ChunkReceived(const ReceivedData& /*data*/, std::span<const std::string> /*log_lines*/) {}
  // The reply row of the selected request: RxHex, echo removed, for row
  // `row` of the reply list (replacing it, or as the new last row when the
  // list has exactly `row` rows; a list with fewer rows shows nothing).
  virtual void ReplyForRequest(int /*row*/, const std::string& /*text*/) {}
  // The current exchange has grown by a received chunk (session/exchange.h).
  virtual void ExchangeGrew(const Exchange& /*exchange*/) {}
  // A frame of the current exchange is complete: its length is in, or the
  // line went quiet after it, or the exchange ended (the next request).
  virtual void FrameReceived(const Exchange& /*exchange*/, const kline::Frame& /*frame*/) {}

  // The line showed activity (received data or a line event); a running
  // cycle timer has been restarted for it.
  virtual void LineActivity() {}
  // `error_flags`: serial::line_error bits.
  virtual void LineError(std::uint32_t /*error_flags*/) {}
  // The link stopped on an error; the session closes it right after this.
  virtual void HungUp(int /*os_error*/) {}
  virtual void PortShared(const std::string& /*who*/) {}
  // The link's own word (LinkListener::Notice): an adapter's error or note.
  virtual void LinkNotice(const std::string& /*text*/, bool /*error*/) {}
  virtual void PortOpened() {}
  virtual void PortClosed() {}

  // A line the wake-up sequences write into the log.
  virtual void WakeupLogLine(const std::string& /*line*/) {}
  virtual void KeyBytes(const std::string& /*kw1*/, const std::string& /*kw2*/) {}
  // The control that started a 5-baud wake-up: disabled while it runs.
  virtual void WakeupButtonEnabled(bool /*enabled*/) {}
  // A pattern's phases as measured, as soon as it is made.
  virtual void PatternTimed(const init::PatternTiming& /*timing*/) {}
  // A wake-up ended without an error.
  virtual void WakeupDone(const WakeResult& /*result*/) {}
  // A wake-up begins (the port is open): what the last one showed, its key
  // bytes, is no longer the ECU's.
  virtual void WakeupStarted(trace::TraceWakeup /*kind*/) {}
  // The machine stalled a pattern: the wake-up is made again after W5;
  // `text` says why, as the log line does.
  virtual void WakeupRetried(const std::string& /*text*/) {}
  // What the last wake-up came to, once its answer has had time to come
  // (with its analysis in the line trace), or at the next wake-up or close.
  virtual void WakeupVerdictMade(const WakeupVerdict& /*verdict*/) {}

  // A request whose text did not convert whole went out (or, of an odd
  // length, did not): what was sent and where the conversion stopped.
  // `row`: the request row, -1 when not from one.
  virtual void RequestNotWhole(int /*row*/, const core::HexConversion& /*conversion*/, bool /*with_checksum*/) {}

  // A tick of polling is about to send request row `row`.
  virtual void PollingSends(int /*row*/) {}
};

}  // namespace session
