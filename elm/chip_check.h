#pragma once
// The port check's look for an ELM327-type chip on the port: is there one,
// at which rate, what it calls itself (ATI, AT@1, STI), which of the
// commands the link needs it refuses, and how long one command and one
// request take. Two halves, like the cable check: ProbeChip talks to the
// chip and gathers the facts, JudgeChip turns them into check lines.
//
// Threads: ProbeChip runs on the calling thread and blocks until it is done
// (about a second with a chip, 3 s more for the 5-baud init it tries, 3 s
// without a chip); the serial component's reader and
// writer hand over to it through a queue of its own (or the caller's).

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/window_queue.h"
#include "elm/chip_info.h"
#include "elm/comm_chip_port.h"
#include "elm/elm327_client.h"
#include "serial/port_check.h"
#include "serial/serial_device.h"

namespace elm {

struct ChipCheckFacts {
  bool tried = false;
  bool asked_for = false;  // the link was told to expect a chip (--adapter=elm327)
  std::optional<ChipInfo> chip;
  std::string not_found;  // why no chip was found
  // The link's commands tried once the chip was set up, in order.
  struct Tried {
    std::string command;
    bool answered = false;
    std::string answer;  // its lines, joined by " | "
  };
  std::vector<Tried> tried_commands;
  std::optional<Duration> command_round_trip;  // ATI, from its send to the prompt
  std::string woke;                            // what woke an ECU: "ATSI (ISO 9141-2)"; empty: nothing did
  std::optional<RequestResult> request;        // 01 00, once an ECU was awake
};

struct ChipCheckSetup {
  serial::DeviceProvider* devices = nullptr;
  std::string comm_port;  // "\\.\COM2"
  bool asked_for = false;
  // Where the serial component hands over and how time passes: the
  // system's (a queue of its own, the steady clock) unless all three are set.
  core::WindowThreadQueue* queue = nullptr;
  RunQueueUntil run_queue;
  std::function<Time()> now;
};

[[nodiscard]] ChipCheckFacts ProbeChip(const ChipCheckSetup& setup);

// The lines "adapter chip", "chip commands", "chip round trip" and "request
// round trip"; none when the probe was not tried.
[[nodiscard]] std::vector<serial::CheckLine> JudgeChip(const ChipCheckFacts& facts);

// The commands the link uses, with what it does without each.
struct LinkCommand {
  const char* command;
  const char* without;
};
[[nodiscard]] const std::vector<LinkCommand>& LinkCommands();

}  // namespace elm
