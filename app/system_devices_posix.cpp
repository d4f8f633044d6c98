#include "app/system_devices.h"

#include "core/posix_serial_device.h"

namespace app {

SystemDevices MakeSystemDevices(const std::map<int, std::string>& ports) {
  return {std::make_unique<core::PosixDeviceProvider>(ports), {}};
}

}  // namespace app
