#pragma once
// What a recorded ECU said, taken from a line trace, so that the simulated
// line can answer as it did (--simulate=replay:FILE): each request the tester
// sent with the reply it got, its P2 and the gaps between its bytes, and the
// 5-baud wake-up's answers with their W1 to W4.
//
// Every recorded pause is replayed as it was, up to kMaxReplayDelayMs; a
// longer one (a trace made up, or an ECU that went quiet for a while) is
// replayed as that. The recorded requests are indexed by their bytes, so
// building and looking up stay quick with many distinct requests.
//
// The ECU falls asleep as the recorded one did: never, when the recording
// shows no sleep; otherwise after a silence between the longest after
// which it still answered and the shortest after which it no longer did.
//
// Immutable once built: the simulated line (on the serial component's
// threads) and the window share it read-only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/ecu_profile.h"
#include "trace/trace_file.h"

namespace sim {

struct RecordedReply {
  std::vector<std::uint8_t> bytes;
  double p2_ms = 0;            // from the request's last byte to the reply's first start bit
  std::vector<double> gap_ms;  // before each byte after the first, between stop and start bit
};

struct RecordedRequest {
  std::vector<std::uint8_t> request;
  std::vector<RecordedReply> replies;  // in the order recorded; replayed in turn
};

struct RecordedFiveBaud {
  double bit_ms = 200;
  std::uint8_t sync = 0x55, kw1 = 0, kw2 = 0;
  double w1_ms = 60, w2_ms = 5, w3_ms = 5;
  std::optional<std::uint8_t> inverted_address;  // the ECU's answer to the inverted KW2
  double w4_ms = 30;
};

// The longest pause a replay keeps (P2, the gaps between a reply's bytes,
// W1 to W4), and the longest silence before it sleeps.
inline constexpr double kMaxReplayDelayMs = 60'000;
inline constexpr double kMaxReplaySleepMs = 3'600'000;

class SimulatedLine;

class ReplayScript {
 public:
  [[nodiscard]] static ReplayScript FromTrace(const std::vector<trace::LoadedEvent>& events);

  // The recorded request that `heard` ends with (the longest such), or
  // nullptr: then the recorded ECU was never asked this.
  [[nodiscard]] const RecordedRequest* Find(const std::vector<std::uint8_t>& heard) const;
  // Whether the tester writing `bytes` gets a recorded answer: a request
  // found above, or a byte of the 5-baud handshake.
  [[nodiscard]] bool Answers(const std::uint8_t* bytes, std::size_t count) const;

  [[nodiscard]] const std::vector<RecordedRequest>& Requests() const { return requests_; }
  [[nodiscard]] const std::optional<RecordedFiveBaud>& FiveBaud() const { return five_baud_; }
  [[nodiscard]] bool FastInit() const { return fast_init_; }
  // After how long a silence the recorded ECU no longer answered; nothing
  // when it never slept.
  [[nodiscard]] std::optional<double> SleepAfterMs() const { return sleep_after_ms_; }

  // A lenient ECU that wakes on either pattern and answers from this script.
  [[nodiscard]] EcuProfile Profile(const std::shared_ptr<const ReplayScript>& self) const;

 private:
  std::vector<RecordedRequest> requests_;
  // The requests by their bytes, and the lengths among them, longest first.
  std::map<std::string, std::size_t, std::less<>> index_;
  std::vector<std::size_t> lengths_;
  std::optional<RecordedFiveBaud> five_baud_;
  bool fast_init_ = false;
  std::optional<double> sleep_after_ms_;
};

inline constexpr const char* kNoRecordedAnswer = "no recorded answer";

// What the line trace notes at a write of the tester to a replayed ECU:
// that the ECU is asleep (and after how long a silence it sleeps), or that
// the recorded ECU was never asked this; empty otherwise. Window thread,
// once the write has been handed to `line`.
[[nodiscard]] std::string ReplayWriteNote(const ReplayScript& script, SimulatedLine& line, const std::uint8_t* data,
                                          std::size_t count);

}  // namespace sim
