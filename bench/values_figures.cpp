// Figures of the Values window and its data: what a reply costs the window
// thread once the window watches the values (decode and queue, then the
// refresh that takes the queue in: table, series, plot), and the plot's
// series over a simulated 8 hours (points kept per value, memory, the cost
// of a point, a redraw), and what the CSV value log costs the caller per
// reply, to a file and to a reader that has stalled. The 8 hours are
// made-up times: no wall-clock wait.

#include <QApplication>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/figure_sets.h"
#include "bench/figures.h"
#include "console/error_box.h"
#include "console/tform1.h"
#include "console/values_window.h"
#include "kline/frame_parser.h"
#include "tests/support/fake_trace_output.h"
#include "values/series_store.h"
#include "values/value_csv.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

class NoDevices : public serial::DeviceProvider {
 public:
  std::unique_ptr<serial::SerialDevice> DeviceFor(std::string_view) override { return nullptr; }
};

constexpr std::int64_t kHourUs = 3'600'000'000;
constexpr std::int64_t kPollUs = 100'000;  // a mode 01 value polled alone: 10 a second
// What the window thread may spend per reply at the line's limit (about 100
// replies a second): half a percent of it.
constexpr double kPerReplyTargetUs = 50;

kline::Frame Reply(std::uint8_t pid, std::uint8_t a, std::uint8_t b) {
  std::vector<std::uint8_t> bytes = {0x48, 0x6B, 0x10, 0x41, pid, a, b};
  std::uint8_t sum = 0;
  for (std::uint8_t x : bytes) sum = static_cast<std::uint8_t>(sum + x);
  bytes.push_back(sum);
  return *kline::ParseFrame(bytes).frame;
}

std::vector<Row> SeriesRows(const BenchOptions& options) {
  std::vector<Row> rows;
  // One value at 10 points a second for 8 hours, with the time each point
  // takes into the series.
  values::Series series;
  std::vector<double> per_point_ns;
  const std::int64_t end = 8 * kHourUs;
  const int batch = 10'000;
  int in_batch = 0;
  auto start = Clock::now();
  for (std::int64_t t = 0; t < end; t += kPollUs) {
    series.Add(t, 800 + static_cast<double>(t % 7'000'000) / 10'000);
    if (++in_batch == batch) {
      per_point_ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() / batch);
      in_batch = 0;
      start = Clock::now();
    }
  }
  const values::SeriesLimits limits;
  Row kept;
  kept.figure = "values: one value's series after a simulated 8 hours (10 points/s)";
  kept.measured = std::to_string(series.Kept()) + " points kept of " + std::to_string(series.Added()) + ", " +
                  Fixed(static_cast<double>(series.MemoryBytes()) / 1024, 1) + " KiB; buckets of " +
                  Fixed(static_cast<double>(series.BucketWidthUs()) / 1e6, 0) + " s";
  const std::size_t bound = limits.recent_points + 2 * limits.history_buckets;
  kept.target = "<= " + std::to_string(bound) + " points, memory fixed after the first hour";
  kept.verdict = series.Kept() <= bound ? Row::Verdict::kMet : Row::Verdict::kMissed;
  kept.note = "the latest " + std::to_string(limits.recent_points) + " points as they came, the rest as " +
              std::to_string(limits.history_buckets) + " min/max buckets";
  rows.push_back(kept);

  const Stats add = Summarise(per_point_ns);
  Row cost;
  cost.figure = "values: a point into a series (merges included)";
  cost.measured = Describe(add, " ns", 0) + " per point, batches of " + std::to_string(batch);
  cost.target = "reference";
  cost.verdict = Row::Verdict::kReference;
  rows.push_back(cost);

  // A session's worth of values: 30 numeric values for 8 hours.
  values::SeriesStore store;
  values::ValueRecord r;
  r.number = 1;
  for (int v = 0; v < 30; ++v) {
    r.name = "value " + std::to_string(v);
    for (std::int64_t t = 0; t < end; t += (options.quick ? 30 : 3) * kPollUs) {
      r.since_open_us = t;
      (void)store.Add(r);
    }
  }
  Row memory;
  memory.figure = "values: the plot's store of 30 values after a simulated 8 hours";
  memory.measured = Fixed(static_cast<double>(store.MemoryBytes()) / (1024 * 1024), 2) + " MiB";
  memory.target = "<= 4 MiB (bounded: the same after 80 hours)";
  memory.verdict = store.MemoryBytes() <= 4u << 20 ? Row::Verdict::kMet : Row::Verdict::kMissed;
  rows.push_back(memory);
  return rows;
}

std::vector<Row> WindowRows(const BenchOptions& options) {
  NoDevices devices;
  console::RecordingErrorBox errors;
  console::TForm1 form(console::WindowServices{&devices, nullptr, &errors, nullptr, {}});
  form.show();
  form.ShowValues();
  console::ValuesWindow& window = *form.Values();
  window.resize(820, 640);
  QApplication::processEvents();
  const session::Exchange& exchange = form.Session().CurrentExchange();
  values::ValueWatch& watch = form.WatchValues();
  const kline::Frame rpm = Reply(0x0C, 0x0C, 0x30);
  const kline::Frame coolant = Reply(0x05, 0x5A, 0x00);

  // Decode and queue: what a reply costs inside the session's FrameReceived.
  const int rounds = options.quick ? 20 : 200;
  constexpr int kPerRound = 25;  // about a refresh's worth at the line's limit
  std::vector<double> per_reply_us;
  std::vector<double> refresh_per_reply_us;
  std::vector<double> refresh_ms;
  for (int round = 0; round < rounds; ++round) {
    const auto start = Clock::now();
    for (int i = 0; i < kPerRound; ++i) watch.FrameReceived(exchange, i % 2 == 0 ? rpm : coolant);
    per_reply_us.push_back(Us(Clock::now() - start) / kPerRound);
    const auto refresh = Clock::now();
    window.Refresh();
    const double us = Us(Clock::now() - refresh);
    refresh_per_reply_us.push_back(us / kPerRound);
    refresh_ms.push_back(us / 1000);
  }
  std::vector<Row> rows;
  const Stats decode = Summarise(per_reply_us);
  Row queue;
  queue.figure = "values: a reply decoded and queued (Values window open)";
  queue.measured = Describe(decode, " us", 2) + " per reply";
  queue.target = "reference (inside the session's FrameReceived)";
  queue.verdict = Row::Verdict::kReference;
  rows.push_back(queue);

  const Stats taken = Summarise(refresh_per_reply_us);
  const double total = decode.median + taken.median;
  Row point;
  point.figure = "values: window thread's cost per new point (decode, queue, table, series, plot)";
  point.measured = Fixed(total, 1) + " us median per reply (refresh of " + std::to_string(kPerRound) +
                   " replies: " + Describe(Summarise(refresh_ms), " ms", 2) + ")";
  point.target = "<= " + Fixed(kPerReplyTargetUs, 0) + " us per reply";
  point.verdict = total <= kPerReplyTargetUs ? Row::Verdict::kMet : Row::Verdict::kMissed;
  point.note = "2 values, one plotted, the plot redrawn at every refresh";
  rows.push_back(point);

  // A redraw with 8 hours behind it: the plotted value's series full.
  values::SeriesStore& store = const_cast<values::SeriesStore&>(window.Store());
  values::ValueRecord r;
  r.row = -1;
  r.ecu = 0x10;
  r.service = 0x01;
  r.pid = 0x0C;
  r.name = "engine speed";
  for (std::int64_t t = 0; t < 8 * kHourUs; t += kPollUs) {
    r.since_open_us = t;
    r.number = 780 + static_cast<double>(t % 5'000'000) / 5'000;
    (void)store.Add(r);
  }
  console::ValuesPlot& plot = *window.Plot();
  std::vector<double> redraw_minute, redraw_all;
  for (int i = 0; i < (options.quick ? 10 : 50); ++i) {
    plot.SetSpanUs(60'000'000);
    auto start = Clock::now();
    plot.Redraw(8 * kHourUs);
    plot.repaint();
    redraw_minute.push_back(Us(Clock::now() - start) / 1000);
    plot.SetSpanUs(8 * kHourUs);
    start = Clock::now();
    plot.Redraw(8 * kHourUs);
    plot.repaint();
    redraw_all.push_back(Us(Clock::now() - start) / 1000);
  }
  Row redraw;
  redraw.figure = "values: a plot redraw after a simulated 8 hours (one value)";
  redraw.measured = "last minute " + Describe(Summarise(redraw_minute), " ms", 2) + "; all 8 hours " +
                    Describe(Summarise(redraw_all), " ms", 2);
  redraw.target = "reference (one every 250 ms while shown)";
  redraw.verdict = Row::Verdict::kReference;
  rows.push_back(redraw);
  return rows;
}

// The value log's Write: what a reply's two rows cost the caller (the
// window thread), to a regular file and to a reader that stopped reading
// (the queue fills, then rows are left out). Either way it must never wait.
std::vector<Row> LogRows(const BenchOptions& options) {
  values::ValueRecord r;
  r.ecu = 0x10;
  r.service = 0x01;
  r.pid = 0x0C;
  r.name = "engine speed";
  r.text = "780";
  r.number = 780;
  r.unit = "rpm";
  r.raw = {0x0C, 0x30};
  const std::vector<values::ValueRecord> reply = {r, r};
  const int replies = options.quick ? 2'000 : 20'000;
  const auto measure = [&](values::ValueCsvWriter& writer) {
    std::vector<double> us;
    us.reserve(static_cast<std::size_t>(replies));
    for (int i = 0; i < replies; ++i) {
      const auto start = Clock::now();
      writer.Write(reply);
      us.push_back(Us(Clock::now() - start));
    }
    return Summarise(us);
  };
  std::vector<Row> rows;
  const auto path = std::filesystem::temp_directory_path() / "kline-bench-values.csv";
  {
    values::ValueCsvWriter writer;
    Row row;
    row.figure = "values: the value log's Write of a reply (2 rows) to a file";
    if (!writer.Open(path.string()).ok()) return {NotMeasured(row.figure, "reference", "no temp file")};
    row.measured = Describe(measure(writer), " us", 2);
    row.target = "reference (the window thread's part; the writer thread writes)";
    row.verdict = Row::Verdict::kReference;
    (void)writer.Close();
    rows.push_back(row);
  }
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  {
    auto file = std::make_shared<kline_test::FakeFile>();
    file->stalled = true;
    values::ValueCsvOptions stalled;
    stalled.open = kline_test::OpenFake(file);
    stalled.close_grace = std::chrono::milliseconds(0);
    values::ValueCsvWriter writer;
    Row row;
    row.figure = "values: the value log's Write of a reply (2 rows), its reader stalled";
    if (!writer.Open("stalled.csv", stalled).ok()) return rows;
    const Stats stats = measure(writer);
    row.measured = Describe(stats, " us", 2) + ", p99.9 " + Fixed(stats.p999, 2) + " us";
    row.target = "p99.9 <= 100 us (never waits for the reader)";
    row.verdict = stats.p999 <= 100 ? Row::Verdict::kMet : Row::Verdict::kMissed;
    row.note = "the queue fills after " + std::to_string(values::kValueCsvQueueRows / 2) + " replies";
    (void)writer.Close();
    rows.push_back(row);
  }
  return rows;
}

}  // namespace

std::vector<Figure> ValuesFigures(const BenchOptions& options) {
  return {
      {"values-series", [options] { return SeriesRows(options); }},
      {"values-window", [options] { return WindowRows(options); }},
      {"values-log", [options] { return LogRows(options); }},
  };
}

}  // namespace bench
