// Figures of "Load" with large command files through the real window: how
// long the load takes until both lists are drawn, how much memory it needs
// at its peak, and how soon the window then answers an operator's click on
// a row (the row goes to Edit1 and everything is drawn again).

#include <QApplication>
#include <QMouseEvent>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/figure_sets.h"
#include "bench/figures.h"
#include "bench/process_probe.h"
#include "console/error_box.h"
#include "console/open_dialog.h"
#include "console/tform1.h"
#include "serial/serial_device.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

class NoDevices : public serial::DeviceProvider {
 public:
  std::unique_ptr<serial::SerialDevice> DeviceFor(std::string_view) override { return nullptr; }
};

// The peak resident size starts again from the present one (Linux).
void ResetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct FileShape {
  const char* figure;
  std::size_t bytes;
  bool one_line;
};

// Random bytes other than NUL, so rows of every length between line ends
// come out, the way a binary file picked by mistake looks; or one line.
std::string FileContent(const FileShape& shape) {
  if (shape.one_line) return std::string(shape.bytes, 'A');
  std::string content(shape.bytes, '\0');
  std::mt19937_64 random(17);
  for (char& c : content) c = static_cast<char>(1 + random() % 255);
  return content;
}

std::vector<Row> LoadFigures(const FileShape& shape, const BenchOptions& options) {
  const char* tmp = std::getenv("TMPDIR");
  const std::filesystem::path path =
      std::filesystem::path(tmp != nullptr ? tmp : "/tmp") / ("kline_bench_" + std::to_string(::getpid()) + ".ecu");
  {
    std::ofstream out(path, std::ios::binary);
    out << FileContent(shape);
  }

  NoDevices devices;
  console::RecordingErrorBox errors;
  console::ScriptedFileDialog dialog;
  console::TForm1 form(console::WindowServices{&devices, nullptr, &errors, &dialog, {}, nullptr});
  form.show();
  QApplication::processEvents();

  std::vector<double> load_ms;
  std::vector<double> click_ms;
  long peak_kib = 0;
  const int rounds = options.quick ? 1 : 3;
  for (int r = 0; r < rounds; ++r) {
    ResetPeakResident();
    const long before_kib = OwnResidentKiB();
    dialog.answers.push_back(QString::fromStdString(path.string()));
    const auto t0 = Clock::now();
    form.Button4->click();
    form.repaint();
    QApplication::processEvents();
    load_ms.push_back(Ms(Clock::now() - t0));
    peak_kib = std::max(peak_kib, OwnPeakResidentKiB() - before_kib);

    // An operator's click on the first row, as the window system delivers it.
    const QPoint at = form.ListBox1->RowRect(0).center();
    const auto t1 = Clock::now();
    for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      QMouseEvent event(type, at, form.ListBox1->viewport()->mapToGlobal(at), Qt::LeftButton,
                        type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
      QApplication::sendEvent(form.ListBox1->viewport(), &event);
    }
    form.repaint();
    QApplication::processEvents();
    click_ms.push_back(Ms(Clock::now() - t1));
  }
  const bool loaded = errors.shown.empty() && form.ListBox1->Count() > 0 &&
                      form.Edit1->Text().size() == form.ListBox1->Row(0).size();
  const int rows = form.ListBox1->Count();
  std::filesystem::remove(path);

  const double mib = static_cast<double>(shape.bytes) / (1024.0 * 1024.0);
  const Stats load = Summarise(load_ms);
  const Stats click = Summarise(click_ms);
  Row time_row;
  time_row.figure = std::string(shape.figure) + ": load until both lists are drawn";
  time_row.measured = Describe(load, " ms", 0);
  time_row.target = shape.bytes >= 50U * 1024 * 1024 ? "a few seconds (<= 5000 ms)" : "<= 500 ms";
  const double time_limit = shape.bytes >= 50U * 1024 * 1024 ? 5000 : 500;
  time_row.verdict = loaded && load.median <= time_limit ? Row::Verdict::kMet : Row::Verdict::kMissed;
  time_row.note = std::to_string(rows) + " rows" + (loaded ? "" : "; the load or the click went wrong");

  Row memory_row;
  memory_row.figure = std::string(shape.figure) + ": peak memory of the load";
  memory_row.measured = Fixed(static_cast<double>(peak_kib) / 1024.0, 1) + " MiB over the window's own (" +
                        Fixed(static_cast<double>(peak_kib) / 1024.0 / mib, 2) + " x the file)";
  memory_row.target = "<= 3 x the file";
  memory_row.verdict = static_cast<double>(peak_kib) / 1024.0 <= 3 * mib ? Row::Verdict::kMet : Row::Verdict::kMissed;
  memory_row.note = "VmHWM reset before each load";

  Row click_row;
  click_row.figure = std::string(shape.figure) + ": a click on a row, then drawn";
  click_row.measured = Describe(click, " ms", 1);
  click_row.target = "<= 100 ms";
  click_row.verdict = click.max <= 100 ? Row::Verdict::kMet : Row::Verdict::kMissed;
  click_row.note = "the row goes whole to Edit1";
  return {time_row, memory_row, click_row};
}

}  // namespace

std::vector<Figure> CommandFileFigures(const BenchOptions& options) {
  return {
      {"load-one-line", [options] { return LoadFigures({"1 MB one-line file", 1000000, true}, options); }},
      {"load-long-line", [options] { return LoadFigures({"100 MB one-line file", 100000000, true}, options); }},
      {"load-many-lines",
       [options] { return LoadFigures({"100 MB many-line file", 100000000, false}, options); }},
  };
}

}  // namespace bench
