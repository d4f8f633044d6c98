#pragma once
// What the window's "Port..." may do with the system's serial ports: list
// them, tell what a port number opens, and map a number to a device (as
// --port N=PATH does) for this run and the next ones. The program gives the
// window one (app/); without it there is no "Port...".

#include <string>
#include <vector>

#include "core/result.h"
#include "serial/port_discovery.h"

namespace console {

class PortChoice {
 public:
  virtual ~PortChoice() = default;

  // The serial devices the system has now.
  [[nodiscard]] virtual std::vector<serial::FoundPort> Ports() = 0;
  // What port `number` opens now ("/dev/ttyS1", "\\.\COM7"); empty for a
  // number that opens nothing.
  [[nodiscard]] virtual std::string DeviceOf(int number) const = 0;
  // Whether a number can be mapped to any device. Where it cannot (Windows:
  // port 7 is COM7), choosing a port sets the window's number instead.
  [[nodiscard]] virtual bool Maps() const = 0;
  // From now on `number` opens `path`, and the next start remembers it.
  // The error when it could not be remembered (the mapping holds for this
  // run all the same).
  [[nodiscard]] virtual core::Result<void> Map(int number, const std::string& path) = 0;
};

}  // namespace console
