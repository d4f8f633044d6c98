#include "bench/figures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace bench {

Stats Summarise(std::vector<double> samples) {
  Stats stats;
  stats.count = samples.size();
  if (samples.empty()) return stats;
  std::sort(samples.begin(), samples.end());
  auto rank = [&](double fraction) {
    const auto n = static_cast<double>(samples.size());
    auto index = static_cast<std::size_t>(std::ceil(fraction * n));
    index = std::clamp<std::size_t>(index, 1, samples.size());
    return samples[index - 1];
  };
  stats.median = rank(0.5);
  stats.p99 = rank(0.99);
  stats.p999 = rank(0.999);
  stats.max = samples.back();
  stats.min = samples.front();
  return stats;
}

std::vector<double> Magnitudes(const std::vector<double>& samples) {
  std::vector<double> out;
  out.reserve(samples.size());
  for (double s : samples) out.push_back(std::fabs(s));
  return out;
}

Row NotMeasured(std::string figure, std::string target, std::string why) {
  Row row;
  row.figure = std::move(figure);
  row.measured = "-";
  row.target = std::move(target);
  row.verdict = Row::Verdict::kNotMeasured;
  row.note = std::move(why);
  return row;
}

std::string Fixed(double value, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

std::string Describe(const Stats& stats, const std::string& unit, int digits) {
  std::ostringstream out;
  out << "median " << Fixed(stats.median, digits) << unit << ", p99 " << Fixed(stats.p99, digits)
      << unit << ", max " << Fixed(stats.max, digits) << unit << " (n=" << stats.count << ")";
  return out.str();
}

void PrintTable(const std::vector<Row>& rows) {
  std::size_t w_figure = 6, w_measured = 8, w_target = 6, w_note = 4;
  for (const auto& r : rows) {
    w_figure = std::max(w_figure, r.figure.size());
    w_measured = std::max(w_measured, r.measured.size());
    w_target = std::max(w_target, r.target.size());
    w_note = std::max(w_note, r.note.size());
  }
  auto verdict = [](Row::Verdict v) {
    switch (v) {
      case Row::Verdict::kMet: return "met";
      case Row::Verdict::kMissed: return "MISSED";
      case Row::Verdict::kNotMeasured: return "not measured";
      case Row::Verdict::kReference: return "reference";
    }
    return "";
  };
  auto line = [&](const std::string& a, const std::string& b, const std::string& c,
                  const std::string& d, const std::string& e) {
    std::printf("| %-*s | %-*s | %-*s | %-12s | %-*s |\n", static_cast<int>(w_figure), a.c_str(),
                static_cast<int>(w_measured), b.c_str(), static_cast<int>(w_target), c.c_str(),
                d.c_str(), static_cast<int>(w_note), e.c_str());
  };
  line("figure", "measured", "target", "verdict", "note");
  std::printf("|%s|%s|%s|%s|%s|\n", std::string(w_figure + 2, '-').c_str(),
              std::string(w_measured + 2, '-').c_str(), std::string(w_target + 2, '-').c_str(),
              std::string(14, '-').c_str(), std::string(w_note + 2, '-').c_str());
  for (const auto& r : rows) line(r.figure, r.measured, r.target, verdict(r.verdict), r.note);
  std::fflush(stdout);
}

}  // namespace bench
