#pragma once
// The operating system's serial ports as the window's devices, with the
// command line's port map. One file per system implements it:
// system_devices_posix.cpp (COMn is a tty, --port maps numbers to devices)
// and system_devices_win32.cpp (COMn is the device itself).

#include <map>
#include <memory>
#include <string>

#include "serial/serial_device.h"

namespace app {

struct SystemDevices {
  std::unique_ptr<serial::DeviceProvider> provider;  // null when `error` says why
  std::string error;                               // for the operator
};

// `ports`: the --port N=PATH overrides.
[[nodiscard]] SystemDevices MakeSystemDevices(const std::map<int, std::string>& ports);

}  // namespace app
