#include "console/values_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include "core/hex_codec.h"

namespace console {
namespace {

struct SpanChoice {
  const char* text;
  std::int64_t us;
};
constexpr SpanChoice kSpans[] = {
    {"30 s", 30'000'000},    {"1 min", 60'000'000},  {"5 min", 300'000'000},
    {"15 min", 900'000'000}, {"1 h", 3'600'000'000}, {"8 h", 28'800'000'000},
};
constexpr int kDefaultSpan = 1;  // 1 min

QString Utf8(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// "engine speed (row 6)", "engine speed (row 6, ECU 10)" when more than one
// ECU answers the same.
QString Label(const values::ValueRecord& r) {
  QString label = Utf8(r.name);
  if (r.row >= 0) label += QStringLiteral(" (row %1)").arg(r.row);
  return label;
}

}  // namespace

ValuesWindow::ValuesWindow(values::ValueWatch& watch, Hooks hooks, QWidget* parent)
    : QWidget(parent, Qt::Window), watch_(watch), hooks_(std::move(hooks)) {
  setObjectName(QStringLiteral("ValuesWindow"));
  setWindowTitle(QStringLiteral("Values"));
  resize(820, 640);

  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  log_ = new QPushButton(QStringLiteral("Log to CSV..."), this);
  log_->setObjectName(QStringLiteral("LogCsv"));
  log_->setToolTip(QStringLiteral("Append every decoded value to a CSV file as it comes"));
  log_status_ = new QLabel(this);
  log_status_->setObjectName(QStringLiteral("LogStatus"));
  clear_ = new QPushButton(QStringLiteral("Clear"), this);
  clear_->setObjectName(QStringLiteral("ClearValues"));
  clear_->setToolTip(QStringLiteral("Empty the table and the plot (the log goes on)"));
  top->addWidget(log_);
  top->addWidget(log_status_, 1);
  top->addWidget(clear_);
  layout->addLayout(top);

  auto* split = new QSplitter(Qt::Vertical, this);
  auto* upper = new QWidget(split);
  auto* upper_layout = new QVBoxLayout(upper);
  upper_layout->setContentsMargins(0, 0, 0, 0);
  model_ = new ValuesModel(this);
  table_ = new QTreeView(upper);
  table_->setObjectName(QStringLiteral("ValuesTable"));
  table_->setAccessibleName(QStringLiteral("Decoded values"));
  table_->setModel(model_);
  table_->setUniformRowHeights(true);
  table_->setAlternatingRowColors(true);
  table_->header()->setStretchLastSection(false);
  table_->setColumnWidth(ValuesModel::kRow, 44);
  table_->setColumnWidth(ValuesModel::kName, 230);
  table_->setColumnWidth(ValuesModel::kValue, 150);
  table_->setColumnWidth(ValuesModel::kUnit, 50);
  table_->setColumnWidth(ValuesModel::kRaw, 110);
  bytes_ = new QLabel(upper);
  bytes_->setObjectName(QStringLiteral("FrameBytes"));
  bytes_->setAccessibleName(QStringLiteral("Bytes of the frame, the selected ones highlighted"));
  bytes_->setTextFormat(Qt::RichText);
  bytes_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  upper_layout->addWidget(table_, 1);
  upper_layout->addWidget(bytes_);

  auto* lower = new QWidget(split);
  auto* lower_layout = new QVBoxLayout(lower);
  lower_layout->setContentsMargins(0, 0, 0, 0);
  auto* controls = new QHBoxLayout;
  follow_ = new QCheckBox(QStringLiteral("Follow"), lower);
  follow_->setObjectName(QStringLiteral("FollowValues"));
  follow_->setChecked(true);
  follow_->setToolTip(QStringLiteral("Show the latest span of time as it goes"));
  span_ = new QComboBox(lower);
  span_->setObjectName(QStringLiteral("PlotSpan"));
  span_->setAccessibleName(QStringLiteral("Span of time shown"));
  for (const SpanChoice& s : kSpans) span_->addItem(QString::fromLatin1(s.text));
  span_->setCurrentIndex(kDefaultSpan);
  pause_ = new QPushButton(QStringLiteral("Pause"), lower);
  pause_->setObjectName(QStringLiteral("PausePlot"));
  pause_->setCheckable(true);
  pause_->setToolTip(QStringLiteral("Hold the plot still (values are still taken in)"));
  normalised_ = new QCheckBox(QStringLiteral("Normalised"), lower);
  normalised_->setObjectName(QStringLiteral("NormalisedPlot"));
  normalised_->setToolTip(QStringLiteral("One axis: each value over its own range in view"));
  reset_ = new QPushButton(QStringLiteral("Reset"), lower);
  reset_->setObjectName(QStringLiteral("ResetPlot"));
  reset_->setToolTip(QStringLiteral("Follow the latest again (also a double-click on the plot)"));
  save_png_ = new QPushButton(QStringLiteral("Save PNG..."), lower);
  save_png_->setObjectName(QStringLiteral("SavePlot"));
  plot_status_ = new QLabel(lower);
  plot_status_->setObjectName(QStringLiteral("PlotStatus"));
  controls->addWidget(follow_);
  controls->addWidget(span_);
  controls->addWidget(pause_);
  controls->addWidget(normalised_);
  controls->addWidget(reset_);
  controls->addWidget(save_png_);
  controls->addWidget(plot_status_, 1);
  plot_ = new ValuesPlot(store_, lower);
  plot_->setToolTip(QStringLiteral("Wheel: zoom; drag: pan; double-click: follow the latest"));
  lower_layout->addLayout(controls);
  lower_layout->addWidget(plot_, 1);
  split->addWidget(upper);
  split->addWidget(lower);
  layout->addWidget(split, 1);

  connect(table_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { ShowHighlight(); });
  connect(model_, &ValuesModel::CheckedChanged, this, [this] { PlotChecked(); });
  connect(follow_, &QCheckBox::toggled, this, [this](bool on) { plot_->SetFollow(on); });
  connect(span_, &QComboBox::currentIndexChanged, this, [this](int i) {
    if (i >= 0 && i < static_cast<int>(std::size(kSpans))) plot_->SetSpanUs(kSpans[i].us);
  });
  connect(pause_, &QPushButton::toggled, this, [this](bool on) { plot_->SetPaused(on); });
  connect(normalised_, &QCheckBox::toggled, this, [this](bool on) { plot_->SetNormalised(on); });
  connect(reset_, &QPushButton::clicked, this, [this] {
    pause_->setChecked(false);
    follow_->setChecked(true);
    plot_->ResetView();
  });
  connect(save_png_, &QPushButton::clicked, this, [this] { SavePicture(); });
  connect(log_, &QPushButton::clicked, this, [this] { ToggleLog(); });
  connect(clear_, &QPushButton::clicked, this, [this] { Clear(); });
  plot_->OnViewChanged = [this] {
    const QSignalBlocker block(follow_);
    follow_->setChecked(plot_->Following());
    if (plot_->Following()) {
      const QSignalBlocker block_pause(pause_);
      pause_->setChecked(false);
    }
  };

  AskSavePath = [](QWidget* parent_widget, const QString& filter) -> std::optional<QString> {
    const QString path = QFileDialog::getSaveFileName(parent_widget, QString(), QString(), filter);
    if (path.isEmpty()) return std::nullopt;
    return path;
  };

  listener_ = watch_.AddListener([this](const values::FrameValues& v) { Take(v); });
  refresh_ = new QTimer(this);
  refresh_->setInterval(kRefreshMs);
  connect(refresh_, &QTimer::timeout, this, [this] { Refresh(); });
  refresh_->start();
  ShowLogState();
}

ValuesWindow::~ValuesWindow() { watch_.RemoveListener(listener_); }

// On the session's thread, inside its FrameReceived: a copy for the next
// refresh, nothing more.
void ValuesWindow::Take(const values::FrameValues& v) {
  if (v.records.empty()) return;
  if (queue_.size() >= kQueueLimit) queue_.erase(queue_.begin());
  QueuedFrame q;
  q.records.assign(v.records.begin(), v.records.end());
  q.frame = v.frame.bytes;
  if (v.request != nullptr) q.request = v.request->bytes;
  queue_.push_back(std::move(q));
}

void ValuesWindow::Refresh() {
  std::vector<QueuedFrame> batch;
  batch.swap(queue_);
  for (const QueuedFrame& q : batch) {
    for (const values::ValueRecord& r : q.records) (void)store_.Add(r);
    model_->Take(q.records, q.frame, q.request);
  }
  if (!batch.empty()) ShowHighlight();
  const std::int64_t now = hooks_.now_us ? hooks_.now_us() : 0;
  if (isVisible()) {
    model_->SetNow(now);
    plot_->Redraw(now);
    ShowLogState();
  }
}

void ValuesWindow::Clear() {
  queue_.clear();
  store_.Clear();
  model_->Clear();
  bytes_->clear();
}

void ValuesWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  Refresh();
}

void ValuesWindow::PlotChecked() {
  std::vector<ValuesPlot::Shown> shown;
  for (const values::ValueKey& key : model_->Checked()) {
    const int row = model_->RowOf(key);
    if (row < 0) continue;
    const values::ValueRecord& r = model_->Latest(row);
    shown.push_back({key, Label(r), Utf8(r.unit)});
  }
  plot_->SetShown(shown);
}

void ValuesWindow::ShowHighlight() {
  const ValuesModel::Highlight h = model_->HighlightOf(table_->currentIndex());
  if (h.bytes.empty()) {
    bytes_->clear();
    return;
  }
  QString html = QStringLiteral("<span style=\"font-family:monospace\">");
  for (std::size_t i = 0; i < h.bytes.size(); ++i) {
    const bool lit = !h.range.empty() && i >= h.range.offset && i < h.range.offset + h.range.size;
    if (i > 0) html += u' ';
    const QString byte = QString::fromStdString(core::HexByte(h.bytes[i]));
    html += lit ? QStringLiteral("<span style=\"background-color:#ffd54f\"><b>%1</b></span>").arg(byte) : byte;
  }
  html += QStringLiteral("</span>");
  bytes_->setText(html);
}

void ValuesWindow::ToggleLog() {
  if (hooks_.Logging()) {
    if (hooks_.stop_log) hooks_.stop_log();
    ShowLogState();
    return;
  }
  const std::optional<QString> path =
      AskSavePath ? AskSavePath(this, QStringLiteral("CSV (*.csv);;All (*)")) : std::nullopt;
  if (!path) return;
  const QString error = hooks_.start_log ? hooks_.start_log(*path) : QStringLiteral("no value log here");
  ShowLogState();
  if (!error.isEmpty()) log_status_->setText(error);
}

void ValuesWindow::ShowLogState() {
  log_->setText(hooks_.Logging() ? QStringLiteral("Stop log") : QStringLiteral("Log to CSV..."));
  if (hooks_.log_status) log_status_->setText(hooks_.log_status());
}

void ValuesWindow::SavePicture() {
  const std::optional<QString> path =
      AskSavePath ? AskSavePath(this, QStringLiteral("PNG (*.png);;All (*)")) : std::nullopt;
  if (!path) return;
  const QString error = plot_->SavePng(*path);
  plot_status_->setText(error.isEmpty() ? QStringLiteral("saved to %1").arg(*path) : error);
}

}  // namespace console
