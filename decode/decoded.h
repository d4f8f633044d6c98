#pragma once
// What a frame means: the decode of one request or reply, in the pieces the
// views need. A one-line summary (log and list tooltips), the frame's fields
// with the bytes each lies in (a values row expanding into them, a field
// selected highlighting its bytes), the values with their units (the values
// window, a CSV value log), trouble codes, identity items, the negative
// answer, warnings, and the whole as text (`--decode`, tooltips).
//
// Names and units are the decoder's own static texts (string_view); values
// computed from the bytes are strings of their own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kline/frame.h"

namespace decode {

enum class Direction : std::uint8_t {
  kRequest,  // a service id with bit 6 clear: from the tester
  kReply,    // bit 6 set: the ECU's answer (service + 0x40, or 7F)
};

// One field of the frame and the bytes it lies in (offsets into the frame's
// bytes).
struct Field {
  std::string_view name;  // "header", "target", "service", "PID", "checksum" ...
  std::string value;      // "48 6B 10: ISO 9141-2 header", "0x4C, good"
  kline::ByteRange bytes;
};

// One value the frame carries.
struct Value {
  std::string_view name;  // "engine speed"
  // The value as shown: "780", "closed loop, using oxygen sensor feedback",
  // "01 03 04 05"; empty when there is none (see `missing`).
  std::string text;
  std::optional<double> number;  // set for numeric values
  std::string_view unit;         // "rpm", "%", "°C"; empty for none
  // Why there is no value ("sensor not used in trim"); empty when there is.
  std::string missing;
  std::uint8_t service = 0;  // of the frame it came in (0x41 ...)
  std::optional<std::uint8_t> pid;
  std::vector<std::uint8_t> raw;  // the bytes it was read from
  kline::ByteRange bytes;         // where they lie in the frame
};

struct TroubleCode {
  std::string code;  // "P0301"
  std::uint16_t raw = 0;
  // readDTCByStatus: the status byte and what its bits say.
  std::optional<std::uint8_t> status;
  std::vector<std::string> status_text;
  std::string description;  // from the user's code file; empty when it has none
  kline::ByteRange bytes;
};

struct IdentityItem {
  std::string_view name;  // "VIN (part)", "calibration ID (part)", "ECU identification 0x91" ...
  std::string text;       // the bytes as text when they are printable ASCII, else as hex
  bool printable = false;
  std::optional<std::uint8_t> message;  // mode 09: which frame of the item this is (from 1)
  std::vector<std::uint8_t> raw;
  kline::ByteRange bytes;
};

// A negative reply: 7F <service> <code>.
struct NegativeAnswer {
  std::uint8_t service = 0;  // the service refused
  std::uint8_t code = 0;
  std::string name;  // "requestOutOfRange", "0x13, not in ISO 14230" ...
  // 78: the ECU took the request and answers later; the reply that follows
  // is the answer.
  bool pending = false;
};

struct Decoded {
  // The frame as read, when the bytes made one (its checksum may be bad).
  std::optional<kline::Frame> frame;
  // Why the bytes are no good frame ("checksum 0x12, expected 0x34", "too
  // short for a header ..."); empty for a good one.
  std::string error;

  Direction direction = Direction::kRequest;
  std::uint8_t service = 0;       // the service id in the frame (0x41, 0x7F ...)
  std::string_view service_name;  // the service it belongs to ("readDataByLocalIdentifier"), empty when unknown
  std::string summary;            // one line

  std::vector<Field> fields;
  std::vector<Value> values;
  std::vector<TroubleCode> codes;
  std::vector<IdentityItem> identity;
  std::optional<NegativeAnswer> negative;
  std::vector<std::string> warnings;

  [[nodiscard]] bool ok() const { return frame.has_value() && error.empty(); }
};

// The whole decode as text, for `--decode` and tooltips: the summary, then
// one line per field in the frame's order (values, codes and identity items
// are fields too), then the warnings.
[[nodiscard]] std::string FullText(const Decoded& d);

}  // namespace decode
