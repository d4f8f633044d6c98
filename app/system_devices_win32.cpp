#include "app/system_devices.h"

#include "serial/win32_serial_device.h"

namespace app {

// On Windows the port number names the device itself ("\\.\COM7" for 7), so
// there is nothing to map; a --port would silently change nothing, so it is
// refused instead.
SystemDevices MakeSystemDevices(const std::map<int, std::string>& ports) {
  if (!ports.empty()) {
    const int number = ports.begin()->first;
    return {nullptr, "--port is not used on Windows: port number " + std::to_string(number) +
                         " opens \\\\.\\COM" + std::to_string(number) +
                         " itself; set the number beside \"OpenPort\" to the adapter's COM number"};
  }
  return {std::make_unique<serial::Win32DeviceProvider>(), {}};
}

}  // namespace app
