#include "console/trace_window.h"

#include <QBrush>
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

#include "console/line_error_text.h"
#include "trace/trace_file.h"

namespace console {
namespace {

using trace::TraceEvent;
using trace::TraceKind;

QString Hex(const TraceEvent& e) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  QString out;
  out.reserve(e.count * 3);
  for (std::size_t i = 0; i < e.count; ++i) {
    if (i > 0) out += u' ';
    out += QChar::fromLatin1(kDigits[e.bytes[i] >> 4]);
    out += QChar::fromLatin1(kDigits[e.bytes[i] & 0xF]);
  }
  return out;
}

QString MsText(std::int64_t us) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(us) / 1000.0);
  return QString::fromLatin1(text);
}

QString NoteOf(const TraceEvent& e, std::string_view text) {
  const QString own = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  switch (e.kind) {
    case TraceKind::kOpen:
      return QStringLiteral("open %1 at %2 baud, %3")
          .arg(own)
          .arg(e.value)
          .arg(QString::fromStdString(trace::WallClockText(e.end_us)));
    case TraceKind::kClose: return QStringLiteral("close");
    case TraceKind::kWrite:
      return QStringLiteral("handed to the device; last byte due at %1 ms%2")
          .arg(MsText(e.end_us), e.Has(trace::trace_flag::kContinued) ? QStringLiteral(" (continued)") : QString());
    case TraceKind::kReceive:
      return QStringLiteral("%1chunk arrived at %2 ms; byte times estimated%3")
          .arg(e.Has(trace::trace_flag::kEcho) ? QStringLiteral("echo; ") : QString(), MsText(e.end_us),
               e.Has(trace::trace_flag::kContinued) ? QStringLiteral(" (continued)") : QString());
    case TraceKind::kBreakSet: return QStringLiteral("break set: K-line low");
    case TraceKind::kBreakClear: return QStringLiteral("break cleared: K-line high");
    case TraceKind::kLineError: return QString::fromStdString(LineErrorStatus(e.value));
    case TraceKind::kHangup:
      return own.isEmpty() ? QStringLiteral("hang-up: the device is gone")
                           : QStringLiteral("hang-up: the device is gone (%1)").arg(own);
    case TraceKind::kWakeup:
      return e.value == static_cast<std::uint32_t>(trace::TraceWakeup::kFiveBaud) ? QStringLiteral("5-baud init")
                                                                                  : QStringLiteral("fast init");
    case TraceKind::kRequest: return QStringLiteral("request sent from row %1").arg(static_cast<std::int32_t>(e.value));
    case TraceKind::kPolling: return e.value != 0 ? QStringLiteral("polling on") : QStringLiteral("polling off");
    case TraceKind::kStep:
    case TraceKind::kAnalysis:
    case TraceKind::kNote: return own;
  }
  return own;
}

}  // namespace

TraceDirection DirectionOf(const TraceEvent& e) {
  switch (e.kind) {
    case TraceKind::kWrite: return TraceDirection::kTester;
    case TraceKind::kReceive: return TraceDirection::kEcu;
    case TraceKind::kOpen:
    case TraceKind::kClose:
    case TraceKind::kBreakSet:
    case TraceKind::kBreakClear:
    case TraceKind::kLineError:
    case TraceKind::kHangup: return TraceDirection::kLine;
    default: return TraceDirection::kWindow;
  }
}

// --- The table -------------------------------------------------------------

TraceTableModel::TraceTableModel(const trace::LineTraceRecorder& trace, QObject* parent)
    : QAbstractTableModel(parent), trace_(&trace) {}

int TraceTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TraceTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumns; }

QVariant TraceTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole || orientation != Qt::Horizontal) return {};
  switch (section) {
    case kTime: return QStringLiteral("Time, ms");
    case kDirection: return QStringLiteral("Direction");
    case kBytes: return QStringLiteral("Bytes");
    case kNote: return QStringLiteral("Note");
    default: return {};
  }
}

QVariant TraceTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const std::uint64_t n = rows_[static_cast<std::size_t>(index.row())];
  if (n < trace_->FirstIndex()) return {};  // gone from the ring; the next refresh drops the row
  const TraceEvent& e = trace_->At(n);
  if (role == Qt::BackgroundRole) {
    if (e.kind == TraceKind::kAnalysis) {
      return QBrush(e.Has(trace::trace_flag::kOutOfWindow) ? QColor(0xFF, 0xD0, 0xD0) : QColor(0xD0, 0xF0, 0xD0));
    }
    if (e.kind == TraceKind::kWakeup) return QBrush(QColor(0xE0, 0xE8, 0xFF));
    return {};
  }
  if (role == Qt::ForegroundRole && e.Has(trace::trace_flag::kEcho)) return QBrush(QColor(0x80, 0x80, 0x80));
  if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
  switch (index.column()) {
    case kTime: return MsText(e.time_us);
    case kDirection:
      switch (DirectionOf(e)) {
        case TraceDirection::kTester: return QStringLiteral("tester");
        case TraceDirection::kEcu: return e.Has(trace::trace_flag::kEcho) ? QStringLiteral("echo") : QStringLiteral("ECU");
        case TraceDirection::kLine: return QStringLiteral("line");
        default: return e.kind == TraceKind::kAnalysis ? QStringLiteral("analysis") : QStringLiteral("window");
      }
    case kBytes: return Hex(e);
    case kNote: return NoteOf(e, trace_->TextOf(e));
    default: return {};
  }
}

bool TraceTableModel::Passes(const TraceEvent& e) const {
  if (hide_echo_ && e.Has(trace::trace_flag::kEcho)) return false;
  if (direction_ == TraceDirection::kAll) return true;
  // The analyses stand with every filter: they are what the operator reads.
  return e.kind == TraceKind::kAnalysis || DirectionOf(e) == direction_;
}

int TraceTableModel::Refresh() {
  const std::uint64_t first = trace_->FirstIndex();
  std::size_t gone = 0;
  while (gone < rows_.size() && rows_[gone] < first) ++gone;
  if (gone > 0) {
    beginRemoveRows(QModelIndex(), 0, static_cast<int>(gone) - 1);
    rows_.erase(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(gone));
    endRemoveRows();
  }
  std::vector<std::uint64_t> fresh;
  for (std::uint64_t n = std::max(seen_, first); n < trace_->TotalRecorded(); ++n) {
    if (Passes(trace_->At(n))) fresh.push_back(n);
  }
  seen_ = trace_->TotalRecorded();
  if (fresh.empty()) return 0;
  const int at = static_cast<int>(rows_.size());
  beginInsertRows(QModelIndex(), at, at + static_cast<int>(fresh.size()) - 1);
  rows_.insert(rows_.end(), fresh.begin(), fresh.end());
  endInsertRows();
  return static_cast<int>(fresh.size());
}

void TraceTableModel::SetTrace(const trace::LineTraceRecorder& trace) {
  beginResetModel();
  trace_ = &trace;
  rows_.clear();
  seen_ = 0;
  endResetModel();
  (void)Refresh();
}

void TraceTableModel::SetFilter(TraceDirection direction, bool hide_echo) {
  beginResetModel();
  direction_ = direction;
  hide_echo_ = hide_echo;
  rows_.clear();
  seen_ = 0;
  endResetModel();
  (void)Refresh();
}

// --- The plot --------------------------------------------------------------

LineLevelPlot::LineLevelPlot(const trace::LineTraceRecorder& trace, QWidget* parent)
    : QWidget(parent), trace_(&trace) {
  setMinimumHeight(90);
  setAccessibleName(QStringLiteral("Line level of the last wake-up"));
}

QSize LineLevelPlot::sizeHint() const { return {600, 120}; }

void LineLevelPlot::paintEvent(QPaintEvent* /*event*/) {
  QPainter p(this);
  p.fillRect(rect(), palette().base());
  const std::int64_t wake = trace_->LastWakeupIndex();
  if (wake < 0 || static_cast<std::uint64_t>(wake) < trace_->FirstIndex()) {
    p.drawText(rect(), Qt::AlignCenter, QStringLiteral("No wake-up in the trace yet"));
    return;
  }
  // What follows the wake-up, up to a bound, so a long session after it does
  // not make the plot slow.
  constexpr std::uint64_t kMaxEvents = 5000;
  const std::uint64_t from = static_cast<std::uint64_t>(wake);
  const std::uint64_t to = std::min(trace_->TotalRecorded(), from + kMaxEvents);
  const std::int64_t t0 = trace_->At(from).time_us;
  std::int64_t t1 = t0 + 1000;
  for (std::uint64_t n = from; n < to; ++n) {
    const TraceEvent& e = trace_->At(n);
    if (e.kind == TraceKind::kOpen) continue;  // its end_us is the wall clock
    const std::int64_t t = (e.kind == TraceKind::kWrite || e.kind == TraceKind::kReceive) ? e.end_us : e.time_us;
    if (t - t0 <= 10'000'000) t1 = std::max(t1, t);  // at most 10 s of it
  }

  const int left = 8, right = width() - 8;
  const int high_y = 14, low_y = height() / 2 - 4, bytes_y = height() / 2 + 14;
  const auto x_of = [&](std::int64_t t) {
    return left + static_cast<int>(static_cast<double>(t - t0) / static_cast<double>(t1 - t0) * (right - left));
  };
  p.setPen(palette().text().color());
  p.drawText(left, height() - 4, QStringLiteral("0 ms"));
  p.drawText(QRect(left, height() - 18, right - left, 16), Qt::AlignRight, MsText(t1 - t0) + QStringLiteral(" ms"));

  // The tester's level: high until the first break, then as the ioctls left it.
  QPen level(QColor(0x20, 0x40, 0xC0));
  level.setWidth(2);
  p.setPen(level);
  int x = left;
  int y = high_y;
  for (std::uint64_t n = from; n < to; ++n) {
    const TraceEvent& e = trace_->At(n);
    if (e.kind != TraceKind::kBreakSet && e.kind != TraceKind::kBreakClear) continue;
    const int nx = x_of(e.time_us);
    const int ny = e.kind == TraceKind::kBreakSet ? low_y : high_y;
    p.drawLine(x, y, nx, y);
    p.drawLine(nx, y, nx, ny);
    x = nx;
    y = ny;
  }
  p.drawLine(x, y, right, y);

  // Received bytes: a mark from each byte's start to its end, the ECU's in
  // red, echoes in grey, the value above.
  const std::int64_t byte_us = trace::ByteTimeUs(trace_->Rate() == 0 ? 10400 : trace_->Rate());
  for (std::uint64_t n = from; n < to; ++n) {
    const TraceEvent& e = trace_->At(n);
    if (e.kind != TraceKind::kReceive && e.kind != TraceKind::kWrite) continue;
    const bool echo = e.Has(trace::trace_flag::kEcho);
    const bool tester = e.kind == TraceKind::kWrite;
    p.setPen(tester ? QColor(0x20, 0x40, 0xC0) : echo ? QColor(0xA0, 0xA0, 0xA0) : QColor(0xC0, 0x20, 0x20));
    for (std::size_t b = 0; b < e.count; ++b) {
      const std::int64_t end = tester ? e.time_us + static_cast<std::int64_t>(b + 1) * byte_us
                                      : e.time_us + static_cast<std::int64_t>(b) * byte_us;
      const int x0 = x_of(end - byte_us), x1 = std::max(x_of(end), x0 + 1);
      const int row = tester ? bytes_y : bytes_y + 16;
      p.fillRect(QRect(x0, row, x1 - x0, 6), p.pen().color());
      if (e.count <= 8) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", e.bytes[b]);
        p.drawText(x0, row + 18, QString::fromLatin1(hex));
      }
    }
  }
}

// --- The window ------------------------------------------------------------

TraceWindow::TraceWindow(trace::LineTraceRecorder& trace, QWidget* parent)
    : QWidget(parent, Qt::Window), trace_(trace), shown_(&trace) {
  setObjectName(QStringLiteral("LineTrace"));
  setWindowTitle(QStringLiteral("Line trace"));
  resize(760, 520);

  model_ = new TraceTableModel(trace_, this);
  table_ = new QTableView(this);
  table_->setObjectName(QStringLiteral("TraceTable"));
  table_->setModel(model_);
  table_->setWordWrap(false);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->verticalHeader()->setVisible(false);
  // Fixed row heights and column widths: the view never measures rows.
  table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table_->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->setColumnWidth(TraceTableModel::kTime, 90);
  table_->setColumnWidth(TraceTableModel::kDirection, 70);
  table_->setColumnWidth(TraceTableModel::kBytes, 200);

  direction_ = new QComboBox(this);
  direction_->setObjectName(QStringLiteral("DirectionFilter"));
  direction_->addItems({QStringLiteral("All"), QStringLiteral("Tester"), QStringLiteral("ECU"),
                        QStringLiteral("Line"), QStringLiteral("Window")});
  direction_->setAccessibleName(QStringLiteral("Show events of"));
  hide_echo_ = new QCheckBox(QStringLiteral("Hide echo"), this);
  hide_echo_->setObjectName(QStringLiteral("HideEcho"));
  follow_ = new QCheckBox(QStringLiteral("Follow"), this);
  follow_->setObjectName(QStringLiteral("Follow"));
  follow_->setChecked(true);
  save_ = new QPushButton(QStringLiteral("Save..."), this);
  save_->setObjectName(QStringLiteral("SaveTrace"));
  open_ = new QPushButton(QStringLiteral("Open..."), this);
  open_->setObjectName(QStringLiteral("OpenTrace"));
  open_->setToolTip(QStringLiteral("Show a saved line trace"));
  live_ = new QPushButton(QStringLiteral("Live"), this);
  live_->setObjectName(QStringLiteral("LiveTrace"));
  live_->setToolTip(QStringLiteral("Back to the line as it is recorded"));
  live_->setEnabled(false);
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("TraceStatus"));
  plot_ = new LineLevelPlot(trace_, this);
  plot_->setObjectName(QStringLiteral("LevelPlot"));

  auto* controls = new QHBoxLayout;
  controls->addWidget(new QLabel(QStringLiteral("Show:"), this));
  controls->addWidget(direction_);
  controls->addWidget(hide_echo_);
  controls->addWidget(follow_);
  controls->addStretch(1);
  controls->addWidget(status_);
  controls->addWidget(open_);
  controls->addWidget(live_);
  controls->addWidget(save_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(controls);
  layout->addWidget(table_, 1);
  layout->addWidget(plot_);

  AskSavePath = [](QWidget* owner) -> std::optional<QString> {
    const QString path = QFileDialog::getSaveFileName(owner, QStringLiteral("Save the line trace"), QString(),
                                                      QStringLiteral("Line trace (*.ktrace);;CSV (*.csv);;All (*)"));
    if (path.isEmpty()) return std::nullopt;
    return path;
  };

  QObject::connect(direction_, &QComboBox::currentIndexChanged, this, [this] { ApplyFilter(); });
  QObject::connect(hide_echo_, &QCheckBox::toggled, this, [this] { ApplyFilter(); });
  QObject::connect(save_, &QPushButton::clicked, this, [this] { Save(); });
  QObject::connect(open_, &QPushButton::clicked, this, [this] { Open(); });
  QObject::connect(live_, &QPushButton::clicked, this, [this] { ShowLive(); });
  AskOpenPath = [](QWidget* owner) -> std::optional<QString> {
    const QString path = QFileDialog::getOpenFileName(owner, QStringLiteral("Show a line trace"), QString(),
                                                      QStringLiteral("Line trace (*.ktrace);;All (*)"));
    if (path.isEmpty()) return std::nullopt;
    return path;
  };
  refresh_ = new QTimer(this);
  refresh_->setInterval(kRefreshMs);
  QObject::connect(refresh_, &QTimer::timeout, this, [this] { Refresh(); });
  Refresh();
}

void TraceWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  Refresh();
  refresh_->start();
}

void TraceWindow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  refresh_->stop();  // a hidden window costs nothing
}

void TraceWindow::ApplyFilter() {
  model_->SetFilter(static_cast<TraceDirection>(direction_->currentIndex()), hide_echo_->isChecked());
  if (follow_->isChecked()) table_->scrollToBottom();
  ShowCounts();
}

void TraceWindow::Refresh() {
  const int added = model_->Refresh();
  if (added > 0 && follow_->isChecked()) table_->scrollToBottom();
  if (shown_->LastWakeupIndex() != plotted_wakeup_ || shown_->TotalRecorded() != plotted_total_) {
    plotted_wakeup_ = shown_->LastWakeupIndex();
    plotted_total_ = shown_->TotalRecorded();
    plot_->update();
  }
  ShowCounts();
}

void TraceWindow::ShowCounts() {
  QString text = shown_ == &trace_ ? QString() : QStringLiteral("%1: ").arg(shown_file_);
  text += QStringLiteral("%1 events").arg(shown_->Size());
  if (shown_->Dropped() > 0) text += QStringLiteral(", %1 dropped").arg(shown_->Dropped());
  if (!save_message_.isEmpty()) text += QStringLiteral("; ") + save_message_;
  status_->setText(text);
}

void TraceWindow::Save() {
  const std::optional<QString> path = AskSavePath ? AskSavePath(this) : std::nullopt;
  if (!path) return;
  const bool csv = path->endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive);
  const std::string error = trace::SaveTrace(*shown_, path->toStdString(), csv ? trace::TraceFormat::kCsv
                                                                             : trace::TraceFormat::kText);
  save_message_ = error.empty() ? QStringLiteral("saved to %1").arg(*path) : QString::fromStdString(error);
  ShowCounts();
}

void TraceWindow::Open() {
  const std::optional<QString> path = AskOpenPath ? AskOpenPath(this) : std::nullopt;
  if (!path) return;
  trace::TraceLoad load = trace::LoadTrace(path->toStdString());
  // A damaged file shows what could be read, and says where it broke.
  save_message_ = QString::fromStdString(load.error);
  if (load.events.empty() && !load.ok()) {
    ShowCounts();
    return;
  }
  file_ = std::make_unique<trace::LineTraceRecorder>(std::max<std::size_t>(load.events.size(), 1));
  for (const auto& loaded : load.events) file_->Append(loaded.event, loaded.text);
  shown_ = file_.get();
  shown_file_ = *path;
  model_->SetTrace(*shown_);
  plot_->SetTrace(*shown_);
  live_->setEnabled(true);
  plotted_wakeup_ = -2;
  Refresh();
}

void TraceWindow::ShowLive() {
  shown_ = &trace_;
  model_->SetTrace(trace_);
  plot_->SetTrace(trace_);
  file_.reset();
  shown_file_.clear();
  save_message_.clear();
  live_->setEnabled(false);
  plotted_wakeup_ = -2;
  Refresh();
}

}  // namespace console
