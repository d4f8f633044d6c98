#include "console/trace_window.h"

#include <QBrush>
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "console/line_error_text.h"
#include "console/open_dialog.h"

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

QString DirectionText(const TraceEvent& e) {
  switch (DirectionOf(e)) {
    case TraceDirection::kTester: return QStringLiteral("tester");
    case TraceDirection::kEcu: return e.Has(trace::trace_flag::kEcho) ? QStringLiteral("echo") : QStringLiteral("ECU");
    case TraceDirection::kLine: return QStringLiteral("line");
    default: return e.kind == TraceKind::kAnalysis ? QStringLiteral("analysis") : QStringLiteral("window");
  }
}

// A note as its cell shows it: on one line, cut short, so that a long one
// costs the view no more than a short one.
QString CellText(QString note) {
  if (note.size() > TraceTableModel::kNoteCellChars) {
    note.truncate(TraceTableModel::kNoteCellChars);
    note += QChar(0x2026);  // ...
  }
  note.replace(u'\n', u' ');
  note.replace(u'\r', u' ');
  return note;
}

// Draws a cell as one line of plain text, clipped to the cell, with an
// ellipsis where it is cut: the style's own drawing lays every cell's text
// out for eliding and wrapping, which made the table the window thread's
// main cost while it follows a busy line.
class PlainCellDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const bool selected = (option.state & QStyle::State_Selected) != 0;
    if (selected) {
      painter->fillRect(option.rect, option.palette.brush(QPalette::Highlight));
    } else if (const QVariant background = index.data(Qt::BackgroundRole); background.canConvert<QBrush>()) {
      painter->fillRect(option.rect, background.value<QBrush>());
    }
    QColor colour = option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    if (!selected) {
      if (const QVariant foreground = index.data(Qt::ForegroundRole); foreground.canConvert<QBrush>()) {
        colour = foreground.value<QBrush>().color();
      }
    }
    const QRect box = option.rect.adjusted(3, 0, -3, 0);
    QString text = index.data(Qt::DisplayRole).toString();
    const QFontMetrics& metrics = option.fontMetrics;
    // Only what could show is measured and drawn.
    const int room = box.width() / std::max(1, metrics.averageCharWidth() / 2) + 1;
    if (text.size() > room) text.truncate(room);
    const bool may_not_fit = static_cast<qsizetype>(metrics.maxWidth()) * text.size() > box.width();
    if (may_not_fit && metrics.horizontalAdvance(text) > box.width()) {
      text = metrics.elidedText(text, Qt::ElideRight, box.width());
    }
    painter->save();
    painter->setPen(colour);
    painter->setClipRect(option.rect);
    painter->drawText(QPoint(box.left(), box.top() + (box.height() + metrics.ascent() - metrics.descent()) / 2), text);
    painter->restore();
  }
};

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
    : QAbstractTableModel(parent), trace_(&trace), decoder_(trace) {}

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
  const std::uint64_t n = rows_[static_cast<std::size_t>(index.row())].index;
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
    case kDirection: return DirectionText(e);
    case kBytes: return Hex(e);
    case kNote: return CellText(FullNote(n, e));
    default: return {};
  }
}

// The event's own note, and what its bytes mean beside it (decoded only for
// the rows shown).
QString TraceTableModel::FullNote(std::uint64_t n, const TraceEvent& e) const {
  QString note = NoteOf(e, trace_->TextOf(e));
  if (e.kind == TraceKind::kWrite || e.kind == TraceKind::kReceive) {
    const std::string decoded = decoder_.NoteFor(n);
    if (!decoded.empty()) note += QStringLiteral(" | ") + QString::fromStdString(decoded);
  }
  return note;
}

std::string TraceTableModel::DecodeOf(std::uint64_t index) const { return decoder_.NoteFor(index); }

QString TraceTableModel::NoteText(int row) const {
  if (row < 0 || row >= static_cast<int>(rows_.size())) return {};
  const std::uint64_t n = rows_[static_cast<std::size_t>(row)].index;
  if (n < trace_->FirstIndex()) return {};
  const TraceEvent& e = trace_->At(n);
  return FullNote(n, e);
}

QString TraceTableModel::Detail(int row) const {
  if (row < 0 || row >= static_cast<int>(rows_.size())) return {};
  const std::uint64_t n = rows_[static_cast<std::size_t>(row)].index;
  if (n < trace_->FirstIndex()) return QStringLiteral("(no longer in the trace)");
  const TraceEvent& e = trace_->At(n);
  QString text = QStringLiteral("%1 ms, %2").arg(MsText(e.time_us), DirectionText(e));
  if (e.count > 0) text += QStringLiteral(": ") + Hex(e);
  return text + u'\n' + FullNote(n, e);
}

bool TraceTableModel::Passes(const TraceEvent& e) const {
  if (hide_echo_ && e.Has(trace::trace_flag::kEcho)) return false;
  if (direction_ == TraceDirection::kAll) return true;
  // The analyses stand with every filter: they are what the operator reads.
  return e.kind == TraceKind::kAnalysis || DirectionOf(e) == direction_;
}

void TraceTableModel::DropGone() {
  const std::uint64_t first = trace_->FirstIndex();
  std::size_t gone = 0;
  while (gone < by_index_.size() && by_index_[gone] < first) ++gone;
  if (gone == 0) return;
  by_index_.erase(by_index_.begin(), by_index_.begin() + static_cast<std::ptrdiff_t>(gone));
  // The oldest events stand near the front of the time order; they go a run
  // of rows at a time.
  std::size_t removed = 0;
  std::size_t i = 0;
  while (removed < gone && i < rows_.size()) {
    if (rows_[i].index >= first) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < rows_.size() && rows_[j].index < first) ++j;
    beginRemoveRows(QModelIndex(), static_cast<int>(i), static_cast<int>(j) - 1);
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(i), rows_.begin() + static_cast<std::ptrdiff_t>(j));
    endRemoveRows();
    removed += j - i;
  }
}

int TraceTableModel::Refresh() {
  DropGone();
  std::vector<Row> fresh;
  for (std::uint64_t n = std::max(seen_, trace_->FirstIndex()); n < trace_->TotalRecorded(); ++n) {
    const TraceEvent& e = trace_->At(n);
    if (Passes(e)) fresh.push_back({e.time_us, n});
  }
  seen_ = trace_->TotalRecorded();
  if (fresh.empty()) return 0;
  for (const Row& r : fresh) by_index_.push_back(r.index);
  // In time order; equal times keep the order they were recorded in.
  const auto earlier = [](const Row& a, const Row& b) {
    return a.time_us != b.time_us ? a.time_us < b.time_us : a.index < b.index;
  };
  std::stable_sort(fresh.begin(), fresh.end(), earlier);
  // Most go after every row there is; a received chunk's estimated times
  // put it a little before the events recorded while it arrived. Each run
  // of fresh rows that stands between the same two rows goes in at once.
  std::size_t i = 0;
  std::size_t from = 0;
  while (i < fresh.size()) {
    const auto at = std::upper_bound(rows_.begin() + static_cast<std::ptrdiff_t>(from), rows_.end(), fresh[i], earlier);
    const auto pos = static_cast<std::size_t>(at - rows_.begin());
    std::size_t j = i + 1;
    if (pos == rows_.size()) {
      j = fresh.size();
    } else {
      while (j < fresh.size() && earlier(fresh[j], rows_[pos])) ++j;
    }
    beginInsertRows(QModelIndex(), static_cast<int>(pos), static_cast<int>(pos + (j - i)) - 1);
    rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(pos), fresh.begin() + static_cast<std::ptrdiff_t>(i),
                 fresh.begin() + static_cast<std::ptrdiff_t>(j));
    endInsertRows();
    from = pos + (j - i);
    i = j;
  }
  return static_cast<int>(fresh.size());
}

void TraceTableModel::SetTrace(const trace::LineTraceRecorder& trace) {
  beginResetModel();
  trace_ = &trace;
  decoder_.SetTrace(trace);
  rows_.clear();
  by_index_.clear();
  seen_ = 0;
  endResetModel();
  (void)Refresh();
}

void TraceTableModel::SetFilter(TraceDirection direction, bool hide_echo) {
  beginResetModel();
  direction_ = direction;
  hide_echo_ = hide_echo;
  rows_.clear();
  by_index_.clear();
  seen_ = 0;
  endResetModel();
  (void)Refresh();
}

// --- The plot --------------------------------------------------------------

namespace {

// What follows a wake-up is plotted up to these bounds, so that a long
// session after it neither slows the plot nor shrinks the wake-up to a dot.
constexpr std::uint64_t kMaxPlotEvents = 5000;
constexpr std::int64_t kMaxPlotSpanUs = 10'000'000;
constexpr std::int64_t kMinViewUs = 100;  // the deepest zoom: 0.1 ms across
constexpr int kMargin = 8;

std::int64_t PlotTime(const TraceEvent& e) {
  return e.kind == TraceKind::kWrite || e.kind == TraceKind::kReceive ? e.end_us : e.time_us;
}

}  // namespace

LineLevelPlot::LineLevelPlot(const trace::LineTraceRecorder& trace, QWidget* parent)
    : QWidget(parent), trace_(&trace) {
  setMinimumHeight(130);  // the level, two rows of bytes with their values, the times
  setAccessibleName(QStringLiteral("Line level of the last wake-up"));
  setToolTip(QStringLiteral("Wheel: zoom; drag: move; double-click: the whole wake-up"));
  Rescan();
}

QSize LineLevelPlot::sizeHint() const { return {600, 150}; }

void LineLevelPlot::SetTrace(const trace::LineTraceRecorder& trace) {
  trace_ = &trace;
  wakeup_ = -2;  // whatever the new trace's last wake-up is, it is new
  (void)Refresh();
}

void LineLevelPlot::Rescan() {
  const std::int64_t wake = trace_->LastWakeupIndex();
  wakeup_ = wake >= 0 && static_cast<std::uint64_t>(wake) >= trace_->FirstIndex() ? wake : -1;
  t0_ = wakeup_ >= 0 ? trace_->At(static_cast<std::uint64_t>(wakeup_)).time_us : 0;
  scanned_ = plotted_to_ = wakeup_ >= 0 ? static_cast<std::uint64_t>(wakeup_) : 0;
  complete_ = wakeup_ < 0;
  span_ = 1000;
  whole_ = true;
  view_from_ = 0;
  view_to_ = span_;
  stale_ = true;
}

bool LineLevelPlot::Refresh() {
  const std::int64_t wake = trace_->LastWakeupIndex();
  const bool gone = wakeup_ >= 0 && static_cast<std::uint64_t>(wakeup_) < trace_->FirstIndex();
  bool changed = false;
  if (wake != wakeup_ || gone) {
    Rescan();
    changed = true;
  }
  if (!complete_) {
    const std::uint64_t wake_at = static_cast<std::uint64_t>(wakeup_);
    std::uint64_t n = std::max(scanned_, trace_->FirstIndex());
    for (; n < trace_->TotalRecorded(); ++n) {
      if (n - wake_at >= kMaxPlotEvents) {
        complete_ = true;
        break;
      }
      const TraceEvent& e = trace_->At(n);
      if (e.kind == TraceKind::kOpen) {
        // A wake-up that opened the port: its times count from the open.
        t0_ = std::min(t0_, e.time_us);
        continue;
      }
      const std::int64_t t = PlotTime(e) - t0_;
      if (t > kMaxPlotSpanUs) {
        complete_ = true;
        break;
      }
      plotted_to_ = n + 1;
      span_ = std::max(span_, t);
      changed = true;
    }
    scanned_ = n;
  }
  if (!changed) return false;
  if (whole_) {
    view_from_ = 0;
    view_to_ = span_;
  }
  stale_ = true;
  update();
  return true;
}

void LineLevelPlot::Zoom(double factor, double at) {
  if (!(factor > 0)) return;
  const double width = static_cast<double>(view_to_ - view_from_);
  const double wanted = std::clamp(width / factor, static_cast<double>(kMinViewUs), static_cast<double>(span_));
  const double centre = static_cast<double>(view_from_) + std::clamp(at, 0.0, 1.0) * width;
  double from = centre - std::clamp(at, 0.0, 1.0) * wanted;
  from = std::clamp(from, 0.0, static_cast<double>(span_) - wanted);
  view_from_ = static_cast<std::int64_t>(std::llround(from));
  view_to_ = view_from_ + static_cast<std::int64_t>(std::llround(wanted));
  whole_ = view_from_ == 0 && view_to_ >= span_;
  stale_ = true;
  update();
}

void LineLevelPlot::Pan(double fraction) {
  const std::int64_t width = view_to_ - view_from_;
  const auto shift = static_cast<std::int64_t>(std::llround(fraction * static_cast<double>(width)));
  view_from_ = std::clamp<std::int64_t>(view_from_ + shift, 0, std::max<std::int64_t>(0, span_ - width));
  view_to_ = view_from_ + width;
  whole_ = view_from_ == 0 && view_to_ >= span_;
  stale_ = true;
  update();
}

void LineLevelPlot::ShowWhole() {
  view_from_ = 0;
  view_to_ = span_;
  whole_ = true;
  stale_ = true;
  update();
}

void LineLevelPlot::wheelEvent(QWheelEvent* event) {
  const double steps = event->angleDelta().y() / 120.0;
  if (steps == 0) return;
  const double at = (event->position().x() - kMargin) / std::max(1, width() - 2 * kMargin);
  Zoom(std::pow(1.25, steps), at);
  event->accept();
}

void LineLevelPlot::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) drag_x_ = static_cast<int>(event->position().x());
}

void LineLevelPlot::mouseMoveEvent(QMouseEvent* event) {
  if ((event->buttons() & Qt::LeftButton) == 0 || drag_x_ < 0) return;
  const int x = static_cast<int>(event->position().x());
  Pan(-static_cast<double>(x - drag_x_) / std::max(1, width() - 2 * kMargin));
  drag_x_ = x;
}

void LineLevelPlot::mouseDoubleClickEvent(QMouseEvent* /*event*/) { ShowWhole(); }

void LineLevelPlot::paintEvent(QPaintEvent* /*event*/) {
  const qreal ratio = devicePixelRatioF();
  const QSize pixels = size() * ratio;
  if (stale_ || picture_.size() != pixels) Render();
  QPainter p(this);
  p.drawPixmap(0, 0, picture_);
}

void LineLevelPlot::Render() {
  ++renders_;
  stale_ = false;
  picture_ = QPixmap(size() * devicePixelRatioF());
  picture_.setDevicePixelRatio(devicePixelRatioF());
  picture_.fill(palette().base().color());
  QPainter p(&picture_);
  p.setFont(font());
  if (wakeup_ < 0 || static_cast<std::uint64_t>(wakeup_) < trace_->FirstIndex()) {
    p.setPen(palette().text().color());
    p.drawText(rect(), Qt::AlignCenter, QStringLiteral("No wake-up in the trace yet"));
    return;
  }
  const std::uint64_t from = std::max<std::uint64_t>(static_cast<std::uint64_t>(wakeup_), trace_->FirstIndex());
  const std::uint64_t to = std::min(plotted_to_, trace_->TotalRecorded());
  const int left = kMargin, right = width() - kMargin;
  // From the bottom up: the times, the ECU's bytes and their values, the
  // tester's, then the level's low; so the bytes' values stay inside the
  // plot whatever its height and font.
  const QFontMetrics metrics = p.fontMetrics();
  const int label_below = 7 + metrics.ascent();  // a value's baseline under its mark's top
  const int ecu_y = height() - 18 - metrics.descent() - 1 - label_below;
  const int bytes_y = ecu_y - 3 - label_below;
  const int high_y = 14, low_y = std::max(high_y + 8, bytes_y - 6);
  const double scale =
      static_cast<double>(right - left) / static_cast<double>(std::max<std::int64_t>(1, view_to_ - view_from_));
  // Times far outside the view are held just outside it, so no coordinate
  // overflows whatever the zoom.
  const auto x_of = [&](std::int64_t t) {
    const double x = left + static_cast<double>(t - t0_ - view_from_) * scale;
    return static_cast<int>(std::clamp(x, static_cast<double>(left - 10), static_cast<double>(right + 10)));
  };
  p.setPen(palette().text().color());
  p.drawText(left, height() - 4, MsText(view_from_) + QStringLiteral(" ms"));
  p.drawText(QRect(left, height() - 18, right - left, 16), Qt::AlignRight, MsText(view_to_) + QStringLiteral(" ms"));
  p.setClipRect(QRect(left, 0, right - left, height() - 18));

  // The tester's level: high until the first break, then as the ioctls left it.
  QPen level(QColor(0x20, 0x40, 0xC0));
  level.setWidth(2);
  p.setPen(level);
  int x = left - 10;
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
  p.drawLine(x, y, right + 10, y);

  // The bytes: a mark from each byte's start to its end, the tester's in
  // blue, the ECU's in red, echoes in grey; a value below its mark where it
  // does not run into the one before.
  const std::int64_t byte_us = trace::ByteTimeUs(trace_->Rate() == 0 ? 10400 : trace_->Rate());
  const int label_width = p.fontMetrics().horizontalAdvance(QStringLiteral("FF"));
  int label_end[2] = {left - 100, left - 100};
  for (std::uint64_t n = from; n < to; ++n) {
    const TraceEvent& e = trace_->At(n);
    if (e.kind != TraceKind::kReceive && e.kind != TraceKind::kWrite) continue;
    const bool echo = e.Has(trace::trace_flag::kEcho);
    const bool tester = e.kind == TraceKind::kWrite;
    const QColor colour = tester ? QColor(0x20, 0x40, 0xC0)
                          : echo ? QColor(0xA0, 0xA0, 0xA0)
                                 : QColor(0xC0, 0x20, 0x20);
    p.setPen(colour);
    const int row = tester ? bytes_y : ecu_y;
    int& last_label = label_end[tester ? 0 : 1];
    for (std::size_t b = 0; b < e.count; ++b) {
      const std::int64_t end = tester ? e.time_us + static_cast<std::int64_t>(b + 1) * byte_us
                                      : e.time_us + static_cast<std::int64_t>(b) * byte_us;
      const int x0 = x_of(end - byte_us), x1 = std::max(x_of(end), x0 + 1);
      if (x1 < left || x0 > right) continue;
      p.fillRect(QRect(x0, row, x1 - x0, 6), colour);
      if (x0 >= last_label + 3) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", e.bytes[b]);
        p.drawText(x0, row + label_below, QString::fromLatin1(hex));
        last_label = x0 + label_width;
      }
    }
  }
}

// --- Saving ----------------------------------------------------------------

TraceSaveTarget SaveTargetOf(const TraceSaveChoice& choice) {
  const QString suffix = QFileInfo(choice.path).suffix();
  const auto with = [&](const QString& extension) {
    if (!suffix.isEmpty()) return choice.path;
    return choice.path.endsWith(u'.') ? choice.path + extension : choice.path + u'.' + extension;
  };
  switch (choice.filter) {
    case TraceSaveFilter::kText: return {with(QStringLiteral("ktrace")), trace::TraceFormat::kText};
    case TraceSaveFilter::kCsv: return {with(QStringLiteral("csv")), trace::TraceFormat::kCsv};
    case TraceSaveFilter::kAll: break;
  }
  const bool csv = suffix.compare(QStringLiteral("csv"), Qt::CaseInsensitive) == 0;
  return {choice.path, csv ? trace::TraceFormat::kCsv : trace::TraceFormat::kText};
}

// --- The window ------------------------------------------------------------

TraceWindow::TraceWindow(trace::LineTraceRecorder& trace, QWidget* parent)
    : QWidget(parent, Qt::Window), trace_(trace), shown_(&trace) {
  setObjectName(QStringLiteral("LineTrace"));
  setWindowTitle(QStringLiteral("Line trace"));
  resize(820, 600);

  model_ = new TraceTableModel(trace_, this);
  table_ = new QTableView(this);
  table_->setObjectName(QStringLiteral("TraceTable"));
  table_->setModel(model_);
  table_->setWordWrap(false);
  table_->setItemDelegate(new PlainCellDelegate(table_));
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->verticalHeader()->setVisible(false);
  // Fixed row heights and column widths: the view never measures rows.
  table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table_->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->setColumnWidth(TraceTableModel::kTime, 90);
  table_->setColumnWidth(TraceTableModel::kDirection, 70);
  table_->setColumnWidth(TraceTableModel::kBytes, 200);

  detail_ = new QPlainTextEdit(this);
  detail_->setObjectName(QStringLiteral("TraceDetail"));
  detail_->setReadOnly(true);
  detail_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  detail_->setAccessibleName(QStringLiteral("The selected event in full"));
  detail_->setPlaceholderText(QStringLiteral("Select a row to see its note in full"));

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
  progress_ = new QProgressBar(this);
  progress_->setObjectName(QStringLiteral("LoadProgress"));
  progress_->setRange(0, 1000);
  progress_->setAccessibleName(QStringLiteral("Loading the line trace"));
  progress_->hide();
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancel_->setObjectName(QStringLiteral("CancelLoad"));
  cancel_->setToolTip(QStringLiteral("Stop loading the file"));
  cancel_->hide();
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
  controls->addWidget(progress_);
  controls->addWidget(cancel_);
  controls->addWidget(open_);
  controls->addWidget(live_);
  controls->addWidget(save_);
  auto* panes = new QSplitter(Qt::Vertical, this);
  panes->setObjectName(QStringLiteral("TracePanes"));
  panes->addWidget(table_);
  panes->addWidget(detail_);
  panes->addWidget(plot_);
  panes->setStretchFactor(0, 4);
  panes->setStretchFactor(1, 1);
  panes->setStretchFactor(2, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(controls);
  layout->addWidget(panes, 1);

  AskSavePath = [](QWidget* owner) -> std::optional<TraceSaveChoice> {
    FileDialogRequest request;
    request.title = QStringLiteral("Save the line trace");
    request.name_filters = {QStringLiteral("Line trace (*.ktrace)"), QStringLiteral("CSV (*.csv)"),
                            QStringLiteral("All (*)")};
    request.save = true;
    const std::optional<FileDialogChoice> chosen = RunFileDialog(owner, request);
    if (!chosen) return std::nullopt;
    return TraceSaveChoice{chosen->file, static_cast<TraceSaveFilter>(std::clamp(chosen->filter_index, 0, 2))};
  };
  AskOpenPath = [](QWidget* owner) -> std::optional<QString> {
    FileDialogRequest request;
    request.title = QStringLiteral("Show a line trace");
    request.name_filters = {QStringLiteral("Line trace (*.ktrace)"), QStringLiteral("All (*)")};
    const std::optional<FileDialogChoice> chosen = RunFileDialog(owner, request);
    if (!chosen) return std::nullopt;
    return chosen->file;
  };

  QObject::connect(direction_, &QComboBox::currentIndexChanged, this, [this] { ApplyFilter(); });
  QObject::connect(hide_echo_, &QCheckBox::toggled, this, [this] { ApplyFilter(); });
  QObject::connect(save_, &QPushButton::clicked, this, [this] { Save(); });
  QObject::connect(open_, &QPushButton::clicked, this, [this] { Open(); });
  QObject::connect(live_, &QPushButton::clicked, this, [this] { ShowLive(); });
  QObject::connect(cancel_, &QPushButton::clicked, this, [this] { CancelLoad(); });
  QObject::connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] { ShowDetail(); });
  QObject::connect(model_, &QAbstractItemModel::modelReset, this, [this] { ShowDetail(); });
  refresh_ = new QTimer(this);
  refresh_->setInterval(kRefreshMs);
  QObject::connect(refresh_, &QTimer::timeout, this, [this] { Refresh(); });
  load_poll_ = new QTimer(this);
  load_poll_->setInterval(50);
  QObject::connect(load_poll_, &QTimer::timeout, this, [this] { PollLoad(); });
  Refresh();
}

TraceWindow::~TraceWindow() = default;

int TraceWindow::RefreshMs() const {
  const QScreen* shown_on = screen();
  const double hz = shown_on != nullptr ? shown_on->refreshRate() : 0;
  if (!(hz > 0)) return kRefreshMs;
  return std::max(kRefreshMs, static_cast<int>(std::ceil(1000.0 / hz)));
}

void TraceWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Rows as high as the table's own font needs, now that it is known.
  table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 4);
  Refresh();
  refresh_->start(RefreshMs());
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
  (void)plot_->Refresh();
  ShowCounts();
}

void TraceWindow::ShowCounts() {
  QString text = shown_ == &trace_ ? QString() : QStringLiteral("%1: ").arg(shown_file_);
  text += QStringLiteral("%1 events").arg(shown_->Size());
  if (shown_->Dropped() > 0) text += QStringLiteral(", %1 dropped").arg(shown_->Dropped());
  if (!save_message_.isEmpty()) text += QStringLiteral("; ") + save_message_;
  if (status_->text() != text) status_->setText(text);
}

void TraceWindow::ShowDetail() {
  const QModelIndex current = table_->selectionModel()->currentIndex();
  detail_->setPlainText(current.isValid() ? model_->Detail(current.row()) : QString());
}

void TraceWindow::Save() {
  const std::optional<TraceSaveChoice> choice = AskSavePath ? AskSavePath(this) : std::nullopt;
  if (!choice) return;
  const TraceSaveTarget target = SaveTargetOf(*choice);
  // CSV carries the decode in a column of its own; the text format is the
  // line as recorded, nothing more.
  decode::TraceDecoder decoder(*shown_);
  const core::Result<void> saved = trace::SaveTrace(*shown_, target.path.toStdString(), target.format,
                                                    [&decoder](std::uint64_t index) { return decoder.NoteFor(index); });
  save_message_ =
      saved.ok() ? QStringLiteral("saved to %1").arg(target.path) : QString::fromStdString(saved.error().message);
  ShowCounts();
}

void TraceWindow::Open() {
  const std::optional<QString> path = AskOpenPath ? AskOpenPath(this) : std::nullopt;
  if (!path) return;
  load_ = std::make_unique<trace::TraceFileLoad>(path->toStdString(), LoadFile);
  save_message_ = QStringLiteral("loading %1").arg(*path);
  progress_->setValue(0);
  progress_->show();
  cancel_->show();
  open_->setEnabled(false);
  load_poll_->start();
  ShowCounts();
}

void TraceWindow::CancelLoad() {
  if (load_) load_->Cancel();
}

void TraceWindow::PollLoad() {
  if (!load_) {
    load_poll_->stop();
    return;
  }
  progress_->setValue(static_cast<int>(std::lround(load_->Progress() * 1000)));
  if (!load_->Done()) return;
  const QString path = QString::fromStdString(load_->Path());
  trace::TraceFileLoad::Result result = load_->Take();
  load_.reset();
  load_poll_->stop();
  progress_->hide();
  cancel_->hide();
  open_->setEnabled(true);
  // A damaged file shows what could be read, and says where it broke; a
  // cancelled one or one with nothing to show leaves the view as it was.
  save_message_ =
      result.cancelled ? QStringLiteral("loading %1 cancelled").arg(path) : QString::fromStdString(result.error);
  if (result.cancelled || (!result.trace && !result.error.empty())) {
    ShowCounts();
    return;
  }
  file_ = result.trace ? std::move(result.trace) : std::make_unique<trace::LineTraceRecorder>(1);
  shown_file_ = path;
  live_->setEnabled(true);
  Show(*file_);
}

void TraceWindow::Show(const trace::LineTraceRecorder& shown) {
  shown_ = &shown;
  model_->SetTrace(shown);
  plot_->SetTrace(shown);
  if (follow_->isChecked()) table_->scrollToBottom();
  Refresh();
}

void TraceWindow::ShowLive() {
  CancelLoad();
  Show(trace_);
  file_.reset();
  shown_file_.clear();
  save_message_.clear();
  live_->setEnabled(false);
  ShowCounts();
}

}  // namespace console
