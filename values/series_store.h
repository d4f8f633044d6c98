#pragma once
// The plot's data: for each numeric value, its points over time, in bounded
// memory however long the session runs. A series keeps its latest points at
// full resolution (a ring) and everything older as buckets of time that
// keep the lowest and the highest value in them with their times, so that
// a peak never vanishes from the plot; when the buckets are all used, pairs
// of neighbours merge into buckets twice as wide. Memory per series is then
// fixed by its limits, and so is the work per point (amortised).
//
// Times are microseconds since the port was opened, as the values carry
// them. No Qt; not thread-safe (the window thread owns it).

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "values/value_record.h"

namespace values {

struct SeriesPoint {
  std::int64_t t_us = 0;
  double value = 0;
  friend bool operator==(const SeriesPoint&, const SeriesPoint&) = default;
};

struct SeriesLimits {
  std::size_t recent_points = 2048;    // at full resolution
  std::size_t history_buckets = 1024;  // two points each at most
  std::int64_t first_bucket_us = 1'000'000;
};

class Series {
 public:
  explicit Series(const SeriesLimits& limits = {});

  // Points come in time order; one older than the last is taken as at the
  // last one's time.
  void Add(std::int64_t t_us, double value);

  // What to draw from `from_us` to `to_us` (both included), oldest first: a
  // bucket's lowest and highest (in their order), then the recent points.
  [[nodiscard]] std::vector<SeriesPoint> Points(std::int64_t from_us = INT64_MIN, std::int64_t to_us = INT64_MAX) const;
  void AppendPoints(std::vector<SeriesPoint>& out, std::int64_t from_us = INT64_MIN,
                    std::int64_t to_us = INT64_MAX) const;

  [[nodiscard]] std::uint64_t Added() const { return added_; }
  // Points a draw of everything gives (at most recent_points + 2 buckets).
  [[nodiscard]] std::size_t Kept() const;
  [[nodiscard]] std::size_t Buckets() const { return buckets_.size(); }
  [[nodiscard]] std::int64_t BucketWidthUs() const { return width_us_; }
  // Bytes the series holds, its storage included.
  [[nodiscard]] std::size_t MemoryBytes() const;
  [[nodiscard]] std::optional<SeriesPoint> Latest() const;
  // The lowest and the highest value kept (over the whole run).
  [[nodiscard]] std::optional<std::pair<double, double>> Range() const;
  void Clear();

 private:
  struct Bucket {
    std::int64_t start_us;  // the bucket's time slot: [start, start + width)
    SeriesPoint low;
    SeriesPoint high;
  };
  void ToHistory(const SeriesPoint& p);
  void Merge();

  SeriesLimits limits_;
  std::vector<SeriesPoint> recent_;  // a ring once full
  std::size_t head_ = 0;             // the oldest recent point, once full
  std::vector<Bucket> buckets_;
  std::int64_t width_us_;
  std::uint64_t added_ = 0;
  std::int64_t last_t_ = INT64_MIN;
};

// At most two points per column (its lowest and highest, in their order)
// of `points` (in time order) between `from_us` and `to_us` cut into
// `columns`: what a plot `columns` pixels wide can show, peaks kept.
[[nodiscard]] std::vector<SeriesPoint> Decimate(const std::vector<SeriesPoint>& points, std::int64_t from_us,
                                                std::int64_t to_us, std::size_t columns);

// The series of every numeric value, by key. Records without a number are
// passed over.
class SeriesStore {
 public:
  explicit SeriesStore(const SeriesLimits& limits = {}) : limits_(limits) {}
  // Returns the series the record went to, nullptr when it has no number.
  Series* Add(const ValueRecord& record);
  [[nodiscard]] const std::map<ValueKey, Series>& All() const { return series_; }
  [[nodiscard]] const Series* Find(const ValueKey& key) const;
  [[nodiscard]] std::size_t MemoryBytes() const;
  void Clear() { series_.clear(); }

 private:
  SeriesLimits limits_;
  std::map<ValueKey, Series> series_;
};

}  // namespace values
