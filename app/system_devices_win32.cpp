#include "app/system_devices.h"
#include "serial/port_discovery.h"
#include "serial/win32_serial_device.h"

namespace app {
namespace {

// The number is the device: "Port..." lists the COM ports with their
// friendly names, and choosing one sets the window's number. Nothing is
// written.
class Win32PortChoice final : public console::PortChoice {
 public:
  std::vector<serial::FoundPort> Ports() override { return serial::FindSerialPorts(); }
  std::string DeviceOf(int number) const override {
    return number < 1 ? std::string() : "\\\\.\\COM" + std::to_string(number);
  }
  bool Maps() const override { return false; }
  core::Result<void> Map(int, const std::string&) override { return core::Ok(); }
};

}  // namespace

// On Windows the port number names the device itself ("\\.\COM7" for 7), so
// there is nothing to map; a --port would silently change nothing, so it is
// refused instead.
core::Result<SystemDevices> MakeSystemDevices(const std::map<int, std::string>& ports, bool remembered) {
  if (!ports.empty()) {
    const int number = ports.begin()->first;
    return core::Error{"--port is not used on Windows: port number " + std::to_string(number) + " opens \\\\.\\COM" +
                       std::to_string(number) +
                       " itself; set the number beside \"OpenPort\" to the adapter's COM number"};
  }
  SystemDevices system;
  system.provider = std::make_unique<serial::Win32DeviceProvider>();
  if (remembered) system.choice = std::make_unique<Win32PortChoice>();
  return system;
}

}  // namespace app
