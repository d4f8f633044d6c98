// Figures of the replay: how long --simulate=replay:FILE takes to read a
// trace with many distinct requests and build its script, before the window
// can appear (the recorded requests are indexed by their bytes).

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/figure_sets.h"
#include "bench/figures.h"
#include "sim/replay_script.h"
#include "trace/trace_file.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

// A recorded session that asked `count` distinct requests, each answered:
// the write, its echo and the reply, as the tester writes them.
std::string SessionWithRequests(int count) {
  std::string text = "kline-trace 1\n0 open rate=10400 wall=2026-12-21T01:54:29.221683Z text=COM2\n";
  std::int64_t t = 1000;
  char line[160];
  for (int i = 0; i < count; ++i) {
    const unsigned hi = static_cast<unsigned>(i >> 8) & 0xFF, lo = static_cast<unsigned>(i) & 0xFF;
    const unsigned mid = static_cast<unsigned>(i >> 16) & 0xFF;
    std::snprintf(line, sizeof line, "%lld tx end=%lld bytes=68 6A F1 22 %02X %02X %02X\n", static_cast<long long>(t),
                  static_cast<long long>(t + 6734), mid, hi, lo);
    text += line;
    std::snprintf(line, sizeof line, "%lld rx echo est arrival=%lld bytes=68 6A F1 22 %02X %02X %02X\n",
                  static_cast<long long>(t + 962), static_cast<long long>(t + 7734), mid, hi, lo);
    text += line;
    std::snprintf(line, sizeof line, "%lld rx est arrival=%lld bytes=48 6B 10 62 %02X %02X %02X\n",
                  static_cast<long long>(t + 37696), static_cast<long long>(t + 44468), mid, hi, lo);
    text += line;
    t += 60'000;
  }
  return text + "end events=0 dropped=0\n";
}

Row LoadReplay(const BenchOptions& options, int requests) {
  const auto path = std::filesystem::temp_directory_path() / ("kline-bench-replay-" + std::to_string(requests));
  std::ofstream(path, std::ios::binary) << SessionWithRequests(requests);
  const int runs = options.quick ? 1 : 3;
  std::vector<double> seconds;
  std::size_t found = 0;
  for (int r = 0; r < runs; ++r) {
    const auto start = Clock::now();
    const trace::TraceLoad load = trace::LoadTrace(path.string());
    const sim::ReplayScript script = sim::ReplayScript::FromTrace(load.events);
    seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    found = script.Requests().size();
  }
  std::filesystem::remove(path);
  const Stats s = Summarise(seconds);
  constexpr double kTargetSeconds = 1.0;
  Row row;
  row.figure = "replay: load a trace of " + std::to_string(requests) + " distinct requests";
  row.measured = "median " + Fixed(s.median, 3) + " s (n=" + std::to_string(runs) + ")";
  row.target = "<= " + Fixed(kTargetSeconds, 1) + " s before the window";
  row.verdict = s.median <= kTargetSeconds && found == static_cast<std::size_t>(requests) ? Row::Verdict::kMet
                                                                                          : Row::Verdict::kMissed;
  row.note = std::to_string(found) + " requests in the script; " + std::to_string(requests * 3) +
             " events read and replayed from the file (before the index: 0.33 / 2.6 / 55 s for 10k / 30k / 100k)";
  return row;
}

}  // namespace

std::vector<Figure> ReplayFigures(const BenchOptions& options) {
  return {{"replay-load", [options] {
             return std::vector<Row>{LoadReplay(options, 10'000), LoadReplay(options, 30'000),
                                     LoadReplay(options, 100'000)};
           }}};
}

}  // namespace bench
