#pragma once
// The status text of a line error: the conditions the driver's error flags
// (core::line_error bits, the ErrorCode of OnError) hold, in words. No Qt.

#include <cstdint>
#include <string>

namespace console {

// "receive buffer overflow", "overrun", "parity error", "framing error",
// "break", in that order, joined by ", "; empty when no known flag is set.
[[nodiscard]] std::string LineErrorWords(std::uint32_t error_flags);

// "error: " followed by LineErrorWords.
[[nodiscard]] std::string LineErrorStatus(std::uint32_t error_flags);

}  // namespace console
