#pragma once
// What a wake-up came to, in one line for the operator: the ECU answered
// (its key bytes, the first reply), or what was missing (no sync byte within
// W1, no key bytes, no inverted address, no reply within P2 max). Made from
// what the session saw of the wake-up and, where the link shows the line,
// from the wake-up's analysis in the line trace.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "init/wakeup_analysis.h"
#include "session/link.h"
#include "trace/line_trace.h"

namespace session {

// What is known of one wake-up once its answer has had time to come.
struct WakeupFacts {
  WakeResult result;
  // 5-baud: the address as typed.
  std::string address_text;
  // The first frame (checksum good) that answered the wake-up's start or
  // session request.
  std::optional<std::vector<std::uint8_t>> first_reply;
  // From the line trace, when the link shows the line.
  std::optional<init::WakeupAnalysis> analysis;
  // 1, or 2 and 3 when the machine stalled the ones before.
  int attempt = 1;
  // The wake-up ended on an error (a time out of range, a port that could
  // not be opened again): the error box says why.
  bool ended_on_error = false;
};

struct WakeupVerdict {
  trace::TraceWakeup kind = trace::TraceWakeup::kFastInit;
  // The ECU answered the wake-up.
  bool answered = false;
  // KW1 and KW2: the 5-baud handshake's, or those of a fast init's positive
  // startCommunication reply (C1 KB1 KB2).
  std::optional<std::array<std::uint8_t, 2>> key_bytes;
  // "fast init: the ECU answered 83 F1 11 C1 EF 8F C4 (key bytes EF 8F)".
  std::string text;
};

[[nodiscard]] WakeupVerdict MakeVerdict(const WakeupFacts& facts);

}  // namespace session
