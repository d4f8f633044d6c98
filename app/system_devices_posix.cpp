#include <cstdlib>
#include <string>
#include <utility>

#include "app/port_map_file.h"
#include "app/system_devices.h"
#include "serial/linux_serial_device.h"
#include "serial/port_discovery.h"

namespace app {
namespace {

// Numbers map to any device; the operator's own mappings are kept in the
// file, the command line's are not.
class PosixPortChoice final : public console::PortChoice {
 public:
  PosixPortChoice(serial::LinuxDeviceProvider& provider, std::map<int, std::string> remembered, std::string file)
      : provider_(provider), remembered_(std::move(remembered)), file_(std::move(file)) {}

  std::vector<serial::FoundPort> Ports() override { return serial::FindSerialPorts(); }
  std::string DeviceOf(int number) const override { return provider_.PathFor(number); }
  bool Maps() const override { return true; }
  core::Result<void> Map(int number, const std::string& path) override {
    provider_.SetPath(number, path);
    remembered_[number] = path;
    return SavePortMap(file_, remembered_);
  }

 private:
  serial::LinuxDeviceProvider& provider_;
  std::map<int, std::string> remembered_;
  const std::string file_;
};

}  // namespace

core::Result<SystemDevices> MakeSystemDevices(const std::map<int, std::string>& ports, bool remembered) {
  SystemDevices system;
  if (!remembered) {
    system.provider = std::make_unique<serial::LinuxDeviceProvider>(ports);
    return system;
  }
  const std::string file = PortMapFilePath([](const char* name) { return std::getenv(name); });
  PortMapLoad load = file.empty() ? PortMapLoad{} : LoadPortMap(file);
  system.warnings = std::move(load.errors);
  std::map<int, std::string> in_force = load.ports;
  for (const auto& [number, path] : ports) in_force[number] = path;
  auto provider = std::make_unique<serial::LinuxDeviceProvider>(in_force);
  system.choice = std::make_unique<PosixPortChoice>(*provider, std::move(load.ports), file);
  system.provider = std::move(provider);
  return system;
}

}  // namespace app
