#pragma once
// A session on the simulated line on virtual time, with the Codes window's
// Qt-free parts on it: the wake-up tracker, one transaction, a job run.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "diag/jobs.h"
#include "diag/report.h"
#include "diag/transaction.h"
#include "diag/wakeup_tracker.h"
#include "sim/ecu_profile.h"
#include "sim/sim_device.h"
#include "sim/simulated_line.h"
#include "tests/support/headless_tester.h"
#include "tests/support/virtual_clock.h"
#include "tests/support/virtual_platform.h"
#include "tests/support/virtual_time_queue.h"

namespace diag_test {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

inline constexpr sim::Duration kPatience = 60s;  // of virtual time

class DiagBench {
 public:
  explicit DiagBench(const std::string& profile) : DiagBench(*sim::FindProfile(profile)) {}
  explicit DiagBench(const sim::EcuProfile& profile)
      : line(std::make_shared<sim::SimulatedLine>(profile, clock)),
        devices(line),
        tester(
            devices, queue, [this] { queue.RunPending(); }, os, queue.Wakers()),
        tracker(tester.session(), tester),
        transaction(tester.session(), tracker, queue.Wakers()),
        run(transaction, tracker) {}

  session::Session& s() { return tester.session(); }

  // Wakes the ECU and waits for the answer; false when it did not wake.
  bool FastInit() {
    s().FastInit();
    return AwaitAwake();
  }
  bool FiveBaud() {
    s().FiveBaudInit();
    return AwaitAwake();
  }
  bool AwaitAwake() {
    (void)queue.RunUntil([&] { return tracker.State().readiness != diag::Readiness::kWaking; }, 2s);
    return tracker.State().awake();
  }

  diag::Report Run(diag::JobKind kind, const diag::JobOptions& options = {}) {
    std::optional<diag::Report> report;
    run.Start(kind, options, [&](const diag::Report& r) { report = r; });
    EXPECT_TRUE(queue.RunUntil([&] { return report.has_value(); }, kPatience));
    return report.value_or(diag::Report());
  }

  diag::TransactionResult Ask(const Bytes& data) {
    std::optional<diag::TransactionResult> result;
    transaction.Start(data, [&](const diag::TransactionResult& r) { result = r; });
    EXPECT_TRUE(queue.RunUntil([&] { return result.has_value(); }, kPatience));
    return result.value_or(diag::TransactionResult());
  }

  kline_test::VirtualClock clock;
  kline_test::VirtualPlatform os{clock};  // this thread drives the clock
  std::shared_ptr<sim::SimulatedLine> line;
  sim::SimDeviceProvider devices;
  kline_test::VirtualTimeQueue queue{clock};
  kline_test::HeadlessTester tester;
  diag::WakeupTracker tracker;
  diag::Transaction transaction;
  diag::JobRun run;
};

// Each row as "item: value [status] (description)", the parts it has.
inline std::vector<std::string> Rows(const diag::Report& report, const std::string& section) {
  std::vector<std::string> rows;
  for (const diag::ReportSection& s : report.sections) {
    if (s.title != section) continue;
    for (const diag::ReportRow& r : s.rows) {
      std::string text = r.item + ": " + (r.failed ? "failed: " + r.status : r.value);
      if (!r.failed && !r.status.empty()) text += " [" + r.status + "]";
      if (!r.description.empty()) text += " (" + r.description + ")";
      rows.push_back(text);
    }
  }
  return rows;
}

// The items and values alone.
inline std::vector<std::string> Values(const diag::Report& report, const std::string& section) {
  std::vector<std::string> rows;
  for (const diag::ReportSection& s : report.sections) {
    if (s.title != section) continue;
    for (const diag::ReportRow& r : s.rows) rows.push_back(r.item + ": " + (r.failed ? "failed" : r.value));
  }
  return rows;
}

}  // namespace diag_test
