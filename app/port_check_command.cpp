#include "app/port_check_command.h"

#include <memory>
#include <string>

#include "app/adapter_check.h"
#include "serial/link_control.h"

namespace app {

std::vector<serial::CheckLine> CheckPortLines(serial::DeviceProvider& devices, bool simulated, int number,
                                              bool adapter_chip) {
  const std::string name = "COM" + std::to_string(number);
  std::unique_ptr<serial::SerialDevice> device = devices.DeviceFor(serial::CommPortName(number));
  if (!device) {
    return {serial::CheckLine{serial::CheckVerdict::kFailed, "port", name + " names no device",
                            "give the port's device: --check-port " + std::to_string(number) + "=/dev/ttyUSB0"}};
  }
  serial::PortCheckSetup setup;
  setup.simulated = simulated;
  setup.path = device->Describe();
  setup.device = device.get();
  const serial::PortFacts facts = serial::ProbePort(setup);
  device.reset();  // closed already; the chip's probe opens the port anew
  std::vector<serial::CheckLine> lines = serial::JudgePort(facts);
  AddAdapterChipLines(lines, facts, devices, number, adapter_chip);
  lines.insert(lines.begin(), serial::CheckLine{serial::CheckVerdict::kOk, "port", name + " is " + setup.path, {}});
  return lines;
}

int PrintPortCheck(const std::vector<serial::CheckLine>& lines, std::ostream& out) {
  int counts[4] = {0, 0, 0, 0};
  for (const serial::CheckLine& line : lines) {
    out << serial::FormatCheckLine(line) << '\n';
    ++counts[static_cast<int>(line.verdict)];
  }
  out << counts[0] << " ok, " << counts[1] << " warnings, " << counts[2] << " failed, " << counts[3]
      << " skipped\n";
  return serial::CheckExitCode(lines);
}

}  // namespace app
