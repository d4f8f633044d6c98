// Figures of the line trace: what recording a chunk costs the window thread
// (the ring empty and full), and what the trace window costs while the line
// delivers its worst case of one-byte chunks.

#include <QApplication>
#include <QEventLoop>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench/figure_sets.h"
#include "bench/figures.h"
#include "console/trace_window.h"
#include "trace/line_trace.h"
#include "trace/trace_file.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

constexpr double kLineWorstChunksPerSecond = 1040;
constexpr double kRecordTargetUs = 2.0;  // per chunk, on the window thread

// The traffic of polling: a 6-byte request, its echo and a 6-byte reply in
// one-byte chunks, as a slow adapter hands them over.
void Traffic(trace::LineTraceRecorder& trace, core::Time& t, int chunks) {
  static const std::uint8_t kRequest[] = {0x68, 0x6A, 0xF1, 0x01, 0x0C, 0xD0};
  static const std::uint8_t kReply[] = {0x48, 0x6B, 0x10, 0x41, 0x0C, 0x1B};
  for (int i = 0; i < chunks; ++i) {
    const int k = i % 12;
    if (k == 0) trace.WriteHandedOver(kRequest, sizeof kRequest, t);
    const std::uint8_t b = k < 6 ? kRequest[k] : kReply[k - 6];
    t += std::chrono::microseconds(962);
    trace.Received(&b, 1, t + std::chrono::microseconds(1000));
  }
}

Row RecordingCost(const BenchOptions& options, bool full_ring) {
  trace::LineTraceRecorder trace;  // the window's ring: 1,000,000 events
  core::Time t = trace.Clock().Now();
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
// scrolls to them. The figure is the window thread's time per refresh, with
// the repaints it asks for, against the 100 ms it has.
Row WindowUnderBurst(const BenchOptions& options) {
  trace::LineTraceRecorder trace;
  core::Time t = trace.Clock().Now();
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
    // The repaints the refresh asked for, as the event loop makes them (a
    // scroll by a few rows moves the picture and draws the new rows only).
    QApplication::sendPostedEvents();
    QApplication::processEvents();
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

// "Open..." in the trace window with a file of more events than the ring
// holds: how long until it is shown, and the longest the window thread was
// away from its messages meanwhile (a 5 ms timer's worst lateness), which
// is what an operator's click would wait.
Row OpenLargeFile(const BenchOptions& options) {
  const auto path = std::filesystem::temp_directory_path() / "kline-bench-open.ktrace";
  const int events = options.quick ? 300'000 : 1'500'000;
  {
    trace::LineTraceRecorder recorded(static_cast<std::size_t>(events));
    core::Time t = recorded.Clock().Now();
    recorded.PortOpened("bench", 10400, t);
    Traffic(recorded, t, events - 1);
    (void)trace::SaveTrace(recorded, path.string(), trace::TraceFormat::kText);
  }
  const auto bytes = std::filesystem::file_size(path);
  trace::LineTraceRecorder live;
  console::TraceWindow window(live);
  window.show();
  window.AskOpenPath = [&](QWidget*) -> std::optional<QString> { return QString::fromStdString(path.string()); };
  QApplication::processEvents();

  double worst_ms = 0;
  auto last = Clock::now();
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    const auto now = Clock::now();
    worst_ms = std::max(worst_ms, std::chrono::duration<double, std::milli>(now - last).count() - 5);
    last = now;
  });
  ticker.start(5);
  const auto start = Clock::now();
  window.Open();
  while (window.Loading()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  {  // the tick after the last step is late by that step
    QEventLoop after;
    QTimer::singleShot(50, &after, &QEventLoop::quit);
    after.exec();
  }
  ticker.stop();
  std::filesystem::remove(path);

  Row row;
  row.figure = "trace window: Open... a file of " + std::to_string(events) + " events";
  row.measured =
      Fixed(seconds, 2) + " s until shown; window thread away from its messages at most " + Fixed(worst_ms, 1) + " ms";
  row.target = "window thread away <= 250 ms";
  row.verdict = worst_ms <= 250 ? Row::Verdict::kMet : Row::Verdict::kMissed;
  row.note = std::to_string(bytes / (1024 * 1024)) + " MiB read off the window thread; " +
             std::to_string(window.Model()->rowCount()) +
             " rows shown (the ring's size at most); the longest wait is " +
             "sorting the rows into time order and showing them";
  return row;
}

}  // namespace

std::vector<Figure> TraceFigures(const BenchOptions& options) {
  return {{"line-trace", [options] {
             return std::vector<Row>{RecordingCost(options, false), RecordingCost(options, true),
                                     WindowUnderBurst(options), OpenLargeFile(options)};
           }}};
}

}  // namespace bench
