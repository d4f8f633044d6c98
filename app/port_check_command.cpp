#include "app/port_check_command.h"

#include <memory>
#include <string>

#include "core/link_control.h"

namespace app {

std::vector<core::CheckLine> CheckPortLines(core::DeviceProvider& devices, bool simulated, int number) {
  const std::string name = "COM" + std::to_string(number);
  std::unique_ptr<core::SerialDevice> device = devices.DeviceFor(core::CommPortName(number));
  if (!device) {
    return {core::CheckLine{core::CheckVerdict::kFailed, "port", name + " names no device",
                            "give the port's device: --check-port " + std::to_string(number) + "=/dev/ttyUSB0"}};
  }
  core::PortCheckSetup setup;
  setup.simulated = simulated;
  setup.path = device->Describe();
  setup.device = device.get();
  std::vector<core::CheckLine> lines = core::JudgePort(core::ProbePort(setup));
  lines.insert(lines.begin(), core::CheckLine{core::CheckVerdict::kOk, "port", name + " is " + setup.path, {}});
  return lines;
}

int PrintPortCheck(const std::vector<core::CheckLine>& lines, std::ostream& out) {
  int counts[4] = {0, 0, 0, 0};
  for (const core::CheckLine& line : lines) {
    out << core::FormatCheckLine(line) << '\n';
    ++counts[static_cast<int>(line.verdict)];
  }
  out << counts[0] << " ok, " << counts[1] << " warnings, " << counts[2] << " failed, " << counts[3]
      << " skipped\n";
  return core::CheckExitCode(lines);
}

}  // namespace app
