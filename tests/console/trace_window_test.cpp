// The trace window on its own trace: rows in time order as the ring fills
// and wraps, a long note cut short in its cell and whole in the detail pane,
// a saved trace loaded off the window thread with its progress and a
// cancel, the wake-up plot's zoom, pan and picture, and the real file
// dialogs leaving nothing in the user's configuration.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QImage>
#include <QWheelEvent>
#include <atomic>
#include <string>
#include <vector>

#include "console/trace_window.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_time.h"
#include "trace/trace_file.h"

namespace console {
namespace {

constexpr int kWaitMs = 10000;

class FixedClock final : public trace::TraceClock {
 public:
  core::Time Now() const override { return kline_test::AtUs(now); }
  std::chrono::system_clock::time_point Wall() const override {
    return kline_test::WallAtUs(1'798'000'000'000'000 + now);
  }
  std::int64_t now = 1'000'000;
};

class TraceWindowAlone : public ::testing::Test {
 protected:
  FixedClock clock;
  trace::LineTraceRecorder trace{100'000, clock};

  void Event(trace::TraceKind kind, std::int64_t time_us, std::string_view text = {}) {
    trace::TraceEvent e;
    e.kind = kind;
    e.time_us = e.end_us = time_us;
    trace.Append(e, text);
  }
  static std::vector<std::string> Times(TraceWindow& tw) {
    std::vector<std::string> out;
    for (int row = 0; row < tw.Model()->rowCount(); ++row) {
      out.push_back(tw.Model()->data(tw.Model()->index(row, TraceTableModel::kTime)).toString().toStdString());
    }
    return out;
  }
};

TEST_F(TraceWindowAlone, RowsStandInTimeOrderAndEqualTimesInRecordingOrder) {
  TraceWindow tw(trace);
  // An echo whose estimated time lies before the step recorded while it
  // arrived; two events of one moment.
  Event(trace::TraceKind::kStep, 187'462, "sleep 23 ms");
  const std::uint8_t echo = 0x00;
  trace.PortOpened("COM2", 10400, clock.Now());  // times from here on
  trace.Received(&echo, 1, kline_test::AtUs(clock.now + 188'432));
  Event(trace::TraceKind::kStep, 187'462, "second at the same time");
  tw.Refresh();
  EXPECT_EQ(Times(tw), (std::vector<std::string>{"0.000", "187.432", "187.462", "187.462"}));
  EXPECT_EQ(tw.Model()->NoteText(2), QStringLiteral("sleep 23 ms"));
  EXPECT_EQ(tw.Model()->NoteText(3), QStringLiteral("second at the same time"));
  // The ring's order is what the window follows: row 1 is event number 2.
  EXPECT_EQ(tw.Model()->EventIndex(1), 2u);

  // Later events, one of them earlier than rows already shown: it goes in
  // between them, the rest at the end.
  Event(trace::TraceKind::kNote, 100'000, "late");
  Event(trace::TraceKind::kNote, 300'000, "after");
  tw.Refresh();
  EXPECT_EQ(Times(tw), (std::vector<std::string>{"0.000", "100.000", "187.432", "187.462", "187.462", "300.000"}));
}

TEST_F(TraceWindowAlone, RowsLeaveAsTheirEventsLeaveTheRingWhereverTheyStand) {
  trace::LineTraceRecorder small(6, clock);
  TraceWindow tw(small);
  const std::int64_t times[] = {50, 10, 40, 20, 30, 60};
  for (std::int64_t t : times) {
    trace::TraceEvent e;
    e.kind = trace::TraceKind::kNote;
    e.time_us = e.end_us = t * 1000;
    small.Append(e, "n");
  }
  tw.Refresh();
  EXPECT_EQ(Times(tw), (std::vector<std::string>{"10.000", "20.000", "30.000", "40.000", "50.000", "60.000"}));
  // Three more push the first three recorded (50, 10, 40) out.
  for (std::int64_t t : {70, 5, 80}) {
    trace::TraceEvent e;
    e.kind = trace::TraceKind::kNote;
    e.time_us = e.end_us = t * 1000;
    small.Append(e, "n");
  }
  tw.Refresh();
  EXPECT_EQ(Times(tw), (std::vector<std::string>{"5.000", "20.000", "30.000", "60.000", "70.000", "80.000"}));
}

TEST_F(TraceWindowAlone, ALongNoteIsCutShortInItsCellAndShownWholeInTheDetailPane) {
  TraceWindow tw(trace);
  tw.show();
  const std::string note = "line one\n" + std::string(5000, 'x') + " end";
  Event(trace::TraceKind::kNote, 1000, note);
  tw.Refresh();
  const QString cell = tw.Model()->data(tw.Model()->index(0, TraceTableModel::kNote)).toString();
  EXPECT_EQ(cell.size(), TraceTableModel::kNoteCellChars + 1);
  EXPECT_TRUE(cell.startsWith(QStringLiteral("line one x")));
  EXPECT_TRUE(cell.endsWith(QChar(0x2026)));
  tw.Table()->selectRow(0);
  EXPECT_TRUE(tw.Detail()->toPlainText().endsWith(QString::fromStdString(note))) << tw.Detail()->toPlainText().size();
  EXPECT_TRUE(tw.Detail()->toPlainText().startsWith(QStringLiteral("1.000 ms, window\n")));
}

TEST_F(TraceWindowAlone, AFileLoadsOffTheWindowThreadWithItsProgressAndCanBeCancelled) {
  TraceWindow tw(trace);
  tw.show();
  kline_test::TempDir temp{"kline-trace-window"};
  // A loader that reads half, then waits for the cancel.
  std::atomic<bool> halfway{false};
  tw.LoadFile = [&](const std::string&, const trace::TraceLoadOptions& options) {
    options.progress->total.store(1000);
    options.progress->read.store(500);
    halfway.store(true);
    while (!options.progress->cancel.load()) QThread::msleep(1);
    trace::TraceLoad load;
    load.error = "cancelled";
    return load;
  };
  std::string next = temp.Write("slow.ktrace", "kline-trace 1\nend events=0 dropped=0\n");
  tw.AskOpenPath = [&](QWidget*) -> std::optional<QString> { return QString::fromStdString(next); };
  tw.Open();
  ASSERT_TRUE(tw.Loading());
  EXPECT_TRUE(tw.LoadProgress()->isVisible());
  EXPECT_TRUE(tw.CancelButton()->isVisible());
  ASSERT_TRUE(QTest::qWaitFor([&] { return halfway.load() && tw.LoadProgress()->value() == 500; }, kWaitMs));
  tw.CancelButton()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !tw.Loading(); }, kWaitMs));
  EXPECT_FALSE(tw.LoadProgress()->isVisible());
  EXPECT_TRUE(tw.Status()->text().contains(QStringLiteral("cancelled"))) << tw.Status()->text().toStdString();
  EXPECT_EQ(tw.Model()->rowCount(), 0);  // still the live line

  // The real loader: a file over the ring's size shows what it keeps, and
  // says what it left out.
  tw.LoadFile = [](const std::string& path, const trace::TraceLoadOptions& options) {
    trace::TraceLoadOptions small = options;
    small.max_events = 3;
    return trace::LoadTrace(path, small);
  };
  next = temp.Write("big.ktrace", "kline-trace 1\n1 close\n2 close\n3 close\n4 close\nend events=4 dropped=0\n");
  tw.Open();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !tw.Loading(); }, kWaitMs));
  EXPECT_EQ(tw.Model()->rowCount(), 3);
  EXPECT_TRUE(tw.Status()->text().contains(QStringLiteral(":5: more than 3 events")))
      << tw.Status()->text().toStdString();

#ifndef _WIN32
  // A FIFO is no file: refused at once, the view stays.
  tw.LoadFile = trace::LoadTrace;
  next = temp.PathOf("pipe");
  ASSERT_EQ(::mkfifo(next.c_str(), 0600), 0);
  tw.Open();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !tw.Loading(); }, kWaitMs));
  EXPECT_TRUE(tw.Status()->text().contains(QStringLiteral(":0: is a FIFO or pipe, not a file")))
      << tw.Status()->text().toStdString();
  EXPECT_EQ(tw.Model()->rowCount(), 3);
#endif
}

TEST_F(TraceWindowAlone, ThePlotZoomsAndPansAndDrawsItsPictureOnlyWhenItChanges) {
  TraceWindow tw(trace);
  tw.resize(800, 600);
  tw.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&tw));
  LineLevelPlot& plot = *tw.Plot();
  trace.PortOpened("COM2", 10400, clock.Now());
  Event(trace::TraceKind::kWakeup, 0);
  Event(trace::TraceKind::kBreakSet, 20'000);
  Event(trace::TraceKind::kBreakClear, 45'000);
  const std::uint8_t request[] = {0x81, 0x11, 0xF1, 0x81, 0x04};
  trace.WriteHandedOver(request, sizeof request, kline_test::AtUs(clock.now + 70'000));
  tw.Refresh();
  EXPECT_EQ(plot.SpanUs(), 74'810);
  EXPECT_EQ(plot.ViewStartUs(), 0);
  EXPECT_EQ(plot.ViewEndUs(), 74'810);

  plot.repaint();
  const int drawn = plot.Renders();
  plot.repaint();  // nothing changed: the picture is shown again
  tw.Refresh();
  EXPECT_EQ(plot.Renders(), drawn);
  // Events beyond the wake-up's 10 s change nothing either.
  Event(trace::TraceKind::kNote, 20'000'000, "much later");
  tw.Refresh();
  plot.repaint();
  EXPECT_EQ(plot.Renders(), drawn);

  // The wheel zooms in around the pointer: the left edge stays put.
  const QPointF left_edge(8, plot.height() / 2.0);
  QWheelEvent wheel(left_edge, plot.mapToGlobal(left_edge), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(&plot, &wheel);
  EXPECT_EQ(plot.ViewStartUs(), 0);
  EXPECT_EQ(plot.ViewEndUs(), 59'848);  // 74.81 ms / 1.25
  // Dragging to the left shows later times; it stops at the end.
  QTest::mousePress(&plot, Qt::LeftButton, Qt::NoModifier, QPoint(400, 50));
  QTest::mouseMove(&plot, QPoint(200, 50));
  EXPECT_GT(plot.ViewStartUs(), 0);
  plot.Pan(10);
  EXPECT_EQ(plot.ViewEndUs(), 74'810);
  EXPECT_EQ(plot.ViewEndUs() - plot.ViewStartUs(), 59'848);
  plot.Zoom(1e9, 0.5);  // no deeper than 0.1 ms across
  EXPECT_EQ(plot.ViewEndUs() - plot.ViewStartUs(), 100);
  QTest::mouseDClick(&plot, Qt::LeftButton, Qt::NoModifier, QPoint(100, 50));
  EXPECT_EQ(plot.ViewStartUs(), 0);
  EXPECT_EQ(plot.ViewEndUs(), 74'810);
  plot.repaint();
  EXPECT_GT(plot.Renders(), drawn);
}

// At its smallest the plot still shows the ECU's bytes and their values
// whole, above the times.
TEST_F(TraceWindowAlone, ThePlotAtItsSmallestShowsBothRowsOfBytesWithTheirValues) {
  LineLevelPlot plot(trace);
  trace.PortOpened("COM2", 10400, clock.Now());
  Event(trace::TraceKind::kWakeup, 0);
  Event(trace::TraceKind::kBreakSet, 20'000);
  Event(trace::TraceKind::kBreakClear, 45'000);
  const std::uint8_t request[] = {0x81, 0x11, 0xF1, 0x81, 0x04};
  trace.WriteHandedOver(request, sizeof request, kline_test::AtUs(clock.now + 70'000));
  const std::uint8_t reply[] = {0x83, 0xF1, 0x11, 0xC1, 0xEF, 0x8F, 0xC4};
  trace.Received(reply, sizeof reply, kline_test::AtUs(clock.now + 110'000));
  plot.Refresh();
  plot.resize(600, plot.minimumHeight());
  const QImage image = plot.grab().toImage();
  // The ECU's marks and values are drawn in red: more rows of red than a
  // mark's 6, none where the times are.
  int top = image.height(), bottom = -1;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixelColor(x, y) == QColor(0xC0, 0x20, 0x20)) {
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    }
  }
  ASSERT_GE(bottom, 0) << "no ECU byte drawn at " << image.height() << " px";
  EXPECT_GT(bottom - top + 1, 6 + 4);
  EXPECT_LT(bottom, image.height() - 19);
}

// The trace window's own Open... and Save... dialogs, cancelled: nothing of
// them is left in the user's configuration folder.
TEST_F(TraceWindowAlone, TheRealDialogsLeaveNothingInTheUsersConfiguration) {
  QTemporaryDir config;
  ASSERT_TRUE(config.isValid());
  const QByteArray old_config_home = qgetenv("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config.path());

  TraceWindow tw(trace);
  int shown = 0;
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
      ++shown;
      dialog->reject();
    }
  });
  closer.start(10);
  tw.Open();
  tw.Save();
  closer.stop();
  EXPECT_EQ(shown, 2);
  EXPECT_FALSE(tw.Loading());
  EXPECT_EQ(QDir(config.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());

  if (old_config_home.isNull())
    qunsetenv("XDG_CONFIG_HOME");
  else
    qputenv("XDG_CONFIG_HOME", old_config_home);
  const QString home = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home);
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home);
}

}  // namespace
}  // namespace console
