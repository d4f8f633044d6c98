#include "app/run_tester.h"

#include <QApplication>
#include <QScreen>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/codes_command.h"
#include "app/batch_command.h"
#include "app/command_line.h"
#include "app/decode_command.h"
#include "app/demo.h"
#include "app/display_check.h"
#include "app/port_check_command.h"
#include "app/system_console.h"
#include "app/system_devices.h"
#include "app/system_realtime_broker.h"
#include "app/trace_file_link.h"
#include "console/settings_file.h"
#include "console/tform1.h"
#include "decode/code_descriptions.h"
#include "sim/chip_profile.h"
#include "sim/ecu_profile.h"
#include "sim/replay_script.h"
#include "sim/sim_device.h"
#include "sim/simulated_line.h"
#include "trace/trace_file.h"
#include "trace/trace_file_writer.h"

namespace app {
namespace {

std::string ProgramName(const char* argv0) {
  const std::string path = argv0 == nullptr ? "kline-tester" : argv0;
  const auto slash = path.find_last_of("/\\");  // either separator on Windows
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int RunTester(int argc, char** argv) {
  UseParentConsole();
  const std::string program = ProgramName(argc > 0 ? argv[0] : nullptr);
  const CommandLineParse parsed =
      ParseCommandLine(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  if (!parsed.value) {
    std::cerr << program << ": " << parsed.error << "\nTry '" << program << " --help'.\n";
    return 2;
  }
  const CommandLine& options = *parsed.value;
  if (options.help) {
    std::cout << UsageText(program, sim::ProfileHelpLines(), sim::ChipHelpLines());
    return 0;
  }
  if (options.version) {
    std::cout << VersionText(program);
    return 0;
  }
  // The user's code descriptions, for --decode, the codes jobs and the Codes window.
  decode::CodeFileLoad codes;
  if (options.codes_file) {
    codes = decode::LoadCodeDescriptions(*options.codes_file);
    if (!codes.error.empty()) {
      std::cerr << program << ": --codes: " << codes.error << "\n";
      return 2;
    }
    for (const auto& problem : codes.problems) {
      std::cerr << program << ": " << *options.codes_file << ":" << problem.line << ": " << problem.reason
                << " (line left out)\n";
    }
  }
  const decode::CodeDescriptions* descriptions = options.codes_file ? &codes.descriptions : nullptr;
  if (options.decode) {
    // No device, no window: the frames given, or standard input.
    return RunDecode(options.decode_frames, std::cin, std::cout, descriptions);
  }

  std::unique_ptr<serial::DeviceProvider> devices;
  // The ELM327 link when asked for, or by default in front of a simulated chip.
  bool elm327 = options.adapter == std::optional<std::string>("elm327");
  std::unique_ptr<console::PortChoice> port_choice;  // "Port..." in the window
  std::shared_ptr<const sim::ReplayScript> replay;
  std::shared_ptr<sim::SimulatedLine> simulated_line;
  if (options.replay) {
    // A file that is no trace at all is refused; a damaged one is reported
    // and the program goes on, replaying what could be read.
    const trace::TraceLoad load = trace::LoadTrace(*options.replay);
    if (!load.recognised) {
      std::cerr << program << ": --simulate=replay: " << load.error << "\n";
      return 2;
    }
    if (!load.ok()) std::cerr << program << ": " << load.error << "\n";
    replay = std::make_shared<const sim::ReplayScript>(sim::ReplayScript::FromTrace(load.events));
  }
  if (options.simulate) {
    // --simulate=CHIP alone names a chip in front of the default ECU.
    std::string chip_name = options.chip;
    std::string profile_name = options.profile;
    if (chip_name.empty() && sim::FindChip(profile_name)) chip_name = std::exchange(profile_name, std::string());
    std::optional<sim::ChipProfile> chip;
    if (!chip_name.empty()) {
      chip = sim::FindChip(chip_name);
      if (!chip) {
        std::string names;
        for (const sim::ChipProfile& c : sim::ChipProfiles()) names += (names.empty() ? "" : ", ") + c.name;
        std::cerr << program << ": no simulated adapter chip '" << chip_name << "'; the chips are " << names
                  << "\nTry '" << program << " --help'.\n";
        return 2;
      }
    }
    auto profile = profile_name.empty() ? std::optional(sim::DefaultProfile()) : sim::FindProfile(profile_name);
    if (replay) profile = replay->Profile(replay);
    if (!profile) {
      std::string names;
      for (const std::string& name : sim::ProfileNames()) names += (names.empty() ? "" : ", ") + name;
      std::cerr << program << ": no simulated ECU profile '" << profile_name << "'; the profiles are " << names
                << "\nTry '" << program << " --help'.\n";
      return 2;
    }
    if (chip && !options.adapter) elm327 = true;
    simulated_line =
        chip ? std::make_shared<sim::SimulatedLine>(*profile, *chip) : std::make_shared<sim::SimulatedLine>(*profile);
    devices = std::make_unique<sim::SimDeviceProvider>(simulated_line);
  } else {
    // The port numbers the operator mapped with "Port..." before, under
    // the command line's --port.
    core::Result<SystemDevices> made = MakeSystemDevices(options.ports, /*remembered=*/true);
    if (!made.ok()) {
      std::cerr << program << ": " << made.error().message << "\nTry '" << program << " --help'.\n";
      return 2;
    }
    SystemDevices& system = made.value();
    for (const std::string& warning : system.warnings) std::cerr << program << ": " << warning << " (left out)\n";
    devices = std::move(system.provider);
    port_choice = std::move(system.choice);
  }

  if (options.check_port) {
    // A device given with the port number stands in for that number only.
    std::unique_ptr<serial::DeviceProvider> given;
    if (!options.check_port_path.empty()) {
      core::Result<SystemDevices> made = MakeSystemDevices({{*options.check_port, options.check_port_path}});
      if (!made.ok()) {
        std::cerr << program << ": " << made.error().message << "\n";
        return 2;
      }
      given = std::move(made.value().provider);
    }
    return PrintPortCheck(CheckPortLines(given ? *given : *devices, options.simulate, *options.check_port, elm327),
                          std::cout);
  }

  // The wake-ups without a window ask the real-time broker too; nothing
  // before this point wakes an ECU, so the forms above go without it.
  std::optional<WindowlessRealtimeBroker> windowless_realtime;
  if (options.batch || options.codes_job) windowless_realtime.emplace(argc, argv);

  if (options.batch) {
    // No window and no display: the runner stands in for both.
    BatchSetup batch;
    batch.options = *options.batch;
    batch.wake = options.wake.value_or(WakeOption());
    batch.devices = devices.get();
    batch.elm327 = elm327;
    batch.trace_file = options.trace_file;
    batch.trace_max = options.trace_max;
    if (replay) {
      batch.write_note = [replay, simulated_line](const std::uint8_t* data, std::size_t count) {
        return sim::ReplayWriteNote(*replay, *simulated_line, data, count);
      };
    }
    batch.progress_bar = StandardErrorIsTerminal();
    return RunBatch(batch, program, std::cerr);
  }

  if (options.codes_job) {
    // No window: the report on the standard output.
    CodesRun run;
    run.job = *options.codes_job;
    run.port_number = options.codes_port;
    run.wake = options.wake.value_or(WakeOption());
    run.descriptions = descriptions;
    run.program = program;
    run.elm327 = elm327;
    run.trace_file = options.trace_file;
    run.trace_max = options.trace_max;
    if (replay) {
      run.write_note = [replay, simulated_line](const std::uint8_t* data, std::size_t count) {
        return sim::ReplayWriteNote(*replay, *simulated_line, data, count);
      };
    }
    return RunCodesCommand(run, *devices, std::cout, std::cerr);
  }

  // Refused at start, before the window, with its line and the reason:
  // nothing of a file that does not read whole is applied.
  std::optional<console::WindowSettings> settings;
  if (options.settings_file) {
    core::Result<console::WindowSettings> loaded = console::LoadSettingsFile(*options.settings_file);
    if (!loaded.ok()) {
      std::cerr << program << ": --settings: " << loaded.error().message << "\n";
      return 2;
    }
    settings = std::move(loaded).value();
  }

  if (const auto no_display = NoDisplayReason(ProcessEnvironment)) {
    std::cerr << program << ": " << *no_display << "\n";
    return 1;
  }

  QApplication application(argc, argv);
  // Asked only for a wake-up pattern whose priority the kernel refuses us.
  const std::unique_ptr<core::RealtimeBroker> realtime_broker = MakeSystemRealtimeBroker();
  const core::ScopedRealtimeBroker realtime_broker_in_use(realtime_broker.get());
  PrintingErrorBox printing_errors;
  console::WindowServices services;
  services.devices = devices.get();
  services.link = elm327 ? console::LinkKind::kElm327 : console::LinkKind::kDumbCable;
  if (options.demo_screenshot) services.error_box = &printing_errors;
  // Declared before the window, so that it takes the window's last events
  // (the close) before it writes its end record. Opened before the window:
  // a file that cannot take the trace is refused at start.
  trace::TraceFileWriter trace_file;
  static_assert(trace::kDefaultTraceMaxBytes == 100ULL << 20, "--help gives the default as 100M");
  if (options.trace_file) {
    trace::TraceFileOptions file_options;
    if (options.trace_max) file_options.max_bytes = *options.trace_max;
    if (const core::Result<void> opened = trace_file.Open(*options.trace_file, file_options); !opened.ok()) {
      std::cerr << program << ": --trace: " << opened.error().message << "\n";
      return 2;
    }
  }
  int code = 0;
  {
    console::TForm1 form(services);
    form.SetPortCheck([&devices, &options, elm327](int number) {
      return CheckPortLines(*devices, options.simulate, number, elm327);
    });
    if (options.codes_file) form.SetCodeFile(*options.codes_file);
    form.SetPortChoice(port_choice.get());
    if (settings) {
      const std::string notes = form.ApplySettings(*settings);
      form.StatusBar1->SetPanelText(QStringLiteral("Settings loaded from ") +
                                    QString::fromLocal8Bit(options.settings_file->c_str()) +
                                    (notes.empty() ? QString() : QStringLiteral("; ") + QString::fromStdString(notes)));
    }
    std::optional<TraceFileLink> trace_link;
    if (trace_file.IsOpen()) trace_link.emplace(form, trace_file);
    // A file that cannot take the values is refused at start, as the trace's.
    if (options.values_csv) {
      const QString error = form.StartValueLog(QString::fromStdString(*options.values_csv));
      if (!error.isEmpty()) {
        std::cerr << program << ": --values-csv: " << error.toStdString() << "\n";
        return 2;
      }
    }
    if (replay) {
      form.LineTrace().SetWriteNote([replay, simulated_line](const std::uint8_t* data, std::size_t count) {
        return sim::ReplayWriteNote(*replay, *simulated_line, data, count);
      });
    }
    if (const QScreen* screen = form.screen()) {
      form.move(screen->availableGeometry().center() - form.rect().center());
    }
    form.show();
    code = options.demo_screenshot ? RunDemoScreenshot(form, QString::fromStdString(*options.demo_screenshot))
                                   : QApplication::exec();
  }
  // Events the file misses (a full disk, a reader gone or too slow) make
  // the exit status say so.
  if (const core::Result<void> closed = trace_file.Close(); !closed.ok()) {
    std::cerr << program << ": " << closed.error().message << "\n";
    if (code == 0) code = 1;
  }
  return code;
}

}  // namespace app
