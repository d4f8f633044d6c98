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
    } else if (auto shot = ValueOf("--demo-screenshot", args, i, error)) {
      if (!error.empty()) return {std::nullopt, error};
      if (shot->empty()) return {std::nullopt, "--demo-screenshot needs a file name"};
      line.demo_screenshot = *shot;
    } else {
      return {std::nullopt, "unknown argument '" + arg + "'"};
    }
  }
  if (line.trace_max && !line.trace_file) return {std::nullopt, "--trace-max needs --trace=FILE"};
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
    if (line.wake) return {std::nullopt, "--wake goes with --read-codes, --clear-codes or --identify"};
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
         "  --version              print the program's version and quit.\n"
         "  --help                 this text.\n"
         "\n"
         "Exit codes: 0 fine; 1 a check failed, a frame of --decode did not parse,\n"
         "the ECU refused or did not answer a request of --read-codes, --clear-codes\n"
         "or --identify, or the trace file misses events; 2 bad arguments, a replay,\n"
         "trace or code file that cannot be used, or a port that did not open or an\n"
         "ECU that did not wake.\n"
         "\n"
         "Without a display, set QT_QPA_PLATFORM=offscreen to run headless.\n";
}

}  // namespace app
