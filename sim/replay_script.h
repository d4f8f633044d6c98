#pragma once
// What a recorded ECU said, taken from a line trace, so that the simulated
// line can answer as it did (--simulate=replay:FILE): each request the tester
// sent with the reply it got, its P2 and the gaps between its bytes, and the
// 5-baud wake-up's answers with their W1 to W4.
//
// Immutable once built: the simulated line (on the serial component's
// threads) and the window share it read-only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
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

  // A lenient ECU that wakes on either pattern and answers from this script.
  [[nodiscard]] EcuProfile Profile(const std::shared_ptr<const ReplayScript>& self) const;

 private:
  std::vector<RecordedRequest> requests_;
  std::optional<RecordedFiveBaud> five_baud_;
  bool fast_init_ = false;
};

inline constexpr const char* kNoRecordedAnswer = "no recorded answer";

}  // namespace sim
