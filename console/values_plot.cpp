#include "console/values_plot.h"

#include <QChart>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPixmap>
#include <QValueAxis>
#include <QWheelEvent>
#include <algorithm>
#include <limits>

namespace console {
namespace {

constexpr std::int64_t kLeastSpanUs = 100'000;                // 0.1 s
constexpr std::int64_t kLongestSpanUs = 48LL * 3600'000'000;  // two days

double Seconds(std::int64_t us) { return static_cast<double>(us) / 1e6; }

}  // namespace

ValuesPlot::ValuesPlot(const values::SeriesStore& store, QWidget* parent)
    : QChartView(parent), store_(store), time_axis_(new QValueAxis) {
  setObjectName(QStringLiteral("ValuesPlot"));
  setAccessibleName(QStringLiteral("Plot of the checked values"));
  setRenderHint(QPainter::Antialiasing, false);
  // The view's own chart: a chart set in its place would leave this one
  // behind, undeleted.
  QChart* chart = this->chart();
  chart->legend()->setAlignment(Qt::AlignBottom);
  chart->setMargins(QMargins(4, 4, 4, 4));
  time_axis_->setTitleText(QStringLiteral("s since the port opened"));
  time_axis_->setLabelFormat(QStringLiteral("%.1f"));
  chart->addAxis(time_axis_, Qt::AlignBottom);
  setMinimumHeight(160);
}

QLineSeries* ValuesPlot::SeriesOf(const values::ValueKey& key) const {
  const auto it = series_.find(key);
  return it == series_.end() ? nullptr : it->second;
}

QValueAxis* ValuesPlot::AxisOf(const QString& unit) const {
  if (normalised_) return normal_axis_;
  const auto it = unit_axes_.find(unit);
  return it == unit_axes_.end() ? nullptr : it->second;
}

int ValuesPlot::AxisCount() const {
  return normalised_ ? (normal_axis_ != nullptr ? 1 : 0) : static_cast<int>(unit_axes_.size());
}

void ValuesPlot::SetShown(const std::vector<Shown>& shown) {
  shown_ = shown;
  Rebuild();
  Redraw(now_us_);
}

// Series and value axes anew for what is shown: one axis per unit, on
// alternating sides, or the one normalised axis.
void ValuesPlot::Rebuild() {
  QChart* c = chart();
  for (auto& [key, series] : series_) {
    c->removeSeries(series);
    delete series;
  }
  series_.clear();
  for (auto& [unit, axis] : unit_axes_) {
    c->removeAxis(axis);
    delete axis;
  }
  unit_axes_.clear();
  if (normal_axis_ != nullptr) {
    c->removeAxis(normal_axis_);
    delete normal_axis_;
    normal_axis_ = nullptr;
  }
  if (normalised_ && !shown_.empty()) {
    normal_axis_ = new QValueAxis;
    normal_axis_->setRange(0, 1);
    normal_axis_->setTitleText(QStringLiteral("each value over its range in view"));
    c->addAxis(normal_axis_, Qt::AlignLeft);
  }
  for (const Shown& s : shown_) {
    auto* series = new QLineSeries;
    series->setName(s.unit.isEmpty() ? s.label : QStringLiteral("%1, %2").arg(s.label, s.unit));
    c->addSeries(series);
    series->attachAxis(time_axis_);
    QValueAxis* axis = normal_axis_;
    if (!normalised_) {
      auto it = unit_axes_.find(s.unit);
      if (it == unit_axes_.end()) {
        axis = new QValueAxis;
        axis->setTitleText(s.unit.isEmpty() ? QStringLiteral("(no unit)") : s.unit);
        c->addAxis(axis, unit_axes_.size() % 2 == 0 ? Qt::AlignLeft : Qt::AlignRight);
        it = unit_axes_.emplace(s.unit, axis).first;
      }
      axis = it->second;
    }
    series->attachAxis(axis);
    series_.emplace(s.key, series);
  }
}

void ValuesPlot::Redraw(std::int64_t now_us) {
  now_us_ = now_us;
  if (paused_) return;
  if (follow_) {
    to_us_ = now_us;
    from_us_ = now_us - span_us_;
  }
  time_axis_->setRange(Seconds(from_us_), Seconds(to_us_));
  const auto columns = static_cast<std::size_t>(std::max(50.0, chart()->plotArea().width()));
  struct Range {
    double low = std::numeric_limits<double>::max();
    double high = std::numeric_limits<double>::lowest();
  };
  std::map<QString, Range> by_unit;
  std::map<values::ValueKey, std::vector<values::SeriesPoint>> drawn;
  for (const Shown& s : shown_) {
    const values::Series* kept = store_.Find(s.key);
    std::vector<values::SeriesPoint> points;
    if (kept != nullptr) points = values::Decimate(kept->Points(from_us_, to_us_), from_us_, to_us_, columns);
    Range& r = by_unit[normalised_ ? QString() : s.unit];
    for (const values::SeriesPoint& p : points) {
      r.low = std::min(r.low, p.value);
      r.high = std::max(r.high, p.value);
    }
    drawn[s.key] = std::move(points);
  }
  for (const Shown& s : shown_) {
    QLineSeries* series = SeriesOf(s.key);
    if (series == nullptr) continue;
    const std::vector<values::SeriesPoint>& points = drawn[s.key];
    double low = 0;
    double high = 1;
    if (normalised_ && !points.empty()) {
      const auto [lo, hi] = std::minmax_element(points.begin(), points.end(),
                                                [](const auto& a, const auto& b) { return a.value < b.value; });
      low = lo->value;
      high = hi->value > lo->value ? hi->value : lo->value + 1;
    }
    QList<QPointF> list;
    list.reserve(static_cast<qsizetype>(points.size()));
    for (const values::SeriesPoint& p : points) {
      const double y = normalised_ ? (p.value - low) / (high - low) : p.value;
      list.append(QPointF(Seconds(p.t_us), y));
    }
    series->replace(list);
  }
  if (!normalised_) {
    for (auto& [unit, axis] : unit_axes_) {
      const Range r = by_unit[unit];
      if (r.low > r.high) {
        axis->setRange(0, 1);
        continue;
      }
      const double pad = r.high > r.low ? (r.high - r.low) * 0.05 : std::max(1.0, std::abs(r.high) * 0.05);
      axis->setRange(r.low - pad, r.high + pad);
    }
  } else if (normal_axis_ != nullptr) {
    normal_axis_->setRange(-0.05, 1.05);
  }
}

void ValuesPlot::SetFollow(bool follow) {
  follow_ = follow;
  Redraw(now_us_);
}

void ValuesPlot::SetPaused(bool paused) {
  paused_ = paused;
  Redraw(now_us_);
}

void ValuesPlot::SetNormalised(bool normalised) {
  if (normalised_ == normalised) return;
  normalised_ = normalised;
  Rebuild();
  Redraw(now_us_);
}

void ValuesPlot::SetSpanUs(std::int64_t span_us) {
  span_us_ = std::clamp(span_us, kLeastSpanUs, kLongestSpanUs);
  Redraw(now_us_);
}

void ValuesPlot::ResetView() {
  follow_ = true;
  paused_ = false;
  Redraw(now_us_);
}

void ValuesPlot::ViewChanged() {
  follow_ = false;
  Redraw(now_us_);
  if (OnViewChanged) OnViewChanged();
}

void ValuesPlot::ZoomAround(std::int64_t at_us, double factor) {
  const auto span = static_cast<double>(to_us_ - from_us_);
  const double new_span =
      std::clamp(span * factor, static_cast<double>(kLeastSpanUs), static_cast<double>(kLongestSpanUs));
  const double share = span > 0 ? static_cast<double>(at_us - from_us_) / span : 0.5;
  from_us_ = at_us - static_cast<std::int64_t>(share * new_span);
  to_us_ = from_us_ + static_cast<std::int64_t>(new_span);
  ViewChanged();
}

void ValuesPlot::Pan(std::int64_t delta_us) {
  from_us_ += delta_us;
  to_us_ += delta_us;
  ViewChanged();
}

std::int64_t ValuesPlot::TimeAt(double x) const {
  const QRectF area = chart()->plotArea();
  const double share = area.width() > 0 ? (x - area.left()) / area.width() : 0.5;
  return from_us_ + static_cast<std::int64_t>(std::clamp(share, 0.0, 1.0) * static_cast<double>(to_us_ - from_us_));
}

QString ValuesPlot::SavePng(const QString& path) {
  const QPixmap picture = grab();
  if (picture.isNull() || !picture.save(path, "PNG")) return QStringLiteral("%1: cannot be written").arg(path);
  return {};
}

void ValuesPlot::wheelEvent(QWheelEvent* event) {
  const int steps = event->angleDelta().y();
  if (steps == 0) return;
  ZoomAround(TimeAt(event->position().x()), steps > 0 ? 0.8 : 1.25);
  event->accept();
}

void ValuesPlot::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QChartView::mousePressEvent(event);
  dragging_ = true;
  drag_x_ = event->position().x();
  drag_from_us_ = from_us_;
  event->accept();
}

void ValuesPlot::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_) return QChartView::mouseMoveEvent(event);
  const QRectF area = chart()->plotArea();
  if (area.width() <= 0) return;
  const double dx = event->position().x() - drag_x_;
  const auto delta = static_cast<std::int64_t>(-dx / area.width() * static_cast<double>(to_us_ - from_us_));
  Pan(drag_from_us_ + delta - from_us_);
  event->accept();
}

void ValuesPlot::mouseReleaseEvent(QMouseEvent* event) {
  if (!dragging_) return QChartView::mouseReleaseEvent(event);
  dragging_ = false;
  event->accept();
}

void ValuesPlot::mouseDoubleClickEvent(QMouseEvent* event) {
  ResetView();
  if (OnViewChanged) OnViewChanged();
  event->accept();
}

}  // namespace console
