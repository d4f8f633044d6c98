#include "serial/serial_device.h"

#include <limits>

#include "core/decimal_text.h"

namespace serial {

int ComPortNumber(std::string_view comm_port) {
  constexpr std::string_view kDevicePrefix = "\\\\.\\";
  if (comm_port.substr(0, kDevicePrefix.size()) == kDevicePrefix) {
    comm_port.remove_prefix(kDevicePrefix.size());
  }
  // Windows treats device names without regard to case: "com2" is COM2.
  if (comm_port.size() < 4) return -1;
  auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
  if (upper(comm_port[0]) != 'C' || upper(comm_port[1]) != 'O' || upper(comm_port[2]) != 'M')
    return -1;
  comm_port.remove_prefix(3);
  const auto number = core::ParseDecimalDigits(comm_port);
  if (!number || *number > static_cast<std::uint32_t>(std::numeric_limits<int>::max())) return -1;
  return static_cast<int>(*number);
}

}  // namespace serial
