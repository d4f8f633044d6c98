#include "app/system_devices.h"

#include "serial/linux_serial_device.h"

namespace app {

SystemDevices MakeSystemDevices(const std::map<int, std::string>& ports) {
  return {std::make_unique<serial::LinuxDeviceProvider>(ports), {}};
}

}  // namespace app
