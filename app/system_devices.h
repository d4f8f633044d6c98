#pragma once
// The operating system's serial ports as the window's devices, with the
// command line's port map. One file per system implements it:
// system_devices_posix.cpp (COMn is a tty, --port maps numbers to devices,
// and so does "Port..." in the window, remembered in the user's
// configuration folder: app/port_map_file.h) and system_devices_win32.cpp
// (COMn is the device itself).

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "console/port_choice.h"
#include "core/result.h"
#include "serial/serial_device.h"

namespace app {

struct SystemDevices {
  std::unique_ptr<serial::DeviceProvider> provider;
  // "Port..." over the same provider; null unless asked for.
  std::unique_ptr<console::PortChoice> choice;
  std::vector<std::string> warnings;  // what of the remembered map was left out, for standard error
};

// `ports`: the --port N=PATH overrides. With `remembered` the window's
// devices: the port map the operator chose earlier ("Port...") under the
// overrides (--port wins, number by number), and the choice that maps and
// remembers. Without, a provider for `ports` alone (the device a
// --check-port N=PATH names). The error, for the operator, when the ports
// cannot be had as asked (a --port where numbers name the devices).
[[nodiscard]] core::Result<SystemDevices> MakeSystemDevices(const std::map<int, std::string>& ports,
                                                            bool remembered = false);

}  // namespace app
