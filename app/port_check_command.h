#pragma once
// The port check as the program runs it: for --check-port on the command
// line and for the window's "Check port...". Takes the device the way an
// open would (from the window's device provider: the --port mapping, the
// system's default, or the simulated line) and runs serial's check on it,
// and elm's look for an adapter chip after it.

#include <ostream>
#include <vector>

#include "serial/port_check.h"
#include "serial/serial_device.h"

namespace app {

// The lines for port `number` of `devices`; the first names what was checked.
// The cable's lines, then an adapter chip's where the cable did not echo or
// `adapter_chip` says one is expected (app/adapter_check.h).
[[nodiscard]] std::vector<serial::CheckLine> CheckPortLines(serial::DeviceProvider& devices, bool simulated, int number,
                                                            bool adapter_chip = false);

// Prints the lines and a summary; returns the exit code (0 or 1).
int PrintPortCheck(const std::vector<serial::CheckLine>& lines, std::ostream& out);

}  // namespace app
