#pragma once
// The status text of a line error: the conditions the driver's error flags
// (serial::line_error bits, the ErrorCode of OnError) hold, in words. No Qt.

#include <cstdint>
#include <string>

namespace console {

// "error: " followed by "receive buffer overflow", "overrun", "parity error",
// "framing error", "break", those the flags hold, in that order, joined by
// ", "; "error: " alone when no known flag is set.
[[nodiscard]] std::string LineErrorStatus(std::uint32_t error_flags);

}  // namespace console
