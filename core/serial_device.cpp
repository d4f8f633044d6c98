#include "core/serial_device.h"

#include <limits>

namespace core {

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
  int number = 0;
  for (char c : comm_port) {
    if (c < '0' || c > '9') return -1;
    const int digit = c - '0';
    if (number > (std::numeric_limits<int>::max() - digit) / 10) return -1;
    number = number * 10 + digit;
  }
  return number;
}

}  // namespace core
