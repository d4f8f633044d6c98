#pragma once
// The decode beside a line trace's bytes: for the trace window's note column
// and its CSV export, what the frames a tx or rx event ends mean ("mode 01
// reply: engine speed 780 rpm"), decoded only when a row is shown or saved.
//
// A request is read from a write (and the events that continue it). Replies
// are split from the received bytes of the ECU (the echo left out) between
// two of the tester's requests, with their times, as the session splits
// them; a frame belongs to the event that holds its last byte, and is
// decoded against the request before it. What makes no frame is said as
// such.
//
// Window thread only; the notes of a stretch of the trace are kept once
// worked out (a bounded cache), so a repaint costs a lookup.

#include <cstdint>
#include <string>
#include <unordered_map>

#include "trace/line_trace.h"

namespace decode {

class TraceDecoder {
 public:
  explicit TraceDecoder(const trace::LineTraceRecorder& trace) : trace_(&trace) {}

  // The decode of the frames event `index` ends; empty when it ends none
  // (not a tx or rx event, the echo, part of a longer write, gone from the
  // ring).
  [[nodiscard]] std::string NoteFor(std::uint64_t index);

  // Another trace (a file opened in the window): what was kept goes.
  void SetTrace(const trace::LineTraceRecorder& trace);

  // The stretch of events looked at around one event, each way.
  static constexpr std::uint64_t kReach = 64;
  static constexpr std::size_t kCacheLimit = 20000;

 private:
  void WorkOutReceived(std::uint64_t index);
  [[nodiscard]] std::string WriteNote(std::uint64_t index) const;

  const trace::LineTraceRecorder* trace_;
  std::unordered_map<std::uint64_t, std::string> notes_;
  std::string open_note_;  // the last answer for a stretch still open
};

}  // namespace decode
