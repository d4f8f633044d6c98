#pragma once
// A serial terminal on a simulated adapter chip, on virtual time: TComm32
// over the simulated line with the chip in front of the ECU, a window queue
// the test thread drains, and everything received kept as text. The test
// types a command and gets what came back up to the chip's '>' prompt.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "serial/comm32.h"
#include "sim/chip_profile.h"
#include "sim/ecu_profile.h"
#include "sim/sim_device.h"
#include "sim/simulated_line.h"
#include "tests/support/virtual_clock.h"
#include "tests/support/virtual_platform.h"
#include "tests/support/virtual_time_queue.h"

namespace kline_test {

class ChipTerminal {
 public:
  ChipTerminal(const std::string& chip, const std::string& ecu)
      : line(std::make_shared<sim::SimulatedLine>(*sim::FindProfile(ecu), *sim::FindChip(chip), clock)),
        provider(line),
        comm(provider, queue) {
    comm.OnReceiveData = [this](const void* data, std::uint16_t count) {
      received.append(static_cast<const char*>(data), count);
    };
  }
  ~ChipTerminal() { comm.StopComm(); }
  ChipTerminal(const ChipTerminal&) = delete;
  ChipTerminal& operator=(const ChipTerminal&) = delete;

  // (Re)opens the port at `baud`, 8N1.
  void Open(std::uint32_t baud) {
    comm.StopComm();
    comm.CommPort = "COM1";
    comm.BaudRate = baud;
    (void)comm.StartComm();
  }

  // Writes `text` as it stands.
  void Type(const std::string& text) { (void)comm.WriteCommData(text.data(), static_cast<std::uint16_t>(text.size())); }

  // Everything from `from` up to and with the next '>' that arrives within
  // `timeout` of virtual time; empty when none comes.
  std::string UntilPrompt(std::size_t from, sim::Duration timeout = std::chrono::seconds(10)) {
    std::size_t at = std::string::npos;
    const bool came = queue.RunUntil([&] { return (at = received.find('>', from)) != std::string::npos; }, timeout);
    if (!came) return {};
    return received.substr(from, at + 1 - from);
  }

  // Types `command` and a CR; returns what came back to the prompt.
  std::string Command(const std::string& command, sim::Duration timeout = std::chrono::seconds(10)) {
    const std::size_t from = received.size();
    Type(command + "\r");
    return UntilPrompt(from, timeout);
  }

  void RunFor(sim::Duration d) { queue.RunFor(d); }

  VirtualClock clock;
  VirtualPlatform os{clock};  // this thread drives the clock
  std::shared_ptr<sim::SimulatedLine> line;
  sim::SimDeviceProvider provider;
  VirtualTimeQueue queue{clock};
  serial::TComm32 comm;
  std::string received;
};

}  // namespace kline_test
