// The Codes window's jobs (read, clear, identify: diag/) on the ELM327
// link: through a simulated chip they give the report the plain cable gives
// on the same simulated ECU, row for row, whether the chip makes the wake-up
// with ATFI/ATSI or, as a cheap copy does, with the first request.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "diag/jobs.h"
#include "diag/report.h"
#include "diag/transaction.h"
#include "diag/wakeup_tracker.h"
#include "elm/elm327_link.h"
#include "sim/chip_profile.h"
#include "sim/ecu_profile.h"
#include "sim/sim_device.h"
#include "sim/simulated_line.h"
#include "tests/support/headless_tester.h"
#include "tests/support/virtual_clock.h"
#include "tests/support/virtual_platform.h"
#include "tests/support/virtual_time_queue.h"

namespace {

using namespace std::chrono_literals;
using diag::JobKind;
using Rows = std::vector<std::string>;

// A session on the cable or on the ELM327 link (chip non-empty), with the
// Codes window's Qt-free parts on it.
class CodesBench {
 public:
  CodesBench(const std::string& ecu, const std::string& chip)
      : line(chip.empty() ? std::make_shared<sim::SimulatedLine>(*sim::FindProfile(ecu), clock)
                          : std::make_shared<sim::SimulatedLine>(*sim::FindProfile(ecu), *sim::FindChip(chip), clock)),
        devices(line),
        tester(MakeTester(!chip.empty())),
        tracker(tester->session(), *tester),
        transaction(tester->session(), tracker, queue.Wakers()),
        run(transaction, tracker) {
    tester->port_number = 1;
  }

  bool Wake(bool fast) {
    if (fast) {
      tester->session().FastInit();
    } else {
      tester->session().FiveBaudInit();
    }
    (void)queue.RunUntil([&] { return tracker.State().readiness != diag::Readiness::kWaking; }, 5s);
    return tracker.State().awake();
  }

  // Each row of the report as "section: item value status", the link's own
  // lines under the title left out.
  Rows Run(JobKind kind) {
    std::optional<diag::Report> report;
    run.Start(kind, {}, [&](const diag::Report& r) { report = r; });
    EXPECT_TRUE(queue.RunUntil([&] { return report.has_value(); }, 120s));
    Rows rows;
    if (!report) return rows;
    for (const diag::ReportSection& s : report->sections) {
      for (const diag::ReportRow& r : s.rows) rows.push_back(s.title + ": " + r.item + " " + r.value + " " + r.status);
    }
    failed = report->Failed();
    return rows;
  }

  kline_test::VirtualClock clock;
  kline_test::VirtualPlatform os{clock};  // this thread drives the clock
  std::shared_ptr<sim::SimulatedLine> line;
  sim::SimDeviceProvider devices;
  kline_test::VirtualTimeQueue queue{clock};
  std::unique_ptr<kline_test::HeadlessTester> tester;
  diag::WakeupTracker tracker;
  diag::Transaction transaction;
  diag::JobRun run;
  bool failed = false;

 private:
  std::unique_ptr<kline_test::HeadlessTester> MakeTester(bool elm) {
    const auto pump = [this] { queue.RunPending(); };
    if (!elm) return std::make_unique<kline_test::HeadlessTester>(devices, queue, pump, os, queue.Wakers());
    return std::make_unique<kline_test::HeadlessTester>(
        std::make_unique<elm::Elm327Link>(devices, queue, os, queue.Wakers()), pump, os, queue.Wakers());
  }
};

struct Case {
  const char* ecu;
  const char* chip;
  bool fast;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.chip << " on " << c.ecu << (c.fast ? ", fast init" : ", 5-baud");
}

class CodesOnTheChip : public ::testing::TestWithParam<Case> {};

TEST_P(CodesOnTheChip, ReadIdentifyAndClearAsOnTheCable) {
  const Case& c = GetParam();
  CodesBench cable(c.ecu, "");
  CodesBench chip(c.ecu, c.chip);
  ASSERT_TRUE(cable.Wake(c.fast));
  ASSERT_TRUE(chip.Wake(c.fast)) << chip.tracker.State().text;
  for (JobKind job : {JobKind::kReadCodes, JobKind::kIdentify, JobKind::kClearCodes, JobKind::kReadCodes}) {
    const Rows expected = cable.Run(job);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(chip.Run(job), expected) << diag::JobName(job);
    EXPECT_FALSE(chip.failed) << diag::JobName(job);
  }
}

INSTANTIATE_TEST_SUITE_P(Chips, CodesOnTheChip,
                         ::testing::Values(Case{"default", "elm327", true}, Case{"kwp2000", "stn1110", true},
                                           Case{"iso9141", "elm327", false}, Case{"kwp2000", "elm327-clone", true},
                                           Case{"iso9141", "elm327-clone", false}));

}  // namespace
