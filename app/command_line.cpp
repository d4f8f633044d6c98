#include "app/command_line.h"

#include <climits>
#include <cstdint>

#include "core/decimal_text.h"

namespace app {
namespace {

// "--name=value" or "--name value": the value, consuming the next argument
// when needed; nullopt when `arg` is not this option.
std::optional<std::string> ValueOf(std::string_view name, const std::vector<std::string>& args, std::size_t& i,
                                   std::string& error) {
  const std::string_view arg = args[i];
  if (arg == name) {
    if (i + 1 >= args.size()) {
      error = std::string(name) + " needs a value";
      return std::string();
    }
    return args[++i];
  }
  if (arg.size() > name.size() && arg.substr(0, name.size()) == name && arg[name.size()] == '=') {
    return std::string(arg.substr(name.size() + 1));
  }
  return std::nullopt;
}

// A whole number from `least` to INT32_MAX, or why not.
std::optional<std::int32_t> Count(const std::string& option, const std::string& text, std::int64_t least,
                                  std::string& error) {
  const auto n = core::ParseDecimalDigits(text);
  if (!n || *n < least || *n > static_cast<std::uint32_t>(INT32_MAX)) {
    error = option + ": expected a whole number from " + std::to_string(least) + " up, not '" + text + "'";
    return std::nullopt;
  }
  return static_cast<std::int32_t>(*n);
}

}  // namespace

PortOverrideParse ParsePortOverride(std::string_view text) {
  const std::string shown(text);
  const auto eq = text.find('=');
  if (eq == std::string_view::npos) {
    return {
        std::nullopt,
        "expected N=PATH (a port number and a device), e.g. 2=/dev/ttyUSB0, not '" + shown + "'"};
  }
  const std::string_view digits = text.substr(0, eq);
  const std::string_view path = text.substr(eq + 1);
  const auto number = core::ParseDecimalDigits(digits);
  if (!number || *number < 1 || *number > static_cast<std::uint32_t>(INT_MAX)) {
    return {std::nullopt, "the port number before '=' must be a whole number from 1 up, not '" +
                              std::string(digits) + "'"};
  }
  if (path.empty()) return {std::nullopt, "no device path after '=' in '" + shown + "'"};
  return {PortOverride{static_cast<int>(*number), std::string(path)}, {}};
}

std::optional<std::uint64_t> ParseByteSize(std::string_view text) {
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0 || digits > 15) return std::nullopt;
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < digits; ++i) value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
  std::string_view unit = text.substr(digits);
  int shift = 0;
  if (!unit.empty()) {
    switch (unit.front()) {
      case 'k':
      case 'K': shift = 10; break;
      case 'm':
      case 'M': shift = 20; break;
      case 'g':
      case 'G': shift = 30; break;
      default: return std::nullopt;
    }
    unit.remove_prefix(1);
    if (unit != "" && unit != "B" && unit != "iB") return std::nullopt;
  }
  if (value > (UINT64_MAX >> shift)) return std::nullopt;
  return value << shift;
}

CommandLineParse ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  CommandLine::Batch batch;
  bool batch_given = false;
  std::vector<std::string> batch_only;  // options that go with --batch alone
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string error;
    if (arg == "--help" || arg == "-h") {
      line.help = true;
    } else if (arg == "--version") {
      line.version = true;
    } else if (arg == "--simulate") {
      line.simulate = true;
    } else if (arg.rfind("--simulate=", 0) == 0) {
      line.simulate = true;
      line.profile = arg.substr(std::string_view("--simulate=").size());
      if (line.profile.empty()) return {std::nullopt, "--simulate= needs a profile name"};
      // CHIP:PROFILE puts an adapter chip in front of the ECU (CHIP:replay:FILE too).
      const auto colon = line.profile.find(':');
      if (colon != std::string::npos && line.profile.compare(0, colon, "replay") != 0) {
        line.chip = line.profile.substr(0, colon);
        line.profile.erase(0, colon + 1);
        if (line.chip.empty()) return {std::nullopt, "--simulate=:PROFILE needs a chip name before ':'"};
      }
      if (line.profile.rfind("replay:", 0) == 0) {
        line.replay = line.profile.substr(std::string_view("replay:").size());
        line.profile.clear();
        if (line.replay->empty()) return {std::nullopt, "--simulate=replay: needs a trace file"};
      }
    } else if (auto port = ValueOf("--port", args, i, error)) {
      if (!error.empty()) return {std::nullopt, error};
      const PortOverrideParse parsed = ParsePortOverride(*port);
      if (!parsed.value) return {std::nullopt, "--port: " + parsed.error};
      if (line.ports.count(parsed.value->number) != 0) {
        return {std::nullopt, "--port: port " + std::to_string(parsed.value->number) + " is given twice"};
      }
      line.ports[parsed.value->number] = parsed.value->path;
    } else if (auto adapter = ValueOf("--adapter", args, i, error)) {
      if (!error.empty()) return {std::nullopt, error};
      if (*adapter != "cable" && *adapter != "elm327") {
        return {std::nullopt, "--adapter is cable or elm327, not '" + *adapter + "'"};
      }
      line.adapter = *adapter;
    } else if (auto settings = ValueOf("--settings", args, i, error)) {
      if (!error.empty()) return {std::nullopt, error};
      if (settings->empty()) return {std::nullopt, "--settings needs a file name"};
      line.settings_file = *settings;
    } else if (auto trace = ValueOf("--trace", args, i, error)) {
      if (!error.empty()) return {std::nullopt, error};
      if (trace->empty()) return {std::nullopt, "--trace needs a file name"};
      line.trace_file = *trace;
    } else if (auto max = ValueOf("--trace-max", args, i, error)) {
      if (!error.empty()) return {std::nullopt, error};
      const auto bytes = ParseByteSize(*max);
      if (!bytes || (*bytes != 0 && *bytes < kMinTraceMaxBytes)) {
        return {std::nullopt,
                "--trace-max: expected a size of at least 4K, e.g. 100M or 2G (or 0 for no limit), not '" + *max + "'"};
      }
      line.trace_max = *bytes;
    } else if (auto check = ValueOf("--check-port", args, i, error)) {
      if (!error.empty()) return {std::nullopt, error};
      const bool with_path = check->find('=') != std::string::npos;
      // "N" alone is read as "N=" with a placeholder device.
      const PortOverrideParse parsed = ParsePortOverride(with_path ? *check : *check + "=-");
      if (!parsed.value) return {std::nullopt, "--check-port: " + parsed.error};
      line.check_port = parsed.value->number;
      line.check_port_path = with_path ? parsed.value->path : std::string();
    } else if (arg == "--decode") {
      line.decode = true;
    } else if (arg == "--read-codes" || arg == "--clear-codes" || arg == "--identify") {
      const CodesOption job = arg == "--read-codes"    ? CodesOption::kRead
                              : arg == "--clear-codes" ? CodesOption::kClear
                                                       : CodesOption::kIdentify;
      if (line.codes_job && *line.codes_job != job) {
        return {std::nullopt, "give one of --read-codes, --clear-codes and --identify"};
      }
      line.codes_job = job;
    } else if (arg == "--yes") {
      line.yes = true;
    } else if (auto wake = ValueOf("--wake", args, i, error)) {
      if (!error.empty()) return {std::nullopt, error};
      const WakeOptionParse parsed = ParseWakeOption(*wake);
      if (!parsed.value) return {std::nullopt, parsed.error};
      line.wake = parsed.value;
    } else if (auto codes = ValueOf("--codes", args, i, error)) {
      if (!error.empty()) return {std::nullopt, error};
      if (codes->empty()) return {std::nullopt, "--codes needs a file name"};
      line.codes_file = *codes;
    } else if (line.decode && arg.rfind("-", 0) != 0) {
      line.decode_frames.push_back(arg);
    } else if (auto values_csv = ValueOf("--values-csv", args, i, error)) {
      if (!error.empty()) return {std::nullopt, error};
      if (values_csv->empty()) return {std::nullopt, "--values-csv needs a file name"};
      line.values_csv = *values_csv;
    } else if (auto batch_file = ValueOf("--batch", args, i, error)) {
      if (!error.empty()) return {std::nullopt, error};
      if (batch_file->empty()) return {std::nullopt, "--batch needs a command file"};
      batch.command_file = *batch_file;
      batch_given = true;
    } else if (auto interval = ValueOf("--interval", args, i, error)) {
      if (!error.empty() || !(batch.interval_ms = Count("--interval", *interval, 0, error))) {
        return {std::nullopt, error};
      }
      batch_only.push_back("--interval");
    } else if (auto cycles = ValueOf("--cycles", args, i, error)) {
      std::optional<std::int32_t> n;
      if (!error.empty() || !(n = Count("--cycles", *cycles, 0, error))) return {std::nullopt, error};
      batch.cycles = static_cast<std::uint64_t>(*n);
      batch_only.push_back("--cycles");
    } else if (auto duration = ValueOf("--duration", args, i, error)) {
      std::optional<std::int32_t> n;
      if (!error.empty() || !(n = Count("--duration", *duration, 1, error))) return {std::nullopt, error};
      batch.duration_s = static_cast<std::uint32_t>(*n);
      batch_only.push_back("--duration");
    } else if (auto csv = ValueOf("--csv", args, i, error)) {
      if (!error.empty()) return {std::nullopt, error};
      if (csv->empty()) return {std::nullopt, "--csv needs a file name, or - for the standard output"};
      batch.csv = *csv;
      batch_only.push_back("--csv");
    } else if (auto number = ValueOf("--port-number", args, i, error)) {
      std::optional<std::int32_t> n;
      if (!error.empty() || !(n = Count("--port-number", *number, 1, error))) return {std::nullopt, error};
      batch.port_number = *n;
      batch_only.push_back("--port-number");
    } else if (arg == "--no-checksum") {
      batch.checksum = false;
      batch_only.push_back("--no-checksum");
    } else if (auto shot = ValueOf("--demo-screenshot", args, i, error)) {
      if (!error.empty()) return {std::nullopt, error};
      if (shot->empty()) return {std::nullopt, "--demo-screenshot needs a file name"};
      line.demo_screenshot = *shot;
    } else {
      return {std::nullopt, "unknown argument '" + arg + "'"};
    }
  }
  if (line.trace_max && !line.trace_file) return {std::nullopt, "--trace-max needs --trace=FILE"};
  if (!batch_given && !batch_only.empty()) return {std::nullopt, batch_only.front() + " goes with --batch=COMMANDFILE"};
  if (batch_given) {
    if (batch.cycles && batch.duration_s) return {std::nullopt, "--cycles and --duration exclude each other"};
    if (line.values_csv) {
      return {std::nullopt, "--values-csv is the window's: a batch run writes its values with --csv"};
    }
    if (line.decode || line.check_port || line.demo_screenshot || line.codes_job) {
      return {std::nullopt,
              "--batch runs alone: not with --decode, --check-port, --demo-screenshot, --read-codes, "
              "--clear-codes or --identify"};
    }
    if (!batch.port_number && line.ports.size() > 1) {
      return {std::nullopt, "--batch opens one port: give --port-number=N with several --port"};
    }
    if (!batch.port_number && line.ports.size() == 1) batch.port_number = line.ports.begin()->first;
    line.batch = batch;
  }
  if (line.codes_file && (line.check_port || line.codes_job == CodesOption::kIdentify)) {
    return {std::nullopt, "--codes goes with --decode, --read-codes, --clear-codes or the window"};
  }
  if (line.codes_job) {
    if (line.decode || line.check_port || line.demo_screenshot) {
      return {std::nullopt,
              "--read-codes, --clear-codes and --identify go without --decode, --check-port and "
              "--demo-screenshot"};
    }
    if (*line.codes_job == CodesOption::kClear && !line.yes) {
      return {std::nullopt,
              "--clear-codes erases the ECU's trouble codes, the freeze frames and the readiness monitors' "
              "results: add --yes to clear them"};
    }
    if (line.ports.size() > 1) {
      return {std::nullopt, "--read-codes, --clear-codes and --identify open one port: give one --port N=PATH"};
    }
    if (line.ports.size() == 1) line.codes_port = line.ports.begin()->first;
  } else {
    if (line.yes) return {std::nullopt, "--yes goes with --clear-codes"};
    if (line.wake && !line.batch) {
      return {std::nullopt, "--wake goes with --read-codes, --clear-codes, --identify or --batch"};
    }
  }
  if (line.simulate && !line.check_port_path.empty()) {
    return {std::nullopt, "--check-port: with --simulate give just the port number (--check-port N)"};
  }
  if (line.simulate && !line.ports.empty()) {
    return {std::nullopt, "--port and --simulate exclude each other: with --simulate every port is simulated"};
  }
  return {line, {}};
}

std::string VersionText(const std::string& program) { return program + " " + KLINE_VERSION + "\n"; }

std::string UsageText(const std::string& program, const std::vector<std::string>& profiles,
                      const std::vector<std::string>& chips) {
  std::string names;
  for (const auto& line : profiles) names += "                           " + line + "\n";
  std::string chip_names;
  for (const auto& line : chips) chip_names += "                           " + line + "\n";
  return "Usage: " + program +
         " [--port N=PATH]... | [--simulate[=PROFILE]]\n"
         "       " +
         program +
         " --decode [--codes=FILE] [HEX...]\n"
         "       " +
         program +
         " --read-codes [--codes=FILE] | --clear-codes --yes | --identify\n"
         "                [--wake=...] [--port N=PATH | --simulate[=PROFILE]]\n"
         "       " +
         program +
         " --batch=COMMANDFILE [--wake=...] [--port N=PATH | --simulate[=PROFILE]]\n"
         "                [--interval=MS] [--cycles=N | --duration=S] [--csv=OUT] [--trace=FILE]\n"
         "       " +
         program +
         " --version | --help\n"
         "A tester for engine control units on the K-line (ISO 9141-2, ISO 14230).\n"
         "\n"
         "  --port N=PATH          port number N (the window's port field) opens the\n"
         "                         serial device PATH; repeatable. Without it port N\n"
         "                         is what \"Port...\" in the window last mapped it to\n"
         "                         (~/.config/kline-tester/ports), else /dev/ttyS(N-1).\n"
         "                         Not on Windows, where port N is \\\\.\\COMN itself.\n"
         "  --simulate[=PROFILE]   every port number opens the built-in simulated\n"
         "                         K-line with a simulated ECU (default: default).\n"
         "                         Profiles, the wake-ups they answer and their times:\n" +
         names +
         "  --simulate=replay:FILE the simulated ECU answers as the ECU recorded in the\n"
         "                         line trace FILE did (docs/line-trace.md).\n"
         "  --simulate=CHIP[:PROFILE]  a simulated ELM327-type adapter chip stands in\n"
         "                         front of the simulated ECU (PROFILE, or replay:FILE):\n"
         "                         the port talks to the chip at its rate, and the chip\n"
         "                         works the K-line. The chips:\n" +
         chip_names +
         ""
         "  --adapter=KIND         what joins the port to the K-line: cable (a plain\n"
         "                         K-line cable, the default; the tester makes the\n"
         "                         wake-ups) or elm327 (an ELM327 or STN adapter: the\n"
         "                         chip makes them on its own timing, the tester finds\n"
         "                         its rate and sends it the requests). elm327 is the\n"
         "                         default with --simulate=CHIP.\n"
         "  --trace=FILE           write the line trace to FILE as it is recorded: a\n"
         "                         regular file or a pipe (--trace=/dev/stdout | ...).\n"
         "  --trace-max=SIZE       when FILE would grow past SIZE bytes (K, M, G: powers\n"
         "                         of 1024; default 100M, 0: no limit), it is\n"
         "                         kept as FILE.1 (replacing an older one) and FILE\n"
         "                         begins anew.\n"
         "  --demo-screenshot=PATH open the port, wake the ECU, poll it for about two\n"
         "                         seconds, save a picture of the window to PATH and quit.\n"
         "  --check-port N[=PATH]  check port N (or the device PATH) and its cable\n"
         "                         without an ECU: one line per check (ok, warning,\n"
         "                         failed or skipped, with the fix), then quit with\n"
         "                         0 when nothing failed, 1 when a check failed.\n"
         "  --decode [HEX...]      print what each frame means (\"48 6B 10 41 0C 0C 30 4C\",\n"
         "                         one argument a frame; without one, each line of the\n"
         "                         standard input), one block a frame, then quit with 0\n"
         "                         when every frame parsed, 1 when one did not (not hex,\n"
         "                         a bad checksum, a wrong length: the block says why).\n"
         "  --codes=FILE           a CSV file of code,description lines (P0301,Cylinder\n"
         "                         1 misfire) shown beside the codes: by --decode,\n"
         "                         --read-codes, --clear-codes and the Codes window.\n"
         "  --read-codes           open the port (the one --port names, else 2), wake\n"
         "                         the ECU, print the warning lamp, the stored and the\n"
         "                         pending trouble codes (with their status on ISO\n"
         "                         14230), then quit; no display needed.\n"
         "  --clear-codes --yes    the same, clearing the trouble codes, freeze frames\n"
         "                         and readiness monitors' results, then printing what\n"
         "                         is left; without --yes it refuses.\n"
         "  --identify             the same, printing the VIN, the calibration IDs and\n"
         "                         on ISO 14230 the ECU's identification.\n" +
         WakeOptionHelp() +
         "                         (--read-codes, --clear-codes, --identify, --batch).\n"
         "  --values-csv=FILE      the window appends every decoded value to FILE as\n"
         "                         it comes (CSV: time_us,wall_time,ecu,service,pid,\n"
         "                         name,value,unit,raw,note), as \"Log to CSV...\" in\n"
         "                         the Values window (Ctrl+E) does.\n"
         "  --batch=COMMANDFILE    no window, no display: open the port, wake the ECU\n"
         "                         as --wake says (default fast init), send the file's\n"
         "                         requests in order (one a line, as \"Load\" reads\n"
         "                         them; the checksum appended as \"ChS\" does), each\n"
         "                         once the line has been quiet for the interval after\n"
         "                         the answer, and write the decoded values as CSV;\n"
         "                         progress and errors on stderr. Ctrl+C ends it\n"
         "                         cleanly. With it:\n"
         "    --port-number=N      the port to open (default: that of --port, else 2).\n"
         "    --interval=MS        quiet line after an answer before the next request\n"
         "                         (default 60; at least P2 max, 55 ms, while waiting).\n"
         "    --cycles=N           the file N times (default once; 0: until Ctrl+C).\n"
         "    --duration=S         the file again and again for S seconds.\n"
         "    --csv=OUT            the values' CSV file (default -: standard output);\n"
         "                         requests refused or unanswered get a row that says so.\n"
         "    --no-checksum        the file's requests carry their checksum.\n"
         "  --settings=FILE        the window starts with the settings saved in FILE\n"
         "                         (\"Save settings...\" in the request list's menu;\n"
         "                         docs/settings.md). A file that does not read whole\n"
         "                         is refused with its line and the reason (exit 2).\n"
         "  --version              print the program's version and quit.\n"
         "  --help                 this text.\n"
         "\n"
         "Exit codes: 0 fine; 1 a check failed, a frame of --decode did not parse,\n"
         "the ECU refused or did not answer a request of --read-codes, --clear-codes,\n"
         "--identify or --batch, the port was lost in a batch run, or the trace file\n"
         "misses events; 2 bad arguments, a replay, trace, code, command, CSV or\n"
         "settings file that cannot be used, or a port that did not open or an ECU\n"
         "that did not wake.\n"
         "\n"
         "Without a display, set QT_QPA_PLATFORM=offscreen to run headless.\n";
}

}  // namespace app
