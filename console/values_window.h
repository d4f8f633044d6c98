#pragma once
// The Values window: what the replies mean while "SendC" polls (or a single
// "Send"): the table of decoded values (console/values_model.h), the bytes
// of the frame a row came in with the selected value's or field's bytes
// highlighted, the plot of the checked values (console/values_plot.h), and
// the CSV value log. Opened from the log's context menu ("Values...") or
// with Ctrl+E; the main window's layout stays as it is.
//
// From the moment it is first opened, the session's frames are decoded as
// they complete (values/value_watch.h) and queued here; the window takes
// the queue in every kRefreshMs on its own timer (rows, the plot's series,
// the plot), also while hidden, so the plot has the whole session behind
// it. The line's rate never drives the repaint rate. Window thread only.

#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "console/values_model.h"
#include "console/values_plot.h"
#include "values/series_store.h"
#include "values/value_record.h"
#include "values/value_watch.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTimer;
class QTreeView;

namespace console {

class ValuesWindow : public QWidget {
  Q_OBJECT

 public:
  // What the window needs of the main window: the clock (microseconds since
  // the port opened), the CSV value log, and where a log's state is shown.
  struct Hooks {
    std::function<std::int64_t()> now_us;
    // Starts the log into a file; empty, or why not.
    std::function<QString(const QString& path)> start_log;
    std::function<void()> stop_log;
    [[nodiscard]] bool Logging() const { return logging && logging(); }
    std::function<bool()> logging;
    // "logging to PATH: N rows", "not logging", or why the log stopped.
    std::function<QString()> log_status;
  };

  ValuesWindow(values::ValueWatch& watch, Hooks hooks, QWidget* parent = nullptr);
  ~ValuesWindow() override;
  ValuesWindow(const ValuesWindow&) = delete;
  ValuesWindow& operator=(const ValuesWindow&) = delete;

  // Takes in what came since the last call and redraws (the timer does it
  // every kRefreshMs).
  void Refresh();
  // Empties the table and the plot (the log goes on).
  void Clear();
  // "Log to CSV...": asks for a file and logs to it; a second press stops.
  void ToggleLog();
  // "Save PNG...": asks for a file and saves the plot.
  void SavePicture();

  // Where to save; the default runs the file dialog. Tests answer it.
  std::function<std::optional<QString>(QWidget* parent, const QString& filter)> AskSavePath;

  [[nodiscard]] ValuesModel* Model() const { return model_; }
  [[nodiscard]] QTreeView* Table() const { return table_; }
  [[nodiscard]] QLabel* FrameBytes() const { return bytes_; }
  [[nodiscard]] ValuesPlot* Plot() const { return plot_; }
  [[nodiscard]] QCheckBox* Follow() const { return follow_; }
  [[nodiscard]] QPushButton* Pause() const { return pause_; }
  [[nodiscard]] QCheckBox* Normalised() const { return normalised_; }
  [[nodiscard]] QComboBox* Span() const { return span_; }
  [[nodiscard]] QLabel* LogStatus() const { return log_status_; }
  [[nodiscard]] const values::SeriesStore& Store() const { return store_; }
  // Frames waiting for the next refresh.
  [[nodiscard]] std::size_t QueuedFrames() const { return queue_.size(); }

  static constexpr int kRefreshMs = 250;
  // The most frames kept waiting between refreshes (a minute at the line's
  // limit); older ones go, so a stalled window thread cannot grow it.
  static constexpr std::size_t kQueueLimit = 6000;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  struct QueuedFrame {
    std::vector<values::ValueRecord> records;
    std::vector<std::uint8_t> frame;
    std::vector<std::uint8_t> request;
  };
  void Take(const values::FrameValues& v);
  void ShowHighlight();
  void PlotChecked();
  void ShowLogState();

  values::ValueWatch& watch_;
  Hooks hooks_;
  int listener_ = -1;
  std::vector<QueuedFrame> queue_;
  values::SeriesStore store_;
  ValuesModel* model_;
  QTreeView* table_;
  QLabel* bytes_;
  ValuesPlot* plot_;
  QCheckBox* follow_;
  QPushButton* pause_;
  QCheckBox* normalised_;
  QComboBox* span_;
  QPushButton* reset_;
  QPushButton* save_png_;
  QPushButton* log_;
  QPushButton* clear_;
  QLabel* log_status_;
  QLabel* plot_status_;
  QTimer* refresh_;
};

}  // namespace console
