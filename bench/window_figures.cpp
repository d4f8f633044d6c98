// Figures of the real window TForm1, headless: how many chunks per second
// its thread handles, how long a chunk takes from the simulated line to the
// receive handler, and how close cyclic polling comes to what the line
// allows.

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/figure_sets.h"
#include "bench/figures.h"
#include "console/error_box.h"
#include "console/qt_window_queue.h"
#include "console/tform1.h"
#include "core/serial_device.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

[[maybe_unused]] double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

class NoDevices : public core::DeviceProvider {
 public:
  std::unique_ptr<core::SerialDevice> DeviceFor(std::string_view) override { return nullptr; }
};

// The line's worst case: one-byte chunks, each ended by a gap just over 1 ms
// after a byte of 0.96 ms at 10400 baud.
constexpr double kLineWorstChunksPerSecond = 1040;

// One-byte chunks posted to the window thread the way the serial component
// posts them, with the log at its limit and a request row selected. Every
// twelfth chunk the buffers are set as a send sets them, so echo removal is
// searched for again and the reply row keeps changing.
std::vector<Row> WindowThroughput(const BenchOptions& options) {
  NoDevices devices;
  console::RecordingErrorBox errors;
  console::TForm1 form(console::WindowServices{&devices, nullptr, &errors, nullptr});
  form.show();
  QApplication::processEvents();
  form.ListBox1->SetItemIndex(6);  // "68 6A F1 01 0C"

  // Echo and reply of the selected request, with its checksum.
  const std::uint8_t stream[] = {0x68, 0x6A, 0xF1, 0x01, 0x0C, 0xD0,
                                 0x48, 0x6B, 0x10, 0x41, 0x0C, 0x1B};
  std::size_t at = 0;
  auto one_chunk = [&] {
    if (at % sizeof stream == 0) {
      form.Rx.RxHex.clear();
      form.Rx.last_send_had_checksum = true;
      form.Rx.echo_removed_since_send = false;
    }
    const std::uint8_t byte = stream[at++ % sizeof stream];
    form.Comm321.OnReceiveData(&byte, 1);
  };
  // Fill the log to its limit first.
  for (int i = 0; i < console::kLogRowLimit + 20; ++i) one_chunk();
  QApplication::processEvents();

  console::QtWindowQueue queue(&form);
  const int rounds = options.quick ? 3 : 20;
  const int per_round = 2000;
  std::vector<double> per_chunk_us;
  std::vector<double> round_rates;
  for (int r = 0; r < rounds; ++r) {
    QEventLoop loop;
    Clock::time_point first, previous, last;
    int handled = 0;
    for (int i = 0; i < per_round; ++i) {
      queue.Post([&] {
        const auto now = Clock::now();
        if (handled == 0) first = now;
        else per_chunk_us.push_back(Us(now - previous));  // one whole chunk, dispatch included
        previous = now;
        one_chunk();
        if (++handled == per_round) {
          last = Clock::now();
          loop.quit();
        }
      });
    }
    loop.exec();
    round_rates.push_back(per_round / std::chrono::duration<double>(last - first).count());
  }
  const Stats rate = Summarise(round_rates);
  const Stats chunk = Summarise(per_chunk_us);
  const int rows = form.Memo1->DisplayedRowCount();

  Row row;
  row.figure = "window throughput (one-byte chunks, log full)";
  row.measured = Fixed(rate.median, 0) + " chunks/s median of " + std::to_string(rounds) +
                 " rounds (worst round " + Fixed(rate.min, 0) + "); per chunk " +
                 Describe(chunk, " us", 1);
  const double needed = 20 * kLineWorstChunksPerSecond;
  row.target = ">= " + Fixed(needed, 0) + " chunks/s (20 x 1040)";
  row.verdict = rate.min >= needed ? Row::Verdict::kMet : Row::Verdict::kMissed;
  row.note = "log held at " + std::to_string(rows) + " rows";
  return {row};
}

}  // namespace

std::vector<Figure> WindowFigures(const BenchOptions& options) {
  return {
      {"window-throughput", [options] { return WindowThroughput(options); }},
  };
}

}  // namespace bench
