#pragma once
// One value as the tester shows, logs and plots it: a value the decoder read
// from a reply (engine speed 780 rpm), a trouble code, an identity item, or
// what stood in for an answer (refused, no answer), with when it came and
// from whom. The Values window's rows, the CSV value log and the plot's
// series are all made of these.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace values {

struct ValueRecord {
  // When the reply's last byte came (or the wait for an answer ended):
  // microseconds since the port was opened, and the same moment as
  // microseconds since 1970-01-01 00:00 UTC.
  std::int64_t since_open_us = 0;
  std::int64_t wall_us = 0;
  // The request row it answers (-1: not sent from a row).
  int row = -1;
  // The answering ECU (the reply's source address), when the frame has one.
  std::optional<std::uint8_t> ecu;
  // What was asked: the request's service id (01 for a mode 01 reply 41)
  // and the PID or identifier, when the service has one.
  std::uint8_t service = 0;
  std::optional<std::uint8_t> pid;
  std::string name;  // "engine speed", "trouble code", "refused", "no answer"
  // The value as shown ("780", "closed loop ...", "P0301"); empty when
  // there is none, and `note` says why.
  std::string text;
  std::optional<double> number;
  std::string unit;               // "rpm", "°C"; empty for none
  std::vector<std::uint8_t> raw;  // the bytes it was read from
  std::string note;               // why there is no value, a code's status, a warning
};

// What stays the same from one poll to the next: a Values window row, a
// plotted series.
struct ValueKey {
  int row = -1;
  std::optional<std::uint8_t> ecu;
  std::uint8_t service = 0;
  std::optional<std::uint8_t> pid;
  std::string name;
  friend auto operator<=>(const ValueKey&, const ValueKey&) = default;
  friend bool operator==(const ValueKey&, const ValueKey&) = default;
};

[[nodiscard]] inline ValueKey KeyOf(const ValueRecord& r) { return {r.row, r.ecu, r.service, r.pid, r.name}; }

// The names of what stands in for an answer.
inline constexpr const char* kRefusedName = "refused";
inline constexpr const char* kNoAnswerName = "no answer";

}  // namespace values
