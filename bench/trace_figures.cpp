// Figures of the line trace: what recording a chunk costs the window thread
// (the ring empty and full), and what the trace window costs while the line
// delivers its worst case of one-byte chunks.

#include <QApplication>
#include <QTableView>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/figure_sets.h"
#include "bench/figures.h"
#include "console/trace_window.h"
#include "trace/line_trace.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

constexpr double kLineWorstChunksPerSecond = 1040;
constexpr double kRecordTargetUs = 2.0;  // per chunk, on the window thread

// The traffic of polling: a 6-byte request, its echo and a 6-byte reply in
// one-byte chunks, as a slow adapter hands them over.
void Traffic(trace::LineTraceRecorder& trace, std::int64_t& t, int chunks) {
  static const std::uint8_t kRequest[] = {0x68, 0x6A, 0xF1, 0x01, 0x0C, 0xD0};
  static const std::uint8_t kReply[] = {0x48, 0x6B, 0x10, 0x41, 0x0C, 0x1B};
  for (int i = 0; i < chunks; ++i) {
    const int k = i % 12;
    if (k == 0) trace.WriteHandedOver(kRequest, sizeof kRequest, t);
    const std::uint8_t b = k < 6 ? kRequest[k] : kReply[k - 6];
    t += 962;
    trace.Received(&b, 1, t + 1000);
  }
}

Row RecordingCost(const BenchOptions& options, bool full_ring) {
  trace::LineTraceRecorder trace;  // the window's ring: 1,000,000 events
  std::int64_t t = trace.Clock().MonotonicUs();
  trace.PortOpened("bench", 10400, t);
  if (full_ring) Traffic(trace, t, static_cast<int>(trace.Capacity()));
  const int rounds = options.quick ? 5 : 30;
  const int per_round = 20000;
  std::vector<double> per_chunk;
  for (int r = 0; r < rounds; ++r) {
    const auto start = Clock::now();
    Traffic(trace, t, per_round);
    per_chunk.push_back(Us(Clock::now() - start) / per_round);
  }
  const Stats s = Summarise(per_chunk);
  Row row;
  row.figure = std::string("line trace: recording one chunk (ring ") + (full_ring ? "full, wrapping)" : "filling)");
  row.measured = Describe(s, " us", 3) + " per chunk, rounds of " + std::to_string(per_round);
  row.target = "median <= " + Fixed(kRecordTargetUs, 1) + " us per chunk";
  row.verdict = s.median <= kRecordTargetUs ? Row::Verdict::kMet : Row::Verdict::kMissed;
  row.note = std::to_string(sizeof(trace::TraceEvent)) + " bytes an event; " + std::to_string(trace.Size()) +
             " held, " + std::to_string(trace.Dropped()) + " dropped";
  return row;
}

// The shown trace window following a line that delivers 1040 one-byte chunks
// a second: every 100 ms its timer takes in the 104 new events and the view
// scrolls to them. The figure is the window thread's time per refresh,
// repaint included, against the 100 ms it has.
Row WindowUnderBurst(const BenchOptions& options) {
  trace::LineTraceRecorder trace;
  std::int64_t t = trace.Clock().MonotonicUs();
  trace.PortOpened("bench", 10400, t);
  console::TraceWindow window(trace);
  window.show();
  QApplication::processEvents();
  const int seconds = options.quick ? 5 : 60;
  const int per_refresh = static_cast<int>(kLineWorstChunksPerSecond / 10);
  std::vector<double> refresh_us;
  for (int i = 0; i < seconds * 10; ++i) {
    Traffic(trace, t, per_refresh);
    const auto start = Clock::now();
    window.Refresh();
    window.Table()->viewport()->repaint();
    window.Plot()->repaint();
    refresh_us.push_back(Us(Clock::now() - start));
  }
  const Stats s = Summarise(refresh_us);
  Row row;
  row.figure = "trace window: one 100 ms batch of one-byte chunks";
  row.measured = Describe(s, " us", 0) + " per refresh (" + std::to_string(per_refresh) + " events)";
  const double budget_us = 5000;  // 5 % of the 100 ms between refreshes
  row.target = "p99 <= " + Fixed(budget_us / 1000, 1) + " ms (5 % of the window thread)";
  row.verdict = s.p99 <= budget_us ? Row::Verdict::kMet : Row::Verdict::kMissed;
  row.note = std::to_string(window.Model()->rowCount()) + " rows after " + std::to_string(seconds) +
             " s of the line's worst case, following";
  return row;
}

}  // namespace

std::vector<Figure> TraceFigures(const BenchOptions& options) {
  return {{"line-trace", [options] {
             return std::vector<Row>{RecordingCost(options, false), RecordingCost(options, true),
                                     WindowUnderBurst(options)};
           }}};
}

}  // namespace bench
