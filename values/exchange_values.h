#pragma once
// Replies as values: each frame the ECU sent decoded (against the request it
// answers) into value records, and a whole exchange, once it is over, judged
// answered, refused or unanswered, with a record that says so when there was
// no answer to show.
//
// A responsePending reply (7F xx 78) is no answer: it gives no record, and
// the reply after it is the answer. A frame with a bad checksum gives none
// either; an exchange with nothing better is unanswered, and its record says
// why.

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "decode/decoder.h"
#include "kline/frame.h"
#include "trace/line_trace.h"
#include "values/value_record.h"

namespace values {

// Where times of a session's line come from: the monotonic microseconds of
// the port's open (the line trace's origin) and the wall clock then.
struct TimeBase {
  std::int64_t origin_us = 0;
  std::int64_t open_wall_us = 0;

  // The line trace's own: times since its last open.
  [[nodiscard]] static TimeBase Of(const trace::LineTraceRecorder& trace);
  // Sets since_open_us and wall_us of `record` for a monotonic time (the
  // session's platform clock, as frames are stamped).
  void Stamp(std::chrono::nanoseconds monotonic, ValueRecord& record) const;
};

// Appends the records of `reply`, which answers `request` (nullptr: no
// request known, or one that is no frame), sent from `row`. Stamped with the
// reply's last byte, else with `fallback`.
void AppendFrameValues(const kline::Frame& reply, const kline::Frame* request, int row, const TimeBase& time,
                       std::chrono::nanoseconds fallback, std::vector<ValueRecord>& out,
                       const decode::DecodeOptions& options = {});

enum class Outcome : std::uint8_t {
  kAnswered,  // a good positive reply came (the last one, after any pending)
  kRefused,   // the last reply was a negative one (not responsePending)
  kNoAnswer,  // nothing, only responsePending, or only frames with bad checksums
};

struct ExchangeValues {
  Outcome outcome = Outcome::kNoAnswer;
  std::vector<ValueRecord> records;
};

// The values of one exchange that is over (`ended`: when its wait ended, on
// the same clock as the frames): its frames' records, and for no answer one
// record named kNoAnswerName with the request's service and PID and the
// reason in its note. `request`: the bytes sent.
[[nodiscard]] ExchangeValues ValuesOfExchange(std::span<const std::uint8_t> request,
                                              std::span<const kline::Frame> frames, int row, const TimeBase& time,
                                              std::chrono::nanoseconds ended,
                                              const decode::DecodeOptions& options = {});

// The outcome alone.
[[nodiscard]] Outcome OutcomeOf(std::span<const kline::Frame> frames);

}  // namespace values
