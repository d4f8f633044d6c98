#pragma once
// What the bench harness prints: one row per figure, measured in this run,
// beside what it is compared against. Nothing here asserts; a figure that
// misses its target is printed as such.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// Order statistics of one set of samples (nearest-rank percentiles).
struct Stats {
  std::size_t count = 0;
  double median = 0;
  double p99 = 0;
  double p999 = 0;
  double max = 0;
  double min = 0;
};
[[nodiscard]] Stats Summarise(std::vector<double> samples);

// Samples as absolute values (errors either side of the set value).
[[nodiscard]] std::vector<double> Magnitudes(const std::vector<double>& samples);

struct Row {
  std::string figure;
  std::string measured;  // e.g. "median 0.061 ms, p99 0.112 ms (n=400)"
  std::string target;    // e.g. "p99 <= 0.25 ms"
  enum class Verdict { kMet, kMissed, kNotMeasured, kReference } verdict = Verdict::kNotMeasured;
  std::string note;      // what limits it, or why it was not measured
};

[[nodiscard]] Row NotMeasured(std::string figure, std::string target, std::string why);

// "median 0.061 ms, p99 0.112 ms, max 0.3 ms (n=400)" with `unit` and
// `digits` after the point.
[[nodiscard]] std::string Describe(const Stats& stats, const std::string& unit, int digits);
[[nodiscard]] std::string Fixed(double value, int digits);

void PrintTable(const std::vector<Row>& rows);

// A figure: runs its measurement and returns its rows (some give two).
struct Figure {
  std::string name;  // for --only
  std::function<std::vector<Row>()> run;
};

}  // namespace bench
