// The plot's series on virtual time: points are times the test makes up, so
// eight hours of polling take milliseconds. What is kept stays bounded, the
// latest points stay exact, and a peak survives however old it is.
#include "values/series_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace values {
namespace {

constexpr std::int64_t kSecond = 1'000'000;

// One value polled every `period_us` for `duration_us`: a slow wave, with
// one spike at `spike_at_us`.
void Poll(Series& s, std::int64_t duration_us, std::int64_t period_us, std::int64_t spike_at_us = -1) {
  for (std::int64_t t = 0; t < duration_us; t += period_us) {
    double v = 800 + 50 * std::sin(static_cast<double>(t) / (60.0 * kSecond));
    if (spike_at_us >= 0 && t <= spike_at_us && spike_at_us < t + period_us) v = 6500;
    s.Add(t, v);
  }
}

TEST(Series, KeepsEveryPointUntilTheRecentRingIsFull) {
  Series s(SeriesLimits{8, 4, kSecond});
  for (int i = 0; i < 8; ++i) s.Add(i * 100, i);
  const std::vector<SeriesPoint> points = s.Points();
  ASSERT_EQ(points.size(), 8u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(points[static_cast<std::size_t>(i)], (SeriesPoint{i * 100, double(i)}));
  EXPECT_EQ(s.Buckets(), 0u);
  EXPECT_EQ(s.Latest(), (SeriesPoint{700, 7}));
}

TEST(Series, OlderPointsGoIntoBucketsThatKeepTheirLowestAndHighest) {
  Series s(SeriesLimits{2, 16, kSecond});
  // Four points in second 0 (low 1 at 0.2 s, high 9 at 0.6 s), then two
  // in second 1 that stay recent.
  for (auto [t, v] : {std::pair{0, 5.0}, {200'000, 1.0}, {600'000, 9.0}, {800'000, 4.0}}) s.Add(t, v);
  s.Add(kSecond, 7);
  s.Add(kSecond + 1, 8);
  EXPECT_EQ(s.Buckets(), 1u);
  EXPECT_EQ(s.Points(), (std::vector<SeriesPoint>{{200'000, 1}, {600'000, 9}, {kSecond, 7}, {kSecond + 1, 8}}));
  EXPECT_EQ(s.Range(), std::pair(1.0, 9.0));
  // A range of time gives only what lies in it.
  EXPECT_EQ(s.Points(500'000, kSecond), (std::vector<SeriesPoint>{{600'000, 9}, {kSecond, 7}}));
}

TEST(Series, EightHoursAtTheLinesLimitStayBoundedAndKeepTheirPeak) {
  // A mode 01 exchange takes about 100 ms at 10400 baud: one value polled
  // alone comes ten times a second.
  const SeriesLimits limits;
  Series after_one_hour(limits);
  Series after_eight_hours(limits);
  const std::int64_t spike = 3600 * kSecond + 123'456;  // early in the second hour
  Poll(after_one_hour, 3600 * kSecond, 100'000);
  Poll(after_eight_hours, 8 * 3600 * kSecond, 100'000, spike);

  EXPECT_EQ(after_eight_hours.Added(), 288'000u);
  EXPECT_LE(after_eight_hours.Kept(), limits.recent_points + 2 * limits.history_buckets);
  EXPECT_LE(after_eight_hours.Buckets(), limits.history_buckets);
  // The storage is fixed once the ring and the buckets are in use.
  EXPECT_EQ(after_eight_hours.MemoryBytes(), after_one_hour.MemoryBytes());
  EXPECT_LT(after_eight_hours.MemoryBytes(), 80u * 1024);

  const std::vector<SeriesPoint> points = after_eight_hours.Points();
  EXPECT_TRUE(std::is_sorted(points.begin(), points.end(),
                             [](const SeriesPoint& a, const SeriesPoint& b) { return a.t_us < b.t_us; }));
  const auto peak = std::max_element(points.begin(), points.end(),
                                     [](const SeriesPoint& a, const SeriesPoint& b) { return a.value < b.value; });
  EXPECT_EQ(peak->value, 6500);
  EXPECT_EQ(peak->t_us, spike - spike % 100'000);
  // The last points are as they came, 100 ms apart.
  EXPECT_EQ(points.back().t_us, 8 * 3600 * kSecond - 100'000);
  EXPECT_EQ(points[points.size() - 2].t_us, 8 * 3600 * kSecond - 200'000);
  // The oldest bucket still covers the start of the run.
  EXPECT_LT(points.front().t_us, after_eight_hours.BucketWidthUs());
}

TEST(Series, PointsFarApartWidenTheBucketsUntilTheyFit) {
  Series s(SeriesLimits{1, 4, kSecond});
  for (int i = 0; i < 100; ++i) s.Add(std::int64_t{i} * 3600 * kSecond, i);
  EXPECT_LE(s.Buckets(), 4u);
  EXPECT_EQ(s.Latest(), (SeriesPoint{99 * 3600 * kSecond, 99}));
  EXPECT_EQ(s.Range(), std::pair(0.0, 99.0));
}

TEST(Series, APointOlderThanTheLastTakesTheLastsTime) {
  Series s;
  s.Add(500, 1);
  s.Add(100, 2);
  EXPECT_EQ(s.Points(), (std::vector<SeriesPoint>{{500, 1}, {500, 2}}));
}

TEST(Decimate, TwoPointsAColumnAtMostWithThePeaksKept) {
  std::vector<SeriesPoint> points;
  for (int i = 0; i < 1000; ++i) points.push_back({i * 1000, i == 500 ? 99.0 : double(i % 7)});
  const std::vector<SeriesPoint> shown = Decimate(points, 0, 1'000'000, 100);
  EXPECT_LE(shown.size(), 200u);
  EXPECT_NE(std::find(shown.begin(), shown.end(), SeriesPoint{500'000, 99}), shown.end());
  EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end(),
                             [](const SeriesPoint& a, const SeriesPoint& b) { return a.t_us < b.t_us; }));
  // Few points stay as they are.
  const std::vector<SeriesPoint> few(points.begin(), points.begin() + 150);
  EXPECT_EQ(Decimate(few, 0, 1'000'000, 100), few);
}

TEST(SeriesStore, OneSeriesPerValueAndNoneForText) {
  SeriesStore store;
  ValueRecord rpm;
  rpm.row = 6;
  rpm.service = 0x01;
  rpm.pid = 0x0C;
  rpm.name = "engine speed";
  rpm.number = 780;
  ValueRecord status = rpm;
  status.pid = 0x03;
  status.name = "fuel system status";
  status.number.reset();
  status.text = "closed loop";
  for (int i = 0; i < 3; ++i) {
    rpm.since_open_us = i * 1000;
    EXPECT_NE(store.Add(rpm), nullptr);
    EXPECT_EQ(store.Add(status), nullptr);
  }
  ASSERT_EQ(store.All().size(), 1u);
  EXPECT_EQ(store.Find(KeyOf(rpm))->Added(), 3u);
  ValueRecord other_row = rpm;
  other_row.row = 7;
  (void)store.Add(other_row);
  EXPECT_EQ(store.All().size(), 2u);
}

}  // namespace
}  // namespace values
