#pragma once
// The figure groups kline_bench can run; each lives in its own file and is
// built only when what it measures exists.

#include <vector>

#include "bench/figures.h"

namespace bench {

struct BenchOptions {
  bool quick = false;    // fewer repetitions (a smoke run, not for quoting)
};

std::vector<Figure> WakeupFigures(const BenchOptions& options);
std::vector<Figure> WindowFigures(const BenchOptions& options);
std::vector<Figure> ProgramFigures(const BenchOptions& options);
std::vector<Figure> CommandFileFigures(const BenchOptions& options);
std::vector<Figure> TraceFigures(const BenchOptions& options);
std::vector<Figure> ReplayFigures(const BenchOptions& options);
std::vector<Figure> DecodeFigures(const BenchOptions& options);
std::vector<Figure> ElmFigures(const BenchOptions& options);
std::vector<Figure> ValuesFigures(const BenchOptions& options);

}  // namespace bench
