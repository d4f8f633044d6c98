#pragma once
// The tester's command line. No Qt: parsed before the window system starts,
// so that --help and bad arguments work without a display.
//
//   --port N=PATH         port number N opens the tty PATH (repeatable)
//   --simulate[=PROFILE]  every port number opens the simulated K-line
//   --simulate=replay:FILE  the simulated ECU answers as recorded in a line trace
//   --simulate=CHIP[:PROFILE]  an ELM327-type adapter chip in front of the ECU
//   --adapter=cable|elm327  a plain K-line cable (default) or an ELM327-type adapter
//   --trace=FILE          writes the line trace to FILE as it is recorded
//   --trace-max=SIZE      FILE is renamed FILE.1 and begun anew when it would grow past SIZE
//   --demo-screenshot=PATH  open the port, poll the ECU, save the window to PATH, quit
//   --check-port N[=PATH]  check port N's device and cable, print one line per check, quit
//   --decode [HEX...]     print the decode of each frame given (or of each input line), quit
//   --codes=FILE          descriptions of trouble codes, code,description a line (--decode, the codes)
//   --read-codes, --clear-codes --yes, --identify  the Codes window's jobs, printed, quit
//   --wake=...            the wake-up those and --batch make (app/wake_option.h)
//   --values-csv=FILE     the window logs every decoded value to FILE (CSV) from the start
//   --batch=COMMANDFILE   no window: send the file's requests, write the values as CSV, quit
//     --port-number=N --interval=MS --cycles=N --duration=S --csv=OUT --no-checksum
//   --settings=FILE       the window starts with the settings saved in FILE
//   --version             print the program's version, quit
//   --help

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/wake_option.h"

namespace app {

// --read-codes, --clear-codes, --identify.
enum class CodesOption : std::uint8_t { kRead, kClear, kIdentify };

struct CommandLine {
  bool help = false;
  bool version = false;
  std::map<int, std::string> ports;
  bool simulate = false;
  std::string profile;  // empty: the simulator's default
  // --simulate=CHIP:PROFILE: the adapter chip in front of the ECU. A PROFILE
  // alone may name a chip too; the program tells (sim::FindChip).
  std::string chip;
  // --adapter=cable|elm327: what joins the port to the K-line; unset, a
  // plain cable, or the ELM327 link in front of a simulated chip.
  std::optional<std::string> adapter;
  std::optional<std::string> replay;      // --simulate=replay:FILE
  std::optional<std::string> trace_file;  // --trace=FILE
  std::optional<std::string> settings_file;  // --settings=FILE
  std::optional<std::uint64_t> trace_max;  // --trace-max=SIZE in bytes (0: no limit)
  std::optional<std::string> demo_screenshot;
  // --check-port: the port number, and the device when given (else the one
  // --port or the default names; with --simulate the simulated line).
  std::optional<int> check_port;
  std::string check_port_path;
  // --decode: the frames given after it (none: standard input), and the
  // code file of --codes.
  bool decode = false;
  std::vector<std::string> decode_frames;
  std::optional<std::string> codes_file;
  // --read-codes, --clear-codes (only with --yes), --identify: open the port,
  // wake the ECU as --wake= says, run the job, print its report and quit.
  // The port is the one --port names, else 2 (the window's start value).
  std::optional<CodesOption> codes_job;
  bool yes = false;
  std::optional<WakeOption> wake;
  int codes_port = 2;
  // --values-csv=FILE: the window's CSV value log, from the start.
  std::optional<std::string> values_csv;
  // --batch: what is not given takes the window's start value; the wake-up
  // is `wake` (by default the window's fast init).
  struct Batch {
    std::string command_file;
    std::optional<std::int32_t> interval_ms;
    std::optional<std::uint64_t> cycles;  // 0: until stopped
    std::optional<std::uint32_t> duration_s;
    std::string csv = "-";  // "-": the standard output
    bool checksum = true;
    // The port number opened: --port-number, else the one --port maps,
    // else the window's start value.
    std::optional<int> port_number;
  };
  std::optional<Batch> batch;
};

struct CommandLineParse {
  std::optional<CommandLine> value;  // set when the arguments were good
  std::string error;                 // why not, for the operator
};

// One "N=PATH" of --port.
struct PortOverride {
  int number = 0;
  std::string path;
};

struct PortOverrideParse {
  std::optional<PortOverride> value;  // set when the text was good
  std::string error;                  // why not, for the operator
};

[[nodiscard]] PortOverrideParse ParsePortOverride(std::string_view text);

// The least --trace-max takes. Without the option the trace file's own
// default holds (trace::kDefaultTraceMaxBytes, "100M" in --help).
inline constexpr std::uint64_t kMinTraceMaxBytes = 4096;

// A size in bytes as given to --trace-max: digits, then K, M or G (powers of
// 1024, optionally followed by "iB" or "B"); "0" means no limit. Nothing
// when the text is not one.
[[nodiscard]] std::optional<std::uint64_t> ParseByteSize(std::string_view text);

// "kline-tester 0.1": the program's name and the project's version.
[[nodiscard]] std::string VersionText(const std::string& program);

// `args` without the program name.
[[nodiscard]] CommandLineParse ParseCommandLine(const std::vector<std::string>& args);

// The --help text; `profiles` has one line per simulator profile
// (sim::ProfileHelpLines).
// and `chips` one per simulated adapter chip (sim::ChipHelpLines).
[[nodiscard]] std::string UsageText(const std::string& program, const std::vector<std::string>& profiles,
                                    const std::vector<std::string>& chips = {});

}  // namespace app
