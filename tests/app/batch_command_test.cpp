// kline-tester --batch on the simulated line, on virtual time: the CSV of a
// run, its progress lines, and its exit status for every way a run ends (all
// answered, a refusal, an ECU that does not wake, a port that does not open,
// a pulled cable mid-run, a bad command file), and a replay of a recorded
// run giving the same values.
#include "app/batch_command.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "headless/session_runner.h"
#include "sim/chip_profile.h"
#include "sim/ecu_profile.h"
#include "sim/replay_script.h"
#include "sim/sim_device.h"
#include "sim/simulated_line.h"
#include "tests/support/temp_dir.h"
#include "tests/support/virtual_clock.h"
#include "tests/support/virtual_event_loop.h"
#include "tests/support/virtual_platform.h"
#include "trace/trace_file.h"

namespace app {
namespace {

using namespace std::chrono_literals;

class BatchRig {
 public:
  explicit BatchRig(const sim::EcuProfile& profile)
      : line(std::make_shared<sim::SimulatedLine>(profile, clock)), devices(line) {}
  explicit BatchRig(const std::string& profile) : BatchRig(*sim::FindProfile(profile)) {}
  // An ELM327-type chip in front of the ECU, through the adapter's link.
  BatchRig(const std::string& profile, const std::string& chip)
      : line(std::make_shared<sim::SimulatedLine>(*sim::FindProfile(profile), *sim::FindChip(chip), clock)),
        devices(line) {
    setup.elm327 = true;
  }

  // Runs the batch with `requests` as the command file; the CSV and the
  // standard error are kept.
  int Run(const std::string& requests, CommandLine::Batch options = {}) {
    options.command_file = dir.Write("requests.ecu", requests);
    if (options.csv == "-") options.csv = dir.PathOf("values.csv");
    setup.options = options;
    setup.devices = &devices;
    setup.loop = &loop;
    setup.platform = &os;
    setup.catch_interrupt = false;
    std::ostringstream err;
    const int code = RunBatch(setup, "kline-tester", err);
    errors = err.str();
    csv = kline_test::TempDir::Read(options.csv);
    return code;
  }

  // The CSV's rows without their two time columns.
  [[nodiscard]] std::vector<std::string> Values() const {
    std::vector<std::string> rows;
    std::istringstream in(csv);
    std::string row;
    std::getline(in, row);  // the header
    while (std::getline(in, row)) {
      const std::size_t second = row.find(',', row.find(',') + 1);
      rows.push_back(row.substr(second + 1));
    }
    return rows;
  }

  kline_test::TempDir dir;
  kline_test::VirtualClock clock;
  kline_test::VirtualPlatform os{clock};
  std::shared_ptr<sim::SimulatedLine> line;
  sim::SimDeviceProvider devices;
  kline_test::VirtualEventLoop loop{clock};
  BatchSetup setup;
  std::string errors;
  std::string csv;
};

// The window's fast init is the batch run's default wake-up.
CommandLine::Batch FastInit() { return {}; }

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(Batch, EveryRequestAnsweredTwiceOverIsExitZero) {
  BatchRig r("default");
  CommandLine::Batch b = FastInit();
  b.cycles = 2;
  ASSERT_EQ(r.Run("68 6A F1 01 0C\r\n\r\n68 6A F1 01 05\r\n68 6A F1 03\r\n", b), headless::kExitAnswered) << r.errors;
  EXPECT_EQ(r.csv.rfind("time_us,wall_time,ecu,service,pid,name,value,unit,raw,note\n", 0), 0u);
  const std::vector<std::string> once = {
      "10,01,0C,engine speed,780,rpm,0C 30,",
      "10,01,05,engine coolant temperature,20,°C,3C,",
      "10,03,,trouble code,P0301,,03 01,",
      "10,03,,trouble code,P0420,,04 20,",
  };
  std::vector<std::string> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(r.Values(), twice);
  EXPECT_TRUE(Has(r.errors, "cycle 1 of 2: 3 answered, 0 refused, 0 unanswered (")) << r.errors;
  EXPECT_TRUE(Has(r.errors, "cycle 2 of 2: 3 answered, 0 refused, 0 unanswered (")) << r.errors;
  EXPECT_TRUE(Has(r.errors, "kline-tester: --batch: 6 answered, 0 refused, 0 unanswered\n")) << r.errors;
  EXPECT_FALSE(r.line->IsOpen());
}

TEST(Batch, ARefusedRequestIsInTheCsvAndExitOne) {
  BatchRig r("kwp2000+refuse-codes");
  EXPECT_EQ(r.Run("C2 33 F1 01 0C\nC1 33 F1 03\n", FastInit()), headless::kExitUnanswered) << r.errors;
  ASSERT_EQ(r.Values().size(), 2u) << r.csv;
  EXPECT_EQ(r.Values()[0], "11,01,0C,engine speed,780,rpm,0C 30,");
  EXPECT_EQ(r.Values()[1].rfind("11,03,,refused,,,7F 03 ", 0), 0u) << r.Values()[1];
  EXPECT_TRUE(Has(r.errors, "1 answered, 1 refused, 0 unanswered")) << r.errors;
}

TEST(Batch, AnUnansweredRequestIsInTheCsvAndExitOne) {
  BatchRig r("default");
  EXPECT_EQ(r.Run("68 6A F1 01 0C\n68 6A F1 01 7E\n", FastInit()), headless::kExitUnanswered) << r.errors;
  ASSERT_EQ(r.Values().size(), 2u) << r.csv;
  EXPECT_EQ(r.Values()[1], ",01,7E,no answer,,,,no reply");
}

TEST(Batch, AnECUThatDoesNotWakeIsExitTwo) {
  BatchRig r("iso9141");  // answers no fast init
  EXPECT_EQ(r.Run("68 6A F1 01 0C\n", FastInit()), headless::kExitNoLine);
  EXPECT_TRUE(
      Has(r.errors, "kline-tester: --batch: the ECU did not wake: no answer to the start request 81 11 F1 81 04"))
      << r.errors;
  EXPECT_TRUE(r.Values().empty());
  EXPECT_FALSE(r.line->IsOpen());
  BatchRig five("iso9141");
  five.setup.wake.kind = WakeOption::Kind::kFiveBaud;
  five.setup.wake.address = "55";
  EXPECT_EQ(five.Run("68 6A F1 01 0C\n", {}), headless::kExitNoLine);
  EXPECT_TRUE(Has(five.errors, "no key bytes: no ECU answered address 55")) << five.errors;
}

TEST(Batch, APortThatDoesNotOpenIsExitTwo) {
  BatchRig r("default");
  r.line->SetCablePulled(true);
  EXPECT_EQ(r.Run("68 6A F1 01 0C\n", FastInit()), headless::kExitNoLine);
  EXPECT_TRUE(Has(r.errors, "kline-tester: --batch: port 2: ")) << r.errors;
}

TEST(Batch, ACablePulledMidRunEndsItWithExitOneAndTheFilesComplete) {
  BatchRig r("default");
  CommandLine::Batch b = FastInit();
  b.cycles = 0;  // until something ends it
  b.csv = r.dir.PathOf("values.csv");
  r.setup.trace_file = r.dir.PathOf("run.ktrace");
  r.setup.after_answer = [&](int row, std::uint64_t cycle) {
    if (cycle == 3 && row == 0) r.line->SetCablePulled(true);
  };
  EXPECT_EQ(r.Run("68 6A F1 01 0C\n68 6A F1 01 05\n", b), headless::kExitUnanswered) << r.errors;
  EXPECT_TRUE(Has(r.errors, "kline-tester: --batch: port lost: ")) << r.errors;
  EXPECT_TRUE(Has(r.errors, "5 answered, 0 refused, 1 unanswered")) << r.errors;
  ASSERT_FALSE(r.csv.empty());
  EXPECT_EQ(r.csv.back(), '\n');
  EXPECT_EQ(r.Values().back(), ",01,05,no answer,,,,no reply") << r.csv;
  const trace::TraceLoad load = trace::LoadTrace(r.dir.PathOf("run.ktrace"));
  EXPECT_TRUE(load.ok()) << load.error;  // its end record is there
}

TEST(Batch, ADurationRunsTheFileAgainUntilItIsOver) {
  BatchRig r("default");
  CommandLine::Batch b = FastInit();
  b.duration_s = 2;
  const sim::Time start = r.clock.Now();
  EXPECT_EQ(r.Run("68 6A F1 01 0C\n", b), headless::kExitAnswered) << r.errors;
  // 10 requests a second, after a wake-up of about half a second.
  EXPECT_GE(r.Values().size(), 15u);
  EXPECT_LE(r.Values().size(), 22u);
  EXPECT_LT(r.clock.Now() - start, 3s);
}

TEST(Batch, ACommandFileThatCannotBeUsedIsExitTwo) {
  BatchRig missing("default");
  CommandLine::Batch b = FastInit();
  b.command_file = missing.dir.PathOf("missing.ecu");
  missing.setup.options = b;
  missing.setup.devices = &missing.devices;
  missing.setup.loop = &missing.loop;
  missing.setup.platform = &missing.os;
  missing.setup.catch_interrupt = false;
  std::ostringstream err;
  EXPECT_EQ(RunBatch(missing.setup, "kline-tester", err), headless::kExitNoLine);
  EXPECT_TRUE(Has(err.str(), "--batch: Cannot open file ")) << err.str();

  BatchRig bad("default");
  EXPECT_EQ(bad.Run("68 6A F1 01 0C\nhello\n", FastInit()), headless::kExitNoLine);
  EXPECT_TRUE(Has(bad.errors, "requests.ecu:2: not a hex request: hello")) << bad.errors;
  EXPECT_FALSE(bad.line->IsOpen());  // nothing was opened

  BatchRig empty("default");
  EXPECT_EQ(empty.Run("\n\n", FastInit()), headless::kExitNoLine);
  EXPECT_TRUE(Has(empty.errors, "requests.ecu: no requests in it")) << empty.errors;

  BatchRig csv("default");
  CommandLine::Batch to_nowhere = FastInit();
  to_nowhere.csv = csv.dir.PathOf("no-folder/values.csv");
  csv.setup.options = to_nowhere;
  EXPECT_EQ(csv.Run("68 6A F1 01 0C\n", to_nowhere), headless::kExitNoLine);
  EXPECT_TRUE(Has(csv.errors, "--batch: --csv: ")) << csv.errors;
}

// The rows with the coolant's value left out: it warms with the time, and
// an adapter's wake-up takes longer than the cable's.
std::vector<std::string> Steady(std::vector<std::string> rows) {
  for (std::string& row : rows) {
    if (row.find("engine coolant temperature,") != std::string::npos) row = "(coolant)";
  }
  return rows;
}

// Through an ELM327 adapter: no echo, whole frames from the chip, the
// wake-ups made by the chip on its own timing; the same values as on the
// cable.
TEST(Batch, TheSameRunThroughAnAdapterChipGivesTheSameValues) {
  const std::string requests = "68 6A F1 01 0C\n68 6A F1 01 05\n68 6A F1 03\n";
  BatchRig cable("iso9141");
  cable.setup.wake.kind = WakeOption::Kind::kFiveBaud;
  ASSERT_EQ(cable.Run(requests, {}), headless::kExitAnswered) << cable.errors;
  for (const char* chip : {"elm327", "stn1110"}) {
    BatchRig adapter("iso9141", chip);
    adapter.setup.wake.kind = WakeOption::Kind::kFiveBaud;
    EXPECT_EQ(adapter.Run(requests, {}), headless::kExitAnswered) << chip << ": " << adapter.errors;
    EXPECT_EQ(Steady(adapter.Values()), Steady(cable.Values())) << chip << "\n" << adapter.csv;
  }
  BatchRig fast("kwp2000", "elm327");
  EXPECT_EQ(fast.Run("C2 33 F1 01 0C\n", {}), headless::kExitAnswered) << fast.errors;
  ASSERT_EQ(fast.Values().size(), 1u) << fast.csv;
  EXPECT_EQ(fast.Values()[0], "11,01,0C,engine speed,780,rpm,0C 30,");
}

TEST(Batch, AReplayOfARecordedRunGivesTheSameValues) {
  const std::string requests = "68 6A F1 01 0C\n68 6A F1 01 05\n68 6A F1 01 0D\n68 6A F1 03\n68 6A F1 01 7E\n";
  CommandLine::Batch b = FastInit();
  b.cycles = 3;
  BatchRig recorded("default");
  const std::string trace_path = recorded.dir.PathOf("recorded.ktrace");
  recorded.setup.trace_file = trace_path;
  const int recorded_code = recorded.Run(requests, b);
  EXPECT_EQ(recorded_code, headless::kExitUnanswered) << recorded.errors;  // PID 7E has no answer
  ASSERT_EQ(recorded.Values().size(), 18u) << recorded.csv;

  const trace::TraceLoad load = trace::LoadTrace(trace_path);
  ASSERT_TRUE(load.ok()) << load.error;
  const auto script = std::make_shared<const sim::ReplayScript>(sim::ReplayScript::FromTrace(load.events));
  BatchRig replayed(script->Profile(script));
  replayed.setup.write_note = [&](const std::uint8_t* data, std::size_t count) {
    return sim::ReplayWriteNote(*script, *replayed.line, data, count);
  };
  EXPECT_EQ(replayed.Run(requests, b), recorded_code) << replayed.errors;
  EXPECT_EQ(replayed.Values(), recorded.Values());
}

}  // namespace
}  // namespace app
