#pragma once
// kline-tester --read-codes, --clear-codes (with --yes), --identify: the
// Codes window's jobs without a window, for scripts and machines without a
// display. The port is opened and the ECU woken as --wake= says
// (headless::SessionRunner), the job runs on the same transaction the window
// uses (diag/), and the report goes to the standard output as text.
//
// Exit status: 0 when every request was answered; 1 when the ECU refused a
// request or did not answer one (or the run was stopped, or the port lost
// on the way, or the trace file missed events); 2 when the port did not open,
// the ECU did not wake, or the trace file cannot be written.
// Ctrl+C stops the run: the port is closed and the status is 1.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "app/command_line.h"
#include "app/wake_option.h"
#include "decode/code_descriptions.h"
#include "headless/event_loop.h"
#include "headless/session_runner.h"
#include "serial/serial_device.h"
#include "trace/line_trace.h"

namespace app {

struct CodesRun {
  CodesOption job = CodesOption::kRead;
  int port_number = 2;
  WakeOption wake;
  const decode::CodeDescriptions* descriptions = nullptr;
  // Through an ELM327-type adapter (--adapter=elm327) instead of a cable.
  bool elm327 = false;
  // Before each line of the error output.
  std::string program = "kline-tester";
  // --trace=FILE, --trace-max=SIZE: the line trace written as it is
  // recorded; a replay's notes for it.
  std::optional<std::string> trace_file;
  std::optional<std::uint64_t> trace_max;
  trace::LineTraceRecorder::WriteNote write_note;
};

inline constexpr int kCodesAnswered = 0;
inline constexpr int kCodesRefused = 1;
inline constexpr int kCodesNoLine = 2;

// On the system's clock and loop, over `devices`, with Ctrl+C stopping it.
[[nodiscard]] int RunCodesCommand(const CodesRun& run, serial::DeviceProvider& devices, std::ostream& out,
                                  std::ostream& err);

// The same on a given loop and platform (a test's virtual time), without
// the Ctrl+C handler.
[[nodiscard]] int RunCodesCommand(const CodesRun& run, const headless::SessionRunner::LinkFactory& make_link,
                                  headless::EventLoop& loop, core::PlatformServices& platform, std::ostream& out,
                                  std::ostream& err);

}  // namespace app
