#include "app/adapter_check.h"

#include <string>

#include "elm/chip_check.h"
#include "serial/link_control.h"

namespace app {

void AddAdapterChipLines(std::vector<serial::CheckLine>& lines, const serial::PortFacts& cable,
                         serial::DeviceProvider& devices, int number, bool expected) {
  // A plain cable echoes every byte: no chip behind it to look for.
  const bool silent = cable.echo.tested && cable.echo.received.empty();
  if (!expected && !silent) return;
  elm::ChipCheckSetup setup;
  setup.devices = &devices;
  setup.comm_port = serial::CommPortName(number);
  setup.asked_for = expected;
  const elm::ChipCheckFacts facts = elm::ProbeChip(setup);
  if (facts.chip) {
    for (serial::CheckLine& line : lines) {
      if (line.name == "echo" || line.name == "break" || line.name == "receive latency" || line.name == "rate") {
        line.verdict = serial::CheckVerdict::kSkipped;
        line.reason = "an adapter chip is on this port and works the K-line itself (see the adapter lines)";
        line.fix.clear();
      }
    }
  }
  for (serial::CheckLine& line : elm::JudgeChip(facts)) lines.push_back(std::move(line));
}

}  // namespace app
