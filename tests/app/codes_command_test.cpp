// kline-tester --read-codes, --clear-codes and --identify on the simulated
// line, on virtual time: the report on the standard output and the exit
// status for an ECU that answers, refuses or stays silent, one that does not
// wake, and a port that does not open.
#include "app/codes_command.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "elm/elm327_link.h"
#include "session/dumb_cable_link.h"
#include "sim/chip_profile.h"
#include "sim/ecu_profile.h"
#include "sim/sim_device.h"
#include "sim/simulated_line.h"
#include "tests/support/temp_dir.h"
#include "tests/support/virtual_clock.h"
#include "tests/support/virtual_event_loop.h"
#include "tests/support/virtual_platform.h"

namespace app {
namespace {

class Line {
 public:
  explicit Line(const std::string& profile)
      : line(std::make_shared<sim::SimulatedLine>(*sim::FindProfile(profile), clock)), devices(line) {}

  struct Run {
    int code = -1;
    std::string out;
    std::string err;
  };

  Run Command(CodesOption job, WakeOption::Kind wake = WakeOption::Kind::kFast,
              std::optional<std::string> trace_file = std::nullopt) {
    CodesRun run;
    run.trace_file = trace_file;
    run.job = job;
    run.wake.kind = wake;
    std::ostringstream out;
    std::ostringstream err;
    Run r;
    r.code = RunCodesCommand(
        run,
        [this](core::WindowThreadQueue& queue, core::PlatformServices& platform) {
          return std::make_unique<session::DumbCableLink>(devices, queue, platform);
        },
        loop, os, out, err);
    r.out = out.str();
    r.err = err.str();
    return r;
  }

  kline_test::VirtualClock clock;
  kline_test::VirtualPlatform os{clock};
  std::shared_ptr<sim::SimulatedLine> line;
  sim::SimDeviceProvider devices;
  kline_test::VirtualEventLoop loop{clock};
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(CodesCommand, TheReportAndTheExitStatus) {
  struct Case {
    std::string profile;
    CodesOption job;
    WakeOption::Kind wake;
    int code;
    std::string out;  // a part of the report
    std::string err;  // all of the error output
  };
  const Case cases[] = {
      {"default", CodesOption::kRead, WakeOption::Kind::kFast, 0, "  stored code                       P0301  ", ""},
      {"iso9141", CodesOption::kIdentify, WakeOption::Kind::kFiveBaud, 0,
       "  VIN             3KLTS4NA9P0045678  mode 09 PID 02\n", ""},
      {"kwp2000+refuse-clear", CodesOption::kClear, WakeOption::Kind::kFast, 1,
       "failed: clearDiagnosticInformation: conditionsNotCorrect-requestSequenceError", ""},
      {"iso9141+silent-codes", CodesOption::kRead, WakeOption::Kind::kFiveBaud, 1,
       "  stored codes (mode 03)                failed: no answer from the ECU\n", ""},
      {"iso9141", CodesOption::kRead, WakeOption::Kind::kFast, 2, "",
       "kline-tester: the ECU did not wake: no answer to the start request 81 11 F1 81 04\n"},
      {"kwp2000", CodesOption::kRead, WakeOption::Kind::kNone, 2, "",
       "kline-tester: the ECU is not awake: the ECU has not been woken since the port opened\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    Line line(c.profile);
    const Line::Run r = line.Command(c.job, c.wake);
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, c.out)) << r.out;
    EXPECT_EQ(r.err, c.err);
    if (c.code == 2) {
      EXPECT_EQ(r.out, "");
    }
  }
}

// Through a simulated ELM327: the same report as through the cable.
TEST(CodesCommand, ThroughAnElm327TheSameReport) {
  struct Case {
    const char* profile;
    const char* chip;
    WakeOption::Kind wake;
  };
  for (const Case& c :
       {Case{"default", "elm327", WakeOption::Kind::kFast}, Case{"iso9141", "elm327", WakeOption::Kind::kFiveBaud},
        Case{"iso9141", "elm327-clone", WakeOption::Kind::kFiveBaud},
        // responsePending for 3 s before the codes: past the chip's request time.
        Case{"kwp2000+pending-codes", "elm327", WakeOption::Kind::kFast},
        Case{"kwp2000+pending-codes", "elm327-clone", WakeOption::Kind::kFast}}) {
    const std::string profile = c.profile;
    const WakeOption::Kind wake = c.wake;
    SCOPED_TRACE(profile + " " + c.chip);
    Line cable(profile);
    const Line::Run by_cable = cable.Command(CodesOption::kRead, wake);
    kline_test::VirtualClock clock;
    kline_test::VirtualPlatform os{clock};
    auto line = std::make_shared<sim::SimulatedLine>(*sim::FindProfile(profile), *sim::FindChip(c.chip), clock);
    sim::SimDeviceProvider devices(line);
    kline_test::VirtualEventLoop loop{clock};
    CodesRun run;
    run.wake.kind = wake;
    std::ostringstream out;
    std::ostringstream err;
    const int code = RunCodesCommand(
        run,
        [&](core::WindowThreadQueue& queue, core::PlatformServices& platform) {
          return std::make_unique<elm::Elm327Link>(devices, queue, platform, loop.Wakers());
        },
        loop, os, out, err);
    EXPECT_EQ(code, 0) << out.str() << err.str();
    // The sections after the head's lines (the link, the port, the time).
    const auto sections = [](const std::string& report) { return report.substr(report.find("\n\n")); };
    EXPECT_EQ(sections(out.str()), sections(by_cable.out));
  }
}

TEST(CodesCommand, AClearLastsForTheNextRun) {
  Line line("kwp2000");
  const Line::Run cleared = line.Command(CodesOption::kClear);
  EXPECT_EQ(cleared.code, 0) << cleared.out << cleared.err;
  EXPECT_TRUE(Has(cleared.out, "Clearing\n  trouble codes cleared  yes  clearDiagnosticInformation, every group\n"))
      << cleared.out;
  line.loop.RunUntil([] { return false; }, line.loop.Now() + std::chrono::seconds(6));  // asleep again
  const Line::Run read = line.Command(CodesOption::kRead);
  EXPECT_EQ(read.code, 0);
  EXPECT_TRUE(Has(read.out, "  MIL (warning lamp)                off\n")) << read.out;
  EXPECT_TRUE(Has(read.out, "  trouble codes                     none  readDiagnosticTroubleCodesByStatus\n"))
      << read.out;
}

// --trace=FILE: every request of the job in the file, as in the window's
// trace, with what it was.
TEST(CodesCommand, TheLineTraceToAFile) {
  kline_test::TempDir dir;
  const std::string path = dir.PathOf("codes.ktrace");
  Line line("kwp2000");
  const Line::Run r = line.Command(CodesOption::kRead, WakeOption::Kind::kFast, path);
  EXPECT_EQ(r.code, 0) << r.err;
  const std::string text = kline_test::TempDir::Read(path);
  EXPECT_TRUE(Has(text, "text=diagnostic request: readDiagnosticTroubleCodesByStatus")) << text;
  EXPECT_TRUE(Has(text, "bytes=84 11 F1 18 02 FF 00 9F")) << text;
  const Line::Run refused = line.Command(CodesOption::kRead, WakeOption::Kind::kFast, dir.PathOf("no/such/dir/t"));
  EXPECT_EQ(refused.code, 2);
  EXPECT_TRUE(refused.err.starts_with("kline-tester: --trace: ")) << refused.err;
}

TEST(CodesCommand, APortThatDoesNotOpen) {
  Line line("default");
  line.line->SetCablePulled(true);
  const Line::Run r = line.Command(CodesOption::kIdentify);
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(r.err.starts_with("kline-tester: Error opening com port")) << r.err;
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace app
