#pragma once
// kline-tester --batch=COMMANDFILE: the tester without a window and without a
// display. It opens the port, wakes the ECU as asked, sends the command
// file's requests in order, once or cyclically, each when the line has been
// quiet for the interval after the answer before (headless/session_runner.h),
// and writes every decoded value as a row of the CSV value log
// (values/value_csv.h), with a row that says so for each request refused or
// unanswered. Progress and errors go to standard error: a line per cycle,
// or a bar on a terminal. Ctrl+C ends the run after the answer being
// gathered: the port closed, the files complete.
//
// Exit status (headless::kExit...): 0 every request answered; 1 some were
// refused or unanswered, the port was lost, a file misses rows or events;
// 2 the command file, the CSV or trace file cannot be used, the port did
// not open, or the ECU did not wake.

#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "app/command_line.h"
#include "app/wake_option.h"
#include "core/platform_services.h"
#include "headless/event_loop.h"
#include "serial/serial_device.h"
#include "trace/line_trace.h"

namespace app {

struct BatchSetup {
  CommandLine::Batch options;
  WakeOption wake;                            // by default the window's fast init
  serial::DeviceProvider* devices = nullptr;  // required
  // The link: a plain K-line cable, or an ELM327-type adapter (--adapter).
  bool elm327 = false;
  std::optional<std::string> trace_file;      // --trace=FILE
  std::optional<std::uint64_t> trace_max;
  // A replay's notes of requests it has no answer for.
  trace::LineTraceRecorder::WriteNote write_note;
  // The progress as a bar that redraws itself (standard error is a terminal)
  // rather than a line a cycle.
  bool progress_bar = false;
  // The loop and the platform (nullptr: the system's); tests give virtual
  // time.
  headless::EventLoop* loop = nullptr;
  core::PlatformServices* platform = nullptr;
  // Ctrl+C asks the run to stop (off in tests).
  bool catch_interrupt = true;
  // Called after every answer, with the row and the cycle (from 1): tests
  // pull the cable here.
  std::function<void(int row, std::uint64_t cycle)> after_answer;
};

// `program`: the name errors begin with.
[[nodiscard]] int RunBatch(const BatchSetup& setup, const std::string& program, std::ostream& err);

}  // namespace app
