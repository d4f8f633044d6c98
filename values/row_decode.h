#pragma once
// The decode of a row of the log, the request list or the reply list, for
// the row's tooltip; the row itself stays as it is. Worked out from the
// row's own text when the tooltip is asked for, so that nothing is decoded
// while rows only come and go.
//
// Each frame the row's bytes make is given as its hex, then the decoder's
// whole text (summary, fields, warnings); bytes that make no frame say why.
// A row that is no hex text (the wake-up's own log lines) gives nothing.

#include <string>
#include <string_view>

namespace values {

// A log row: the hex of a received chunk ("48 6B 10 41 0C 0C 30 4C "). On a
// dumb cable a frame from the tester in it is the echo of its request, and
// is said to be.
[[nodiscard]] std::string LogRowDecode(std::string_view row);

// A request row as a send takes it: its hex, with the additive checksum
// appended when `with_checksum` ("ChS").
[[nodiscard]] std::string RequestRowDecode(std::string_view row, bool with_checksum);

// A reply row (the reply to request row `request_row`, echo removed),
// decoded against that request as it was sent.
[[nodiscard]] std::string ReplyRowDecode(std::string_view reply, std::string_view request_row, bool with_checksum);

}  // namespace values
