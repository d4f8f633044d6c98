// Prints the tester's speed and memory figures, each measured in this run
// on this machine, beside its target. Nothing is asserted: a missed target
// shows as MISSED with what limits it.
//   kline_bench [--only NAME,NAME] [--quick] [--list]

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench/figure_sets.h"
#include "bench/figures.h"

#ifdef KLINE_BENCH_WINDOW
#include <QApplication>
#endif

int main(int argc, char** argv) {
  bench::BenchOptions options;
  std::set<std::string> only;
  bool list = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--only" && i + 1 < argc) {
      std::istringstream names(argv[++i]);
      for (std::string name; std::getline(names, name, ',');) only.insert(name);
    } else if (arg == "--quick") {
      options.quick = true;
    } else if (arg == "--list") {
      list = true;
    } else {
      std::fprintf(stderr, "usage: %s [--only NAME,NAME] [--quick] [--list]\n", argv[0]);
      return 2;
    }
  }

#ifdef KLINE_BENCH_WINDOW
  // Headless unless told otherwise.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
#endif

  std::vector<bench::Figure> figures;
  for (auto group : {bench::WakeupFigures, bench::WindowFigures, bench::CommandFileFigures, bench::TraceFigures,
                     bench::ReplayFigures, bench::DecodeFigures, bench::ElmFigures, bench::ValuesFigures,
                     bench::ProgramFigures}) {
    for (auto& f : group(options)) figures.push_back(std::move(f));
  }
  if (list) {
    for (const auto& f : figures) std::printf("%s\n", f.name.c_str());
    return 0;
  }

  std::vector<bench::Row> rows;
  for (const auto& f : figures) {
    if (!only.empty() && only.count(f.name) == 0) continue;
    std::fprintf(stderr, "measuring %s ...\n", f.name.c_str());
    for (auto& row : f.run()) rows.push_back(std::move(row));
  }
  std::printf("\n");
  bench::PrintTable(rows);
  return 0;
}

namespace bench {
#ifndef KLINE_BENCH_WAKEUP
std::vector<Figure> WakeupFigures(const BenchOptions&) {
  return {{"wakeup", [] {
             return std::vector<Row>{
                 NotMeasured("fast-init pulse error", "p99 <= 0.25 ms", "built without init/ or sim/"),
                 NotMeasured("5-baud bit error", "p99 <= 0.5 ms per edge", "built without init/ or sim/")};
           }}};
}
#endif
#ifndef KLINE_BENCH_WINDOW
std::vector<Figure> WindowFigures(const BenchOptions&) {
  return {{"window", [] {
             return std::vector<Row>{
                 NotMeasured("receive latency", "p99 <= 2.5 ms", "built without the window"),
                 NotMeasured("window throughput", ">= 20800 chunks/s", "built without the window"),
                 NotMeasured("polling efficiency", ">= 0.97", "built without the window")};
           }}};
}
std::vector<Figure> CommandFileFigures(const BenchOptions&) { return {}; }
std::vector<Figure> ValuesFigures(const BenchOptions&) { return {}; }
std::vector<Figure> TraceFigures(const BenchOptions&) { return {}; }
#endif
#ifndef KLINE_BENCH_REPLAY
std::vector<Figure> ReplayFigures(const BenchOptions&) { return {}; }
#endif
#ifndef KLINE_BENCH_ELM
std::vector<Figure> ElmFigures(const BenchOptions&) { return {}; }
#endif
#ifndef KLINE_BENCH_PROGRAM
std::vector<Figure> ProgramFigures(const BenchOptions&) { return {}; }
#endif
}  // namespace bench
