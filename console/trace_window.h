#pragma once
// The line trace window: a table of the trace (time, direction, bytes, note)
// in time order that follows the live line, the wake-up analyses
// highlighted, a filter by direction, hiding the echo, the selected row in
// full in a detail pane, saving the ring, showing a saved trace (loaded off
// the window thread, with its progress and a cancel), and a plot of the last
// wake-up's line level that zooms and pans with the mouse.
//
// It keeps up with the line without slowing the main window: recording costs
// the window thread only the ring write; the table takes in what was
// recorded in batches on its own timer (a model over the ring's event
// numbers, rows inserted a run at a time), at most once per refresh period
// and never faster than the screen shows; the view draws only the rows in
// sight, a note is cut short in its cell, and the plot is drawn once into a
// picture that is drawn again only when its wake-up, its events, its size
// or its zoom change. Window thread only.

#include <QAbstractTableModel>
#include <QPixmap>
#include <QWidget>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "decode/trace_decode.h"
#include "trace/line_trace.h"
#include "trace/trace_file.h"
#include "trace/trace_file_load.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTableView;
class QTimer;

namespace console {

enum class TraceDirection { kAll, kTester, kEcu, kLine, kWindow };

// Who an event is from, as the table's direction column says it.
[[nodiscard]] TraceDirection DirectionOf(const trace::TraceEvent& e);

class TraceTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { kTime, kDirection, kBytes, kNote, kColumns };
  // A note's cell shows at most this many characters; the detail pane and
  // NoteText have it whole.
  static constexpr int kNoteCellChars = 200;

  explicit TraceTableModel(const trace::LineTraceRecorder& trace, QObject* parent = nullptr);

  [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  [[nodiscard]] int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  [[nodiscard]] QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // Takes in what was recorded since the last call, each event at its place
  // in time (equal times in recording order), and lets go of rows whose
  // events have left the ring. Returns the number of rows added.
  int Refresh();
  void SetFilter(TraceDirection direction, bool hide_echo);
  // Shows another trace (a file opened in the window) from its start.
  void SetTrace(const trace::LineTraceRecorder& trace);
  // The event number (in the ring's recording order) of a row.
  [[nodiscard]] std::uint64_t EventIndex(int row) const { return rows_[static_cast<std::size_t>(row)].index; }
  // A row's note, whole.
  [[nodiscard]] QString NoteText(int row) const;
  // The row's whole record, for the detail pane.
  [[nodiscard]] QString Detail(int row) const;
  // What the bytes of event `index` mean (decode/trace_decode.h).
  [[nodiscard]] std::string DecodeOf(std::uint64_t index) const;

 private:
  struct Row {
    std::int64_t time_us;
    std::uint64_t index;
  };
  [[nodiscard]] bool Passes(const trace::TraceEvent& e) const;
  void DropGone();
  [[nodiscard]] QString FullNote(std::uint64_t n, const trace::TraceEvent& e) const;

  const trace::LineTraceRecorder* trace_;
  std::deque<Row> rows_;                // the rows shown, by time, then by recording order
  std::deque<std::uint64_t> by_index_;  // the same events in recording order
  std::uint64_t seen_ = 0;              // events up to here have been looked at
  TraceDirection direction_ = TraceDirection::kAll;
  bool hide_echo_ = false;
  // Decodes the rows shown as they are drawn, and keeps what it worked out.
  mutable decode::TraceDecoder decoder_;
};

// The last wake-up's line level: the tester's pattern (break set and
// cleared) as a step line over time, the bytes as marks below it with their
// values where there is room. The wheel zooms around the pointer, dragging
// pans, a double-click shows the whole wake-up again.
class LineLevelPlot : public QWidget {
  Q_OBJECT

 public:
  explicit LineLevelPlot(const trace::LineTraceRecorder& trace, QWidget* parent = nullptr);
  [[nodiscard]] QSize sizeHint() const override;
  void SetTrace(const trace::LineTraceRecorder& trace);
  // Takes in events recorded since the last call; repaints only when the
  // plotted wake-up or its events changed. Returns whether they did.
  bool Refresh();

  // The span shown, in us after the wake-up began, and the whole one.
  [[nodiscard]] std::int64_t ViewStartUs() const { return view_from_; }
  [[nodiscard]] std::int64_t ViewEndUs() const { return view_to_; }
  [[nodiscard]] std::int64_t SpanUs() const { return span_; }
  // Zooms by `factor` (> 1: in) around the point `at` (0..1 across the plot).
  void Zoom(double factor, double at);
  // Moves the view by `fraction` of its width (> 0: later).
  void Pan(double fraction);
  void ShowWhole();
  // How often the picture was drawn (a repaint that only shows it again does
  // not count).
  [[nodiscard]] int Renders() const { return renders_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void Render();
  void Rescan();

  const trace::LineTraceRecorder* trace_;
  std::int64_t wakeup_ = -1;      // the plotted wake-up's event number, or -1
  std::int64_t t0_ = 0;           // its time
  std::uint64_t scanned_ = 0;     // events looked at up to here
  std::uint64_t plotted_to_ = 0;  // one past the last event plotted
  bool complete_ = false;         // an event beyond the plotted span came: nothing more joins
  std::int64_t span_ = 1000;      // us from the wake-up to the end of its last plotted event
  std::int64_t view_from_ = 0;
  std::int64_t view_to_ = 1000;
  bool whole_ = true;  // the view follows the span as it grows
  int drag_x_ = -1;
  QPixmap picture_;
  bool stale_ = true;
  int renders_ = 0;
};

// The save dialog's filters, in order: the one chosen decides the format.
enum class TraceSaveFilter { kText, kCsv, kAll };
struct TraceSaveChoice {
  QString path;
  TraceSaveFilter filter = TraceSaveFilter::kAll;
};
// Where and how a choice saves: the text format with ".ktrace", or CSV with
// ".csv", each added to a name typed without an extension; with "All" the
// name decides (".csv": CSV, anything else the text format).
struct TraceSaveTarget {
  QString path;
  trace::TraceFormat format;
};
[[nodiscard]] TraceSaveTarget SaveTargetOf(const TraceSaveChoice& choice);

class TraceWindow : public QWidget {
  Q_OBJECT

 public:
  TraceWindow(trace::LineTraceRecorder& trace, QWidget* parent = nullptr);
  ~TraceWindow() override;

  // Takes in the new events now (the timer does it every RefreshMs() while
  // shown).
  void Refresh();
  // Asks for a file and saves what is shown, as the chosen filter says
  // (SaveTargetOf). The status line says how it went.
  void Save();
  // Asks for a saved text trace and starts loading it off the window
  // thread; the progress bar and "Cancel" show meanwhile. Once it is read,
  // it is shown instead of the live line (the live line goes on being
  // recorded); a damaged file shows what could be read, and the status line
  // says which line of it is wrong.
  void Open();
  [[nodiscard]] bool Loading() const { return load_ != nullptr; }
  void CancelLoad();
  // Back to the live line.
  void ShowLive();

  // Where to save and what to open; the defaults run the file dialog
  // (RunFileDialog). Tests answer them.
  std::function<std::optional<TraceSaveChoice>(QWidget* parent)> AskSavePath;
  std::function<std::optional<QString>(QWidget* parent)> AskOpenPath;
  // How Open reads the file (on the loader's thread); tests slow it down.
  trace::TraceFileLoad::Loader LoadFile = trace::LoadTrace;

  TraceTableModel* Model() const { return model_; }
  QTableView* Table() const { return table_; }
  QComboBox* DirectionFilter() const { return direction_; }
  QCheckBox* HideEcho() const { return hide_echo_; }
  QCheckBox* Follow() const { return follow_; }
  QLabel* Status() const { return status_; }
  LineLevelPlot* Plot() const { return plot_; }
  QPlainTextEdit* Detail() const { return detail_; }
  QProgressBar* LoadProgress() const { return progress_; }
  QPushButton* CancelButton() const { return cancel_; }

  static constexpr int kRefreshMs = 100;
  // The refresh period: kRefreshMs, or longer on a screen slower than that.
  [[nodiscard]] int RefreshMs() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void ApplyFilter();
  void ShowCounts();
  void ShowDetail();
  void PollLoad();
  void Show(const trace::LineTraceRecorder& shown);

  trace::LineTraceRecorder& trace_;                 // the live line
  std::unique_ptr<trace::LineTraceRecorder> file_;  // a trace opened from a file
  const trace::LineTraceRecorder* shown_;
  QString shown_file_;
  std::unique_ptr<trace::TraceFileLoad> load_;  // a file being read
  TraceTableModel* model_;
  QTableView* table_;
  QPlainTextEdit* detail_;
  QComboBox* direction_;
  QCheckBox* hide_echo_;
  QCheckBox* follow_;
  QPushButton* save_;
  QPushButton* open_;
  QPushButton* live_;
  QPushButton* cancel_;
  QProgressBar* progress_;
  QLabel* status_;
  LineLevelPlot* plot_;
  QTimer* refresh_;
  QTimer* load_poll_;
  QString save_message_;
};

}  // namespace console
