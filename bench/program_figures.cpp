// Figures of the whole program, watched from outside: the kline-tester
// program with a probe linked in (app_probe.cpp) reports when its window is
// shown and when its port is open; CPU time and resident memory come from
// /proc. Headless: the offscreen platform.

#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bench/figure_sets.h"
#include "bench/figures.h"
#include "bench/process_probe.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

std::string ProbePath() {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "kline-tester-probe";
  std::string path(self, static_cast<std::size_t>(n));
  return path.substr(0, path.find_last_of('/') + 1) + "kline-tester-probe";
}

const std::vector<std::string> kHeadless = {"QT_QPA_PLATFORM=offscreen"};

std::vector<Row> StartUp(const BenchOptions& options) {
  const int launches = options.quick ? 3 : 20;
  std::vector<double> start_ms;
  std::vector<double> peak_mib;
  for (int i = 0; i < launches; ++i) {
    ChildProcess child({ProbePath(), "--simulate"}, kHeadless);
    const auto shown = child.WaitForLine("probe: shown", std::chrono::seconds(20));
    if (!shown) continue;
    start_ms.push_back(std::chrono::duration<double, std::milli>(*shown - child.start_time()).count());
    // The peak once the window has settled: first paint, fonts, the idle loop.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    peak_mib.push_back(static_cast<double>(child.PeakResidentKiB()) / 1024.0);
    child.Stop();
  }
  const Stats start = Summarise(start_ms);
  const Stats peak = Summarise(peak_mib);
  Row start_row;
  start_row.figure = "start-up to window shown";
  start_row.measured = Describe(start, " ms", 1);
  start_row.target = "< 250 ms";
  start_row.verdict = start.count > 0 && start.p99 < 250 ? Row::Verdict::kMet : Row::Verdict::kMissed;
  start_row.note = std::to_string(launches) + " launches of kline-tester --simulate, exec to the "
                   "first events after show";
  Row memory_row;
  memory_row.figure = "peak resident memory";
  memory_row.measured = Describe(peak, " MiB", 1);
  memory_row.target = "< 60 MiB";
  memory_row.verdict = peak.count > 0 && peak.p99 < 60 ? Row::Verdict::kMet : Row::Verdict::kMissed;
  memory_row.note = "VmHWM 0.5 s after the window was shown";
  return {start_row, memory_row};
}

std::vector<Row> IdleCost(const BenchOptions& options) {
  const int runs = options.quick ? 1 : 3;
  const double seconds = 10;
  std::vector<double> percent;
  std::string trouble;
  for (int i = 0; i < runs; ++i) {
    std::vector<std::string> env = kHeadless;
    env.push_back("KLINE_PROBE_OPEN_PORT=1");
    ChildProcess child({ProbePath(), "--simulate"}, env);
    if (!child.WaitForLine("probe: port open", std::chrono::seconds(20))) {
      trouble = "the port did not open";
      continue;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));  // past the open's own work
    const double cpu_before = child.CpuSeconds();
    const auto before = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double cpu_after = child.CpuSeconds();
    const double wall = std::chrono::duration<double>(Clock::now() - before).count();
    percent.push_back(100.0 * (cpu_after - cpu_before) / wall);
    child.Stop();
  }
  const Stats s = Summarise(percent);
  Row row;
  row.figure = "idle cost, port open, line silent";
  row.measured = Describe(s, " % of a core", 3);
  row.target = "< 0.1 % of one core";
  row.verdict = s.count > 0 && s.median < 0.1 ? Row::Verdict::kMet : Row::Verdict::kMissed;
  row.note = std::to_string(runs) + " runs of 10 s of kline-tester --simulate after OpenPort, "
             "CPU time of all its threads (schedstat)" + (trouble.empty() ? "" : "; " + trouble);
  return {row};
}

}  // namespace

std::vector<Figure> ProgramFigures(const BenchOptions& options) {
  return {
      {"start-up", [options] { return StartUp(options); }},
      {"idle", [options] { return IdleCost(options); }},
  };
}

}  // namespace bench
