#include "values/series_store.h"

#include <algorithm>

namespace values {

Series::Series(const SeriesLimits& limits)
    : limits_(limits), width_us_(std::max<std::int64_t>(1, limits.first_bucket_us)) {
  limits_.recent_points = std::max<std::size_t>(1, limits_.recent_points);
  limits_.history_buckets = std::max<std::size_t>(2, limits_.history_buckets);
  recent_.reserve(limits_.recent_points);
  buckets_.reserve(limits_.history_buckets + 1);
}

void Series::Add(std::int64_t t_us, double value) {
  t_us = std::max(t_us, last_t_);
  last_t_ = t_us;
  ++added_;
  const SeriesPoint p{t_us, value};
  if (recent_.size() < limits_.recent_points) {
    recent_.push_back(p);
    return;
  }
  ToHistory(recent_[head_]);
  recent_[head_] = p;
  head_ = (head_ + 1) % recent_.size();
}

void Series::ToHistory(const SeriesPoint& p) {
  const std::int64_t slot = p.t_us - ((p.t_us % width_us_) + width_us_) % width_us_;
  if (!buckets_.empty() && buckets_.back().start_us == slot) {
    Bucket& b = buckets_.back();
    if (p.value < b.low.value) b.low = p;
    if (p.value > b.high.value) b.high = p;
    return;
  }
  buckets_.push_back({slot, p, p});
  if (buckets_.size() > limits_.history_buckets) Merge();
}

// Buckets twice as wide: neighbours in the same wider slot become one.
void Series::Merge() {
  width_us_ *= 2;
  std::size_t out = 0;
  for (std::size_t i = 0; i < buckets_.size(); ++i) {
    Bucket b = buckets_[i];
    b.start_us = b.start_us - ((b.start_us % width_us_) + width_us_) % width_us_;
    if (out > 0 && buckets_[out - 1].start_us == b.start_us) {
      Bucket& into = buckets_[out - 1];
      if (b.low.value < into.low.value) into.low = b.low;
      if (b.high.value > into.high.value) into.high = b.high;
    } else {
      buckets_[out++] = b;
    }
  }
  buckets_.resize(out);
  // A run of points far apart in time fills slots one each: widen again
  // until there is room.
  if (buckets_.size() > limits_.history_buckets) Merge();
}

void Series::AppendPoints(std::vector<SeriesPoint>& out, std::int64_t from_us, std::int64_t to_us) const {
  const auto take = [&](const SeriesPoint& p) {
    if (p.t_us >= from_us && p.t_us <= to_us) out.push_back(p);
  };
  for (const Bucket& b : buckets_) {
    if (b.start_us + width_us_ <= from_us || b.start_us > to_us) continue;
    if (b.low == b.high) {
      take(b.low);
    } else if (b.low.t_us <= b.high.t_us) {
      take(b.low);
      take(b.high);
    } else {
      take(b.high);
      take(b.low);
    }
  }
  const std::size_t n = recent_.size();
  for (std::size_t i = 0; i < n; ++i) take(recent_[(head_ + i) % n]);
}

std::vector<SeriesPoint> Series::Points(std::int64_t from_us, std::int64_t to_us) const {
  std::vector<SeriesPoint> out;
  out.reserve(recent_.size() + 2 * buckets_.size());
  AppendPoints(out, from_us, to_us);
  return out;
}

std::size_t Series::Kept() const {
  std::size_t n = recent_.size();
  for (const Bucket& b : buckets_) n += b.low == b.high ? 1 : 2;
  return n;
}

std::size_t Series::MemoryBytes() const {
  return sizeof(*this) + recent_.capacity() * sizeof(SeriesPoint) + buckets_.capacity() * sizeof(Bucket);
}

std::optional<SeriesPoint> Series::Latest() const {
  if (recent_.empty()) return std::nullopt;
  return recent_[(head_ + recent_.size() - 1) % recent_.size()];
}

std::optional<std::pair<double, double>> Series::Range() const {
  if (recent_.empty()) return std::nullopt;
  double low = recent_.front().value;
  double high = low;
  for (const SeriesPoint& p : recent_) {
    low = std::min(low, p.value);
    high = std::max(high, p.value);
  }
  for (const Bucket& b : buckets_) {
    low = std::min(low, b.low.value);
    high = std::max(high, b.high.value);
  }
  return std::pair(low, high);
}

void Series::Clear() {
  recent_.clear();
  head_ = 0;
  buckets_.clear();
  width_us_ = std::max<std::int64_t>(1, limits_.first_bucket_us);
  added_ = 0;
  last_t_ = INT64_MIN;
}

std::vector<SeriesPoint> Decimate(const std::vector<SeriesPoint>& points, std::int64_t from_us, std::int64_t to_us,
                                  std::size_t columns) {
  if (columns == 0 || to_us <= from_us || points.size() <= 2 * columns) return points;
  std::vector<SeriesPoint> out;
  out.reserve(2 * columns + 2);
  const double width = static_cast<double>(to_us - from_us) / static_cast<double>(columns);
  const auto column_of = [&](std::int64_t t) {
    return static_cast<std::int64_t>(static_cast<double>(t - from_us) / width);
  };
  std::size_t i = 0;
  while (i < points.size()) {
    const std::int64_t column = column_of(points[i].t_us);
    SeriesPoint low = points[i];
    SeriesPoint high = points[i];
    std::size_t j = i + 1;
    for (; j < points.size() && column_of(points[j].t_us) == column; ++j) {
      if (points[j].value < low.value) low = points[j];
      if (points[j].value > high.value) high = points[j];
    }
    if (low == high) {
      out.push_back(low);
    } else if (low.t_us <= high.t_us) {
      out.push_back(low);
      out.push_back(high);
    } else {
      out.push_back(high);
      out.push_back(low);
    }
    i = j;
  }
  return out;
}

Series* SeriesStore::Add(const ValueRecord& record) {
  if (!record.number) return nullptr;
  auto [it, fresh] = series_.try_emplace(KeyOf(record), limits_);
  it->second.Add(record.since_open_us, *record.number);
  return &it->second;
}

const Series* SeriesStore::Find(const ValueKey& key) const {
  const auto it = series_.find(key);
  return it == series_.end() ? nullptr : &it->second;
}

std::size_t SeriesStore::MemoryBytes() const {
  std::size_t bytes = sizeof(*this);
  for (const auto& [key, s] : series_) bytes += s.MemoryBytes() + sizeof(key) + key.name.capacity() + 48;
  return bytes;
}

}  // namespace values
