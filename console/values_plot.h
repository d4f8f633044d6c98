#pragma once
// The Values window's plot (Qt Charts): the checked values over time, one
// axis per unit on alternating sides, or all on one normalised axis (each
// value over its own range in view). It follows the latest span of time
// (the line's clock, so it moves on while no reply comes), or holds still
// while paused; the wheel zooms around the pointer, dragging pans (both
// stop following), a double-click goes back to following. What it draws
// comes from the bounded series (values/series_store.h), cut to the view
// and to two points per pixel column, so a redraw costs the same after
// eight hours as after one minute. Window thread only.

#include <QChartView>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "values/series_store.h"
#include "values/value_record.h"

class QLineSeries;
class QValueAxis;

namespace console {

class ValuesPlot : public QChartView {
  Q_OBJECT

 public:
  struct Shown {
    values::ValueKey key;
    QString label;  // "engine speed (row 6)"
    QString unit;   // its axis; empty for none
  };

  explicit ValuesPlot(const values::SeriesStore& store, QWidget* parent = nullptr);

  // The values to draw, in this order.
  void SetShown(const std::vector<Shown>& shown);
  // Draws the view as it stands at `now_us` (microseconds since the port
  // opened); nothing while paused.
  void Redraw(std::int64_t now_us);

  void SetFollow(bool follow);
  [[nodiscard]] bool Following() const { return follow_; }
  void SetPaused(bool paused);
  [[nodiscard]] bool Paused() const { return paused_; }
  void SetNormalised(bool normalised);
  [[nodiscard]] bool Normalised() const { return normalised_; }
  // The span followed, in microseconds.
  void SetSpanUs(std::int64_t span_us);
  // Following again, at the span followed.
  void ResetView();
  // Zooms by `factor` (below 1: in) around time `at_us`; stops following.
  void ZoomAround(std::int64_t at_us, double factor);
  // Moves the view by `delta_us`; stops following.
  void Pan(std::int64_t delta_us);

  // A picture of the plot as it is drawn; empty, or why it was not saved.
  [[nodiscard]] QString SavePng(const QString& path);

  // The view's time range, microseconds since the port opened.
  [[nodiscard]] std::int64_t FromUs() const { return from_us_; }
  [[nodiscard]] std::int64_t ToUs() const { return to_us_; }
  [[nodiscard]] QLineSeries* SeriesOf(const values::ValueKey& key) const;
  [[nodiscard]] QValueAxis* AxisOf(const QString& unit) const;
  [[nodiscard]] int AxisCount() const;

  // The operator zoomed or panned (following stopped).
  std::function<void()> OnViewChanged;

 protected:
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  [[nodiscard]] std::int64_t TimeAt(double x) const;
  void ViewChanged();
  void Rebuild();

  const values::SeriesStore& store_;
  std::vector<Shown> shown_;
  std::map<values::ValueKey, QLineSeries*> series_;
  std::map<QString, QValueAxis*> unit_axes_;
  QValueAxis* time_axis_;
  QValueAxis* normal_axis_ = nullptr;
  bool follow_ = true;
  bool paused_ = false;
  bool normalised_ = false;
  std::int64_t span_us_ = 60'000'000;
  std::int64_t from_us_ = 0;
  std::int64_t to_us_ = 60'000'000;
  std::int64_t now_us_ = 0;
  // A drag: where it began, and the view then.
  bool dragging_ = false;
  double drag_x_ = 0;
  std::int64_t drag_from_us_ = 0;
};

}  // namespace console
