#pragma once
// The line trace window: a table of the trace (time, direction, bytes, note)
// that follows the live line, the wake-up analyses highlighted, a filter by
// direction, hiding the echo, saving the ring, showing a saved trace, and a
// plot of the last wake-up's line level.
//
// It keeps up with the line without slowing the main window: recording costs
// the window thread only the ring write; the table takes in what was recorded
// in batches on its own timer (a model over the ring's event numbers, rows
// inserted in one go), so the line's rate never drives the repaint rate.
// Window thread only.

#include <QAbstractTableModel>
#include <QWidget>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "trace/line_trace.h"

class QCheckBox;
class QComboBox;
class QLabel;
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

  explicit TraceTableModel(const trace::LineTraceRecorder& trace, QObject* parent = nullptr);

  [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  [[nodiscard]] int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  [[nodiscard]] QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // Takes in what was recorded since the last call and lets go of rows
  // whose events have left the ring. Returns the number of rows added.
  int Refresh();
  void SetFilter(TraceDirection direction, bool hide_echo);
  // Shows another trace (a file opened in the window) from its start.
  void SetTrace(const trace::LineTraceRecorder& trace);
  [[nodiscard]] std::uint64_t EventIndex(int row) const { return rows_[static_cast<std::size_t>(row)]; }

 private:
  [[nodiscard]] bool Passes(const trace::TraceEvent& e) const;

  const trace::LineTraceRecorder* trace_;
  std::deque<std::uint64_t> rows_;  // event numbers shown, in order
  std::uint64_t seen_ = 0;          // events up to here have been looked at
  TraceDirection direction_ = TraceDirection::kAll;
  bool hide_echo_ = false;
};

// The last wake-up's line level: the tester's pattern (break set and
// cleared) as a step line over time, the received bytes as marks below it.
class LineLevelPlot : public QWidget {
  Q_OBJECT

 public:
  explicit LineLevelPlot(const trace::LineTraceRecorder& trace, QWidget* parent = nullptr);
  [[nodiscard]] QSize sizeHint() const override;
  void SetTrace(const trace::LineTraceRecorder& trace) {
    trace_ = &trace;
    update();
  }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const trace::LineTraceRecorder* trace_;
};

class TraceWindow : public QWidget {
  Q_OBJECT

 public:
  TraceWindow(trace::LineTraceRecorder& trace, QWidget* parent = nullptr);

  // Takes in the new events now (the timer does it every kRefreshMs while
  // shown).
  void Refresh();
  // Asks for a file and saves the ring: CSV for a name ending in ".csv",
  // the text format otherwise. The status line says how it went.
  void Save();
  // Asks for a saved text trace and shows it instead of the live line (the
  // live line goes on being recorded); a damaged file shows what could be
  // read, and the status line says which line of it is wrong.
  void Open();
  // Back to the live line.
  void ShowLive();

  // Where to save; the default runs the file dialog. Tests answer it.
  std::function<std::optional<QString>(QWidget* parent)> AskSavePath;
  std::function<std::optional<QString>(QWidget* parent)> AskOpenPath;

  TraceTableModel* Model() const { return model_; }
  QTableView* Table() const { return table_; }
  QComboBox* DirectionFilter() const { return direction_; }
  QCheckBox* HideEcho() const { return hide_echo_; }
  QCheckBox* Follow() const { return follow_; }
  QLabel* Status() const { return status_; }
  LineLevelPlot* Plot() const { return plot_; }

  static constexpr int kRefreshMs = 100;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void ApplyFilter();
  void ShowCounts();

  trace::LineTraceRecorder& trace_;  // the live line
  std::unique_ptr<trace::LineTraceRecorder> file_;  // a trace opened from a file
  const trace::LineTraceRecorder* shown_;
  QString shown_file_;
  TraceTableModel* model_;
  QTableView* table_;
  QComboBox* direction_;
  QCheckBox* hide_echo_;
  QCheckBox* follow_;
  QPushButton* save_;
  QPushButton* open_;
  QPushButton* live_;
  QLabel* status_;
  LineLevelPlot* plot_;
  QTimer* refresh_;
  std::int64_t plotted_wakeup_ = -2;
  std::uint64_t plotted_total_ = 0;
  QString save_message_;
};

}  // namespace console
