#pragma once
// The port check's adapter-chip part: after the cable check, a port whose
// cable did not echo (an ELM327-type adapter never does) is looked at for a
// chip (elm::ProbeChip), and its lines follow the cable's. A chip found
// makes the cable's echo, break, latency and rate lines moot: they say so.

#include <vector>

#include "serial/port_check.h"
#include "serial/serial_device.h"

namespace app {

// `cable`: the cable check's facts for the same port; `expected`: the
// tester was told to use an adapter chip (a chip is looked for whatever the
// echo said, and its absence is a failure).
void AddAdapterChipLines(std::vector<serial::CheckLine>& lines, const serial::PortFacts& cable,
                         serial::DeviceProvider& devices, int number, bool expected);

}  // namespace app
