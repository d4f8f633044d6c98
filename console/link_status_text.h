#pragma once
// The status texts that say what the link is doing. No Qt.

#include <cstdint>
#include <string>

namespace console {

// After a successful open: what was opened and at which rate.
// "Port open: \\.\COM2 = /dev/ttyUSB0, 10400 baud".
[[nodiscard]] std::string PortOpenStatus(const std::string& comm_port, const std::string& device,
                                         std::uint32_t baud_rate);

// After "Close": "Port closed: \\.\COM2".
[[nodiscard]] std::string PortClosedStatus(const std::string& comm_port);

// After a hang-up (cable pulled, adapter gone):
// "error: port lost: /dev/ttyUSB0: Input/output error".
[[nodiscard]] std::string PortLostStatus(const std::string& device, int os_error);

}  // namespace console
