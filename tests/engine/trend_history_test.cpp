// One channel's trend history: what Reduce hands the drawing (each column's
// extremes, bounded, entering and leaving the view), when it draws samples and
// when buckets, how the rings keep memory flat and the newest data, and the
// edges of ValueAt and Samples.

#include "engine/trend_history.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

using engine::TrendHistory;
using engine::TrendPoint;

constexpr std::int64_t kMs = 1000;

// A noisy line, one sample a millisecond, with one spike up and one down.
double Wave(std::int64_t i) {
  if (i == 4321) return 500;
  if (i == 8765) return -300;
  return std::sin(static_cast<double>(i) / 37.0) * 10 + static_cast<double>(i % 7);
}

TrendHistory WaveHistory(std::int64_t samples, std::size_t rawCapacity = TrendHistory::kDefaultRawCapacity) {
  TrendHistory h(rawCapacity, 10 * kMs);
  for (std::int64_t i = 0; i < samples; ++i) h.Add(i * kMs, Wave(i));
  return h;
}

bool InTimeOrder(const std::vector<TrendPoint>& points) {
  return std::is_sorted(points.begin(), points.end(),
                        [](const TrendPoint& a, const TrendPoint& b) { return a.timeUs < b.timeUs; });
}

// Each column of the view must show its true lowest and highest sample,
// whether it is drawn from the samples or from the buckets; a single spike
// among ten thousand samples survives (4321 and 8765 lie in the views).
TEST(TrendHistoryReduce, EveryColumnShowsItsTrueExtremes) {
  constexpr std::int64_t kSamples = 10'000;
  const TrendHistory h = WaveHistory(kSamples);
  struct Case {
    std::int64_t fromMs, toMs;
    int columns;
  };
  const Case cases[] = {
      // Columns wider than a bucket, on bucket bounds (a bucket split by a
      // column bound gives each of its extremes to the column of its time).
      {0, 10'000, 1},      {0, 10'000, 10},    {0, 10'000, 500},
      {4000, 4600, 300},   {8000, 9000, 1000},                    // narrower: the samples
      {4321, 4322, 5},                                            // one sample, many columns
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fromMs << ".." << c.toMs << " in " << c.columns);
    const std::int64_t from = c.fromMs * kMs;
    const std::int64_t to = c.toMs * kMs;
    const std::vector<TrendPoint> points = h.Reduce(from, to, c.columns);
    EXPECT_TRUE(InTimeOrder(points));
    EXPECT_LE(points.size(), static_cast<std::size_t>(2 * c.columns + 2));
    const long double width = static_cast<long double>(to - from) / c.columns;
    const auto columnOf = [&](std::int64_t t) { return static_cast<std::size_t>((t - from) / width); };
    const auto columns = static_cast<std::size_t>(c.columns);
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> lo(columns, inf), hi(columns, -inf), shownLo(columns, inf), shownHi(columns, -inf);
    for (std::int64_t i = c.fromMs; i < c.toMs; ++i) {
      const std::size_t col = columnOf(i * kMs);
      lo[col] = std::min(lo[col], Wave(i));
      hi[col] = std::max(hi[col], Wave(i));
    }
    for (const TrendPoint& p : points) {
      if (p.timeUs < from || p.timeUs >= to) continue;
      const std::size_t col = columnOf(p.timeUs);
      shownLo[col] = std::min(shownLo[col], p.value);
      shownHi[col] = std::max(shownHi[col], p.value);
    }
    EXPECT_EQ(shownLo, lo);
    EXPECT_EQ(shownHi, hi);
  }
}

TEST(TrendHistoryReduce, LineEntersAndLeavesTheView) {
  const TrendHistory h = WaveHistory(1000);
  const std::vector<TrendPoint> inside = h.Reduce(100 * kMs + 500, 200 * kMs + 500, 10);
  ASSERT_GE(inside.size(), 2u);
  EXPECT_EQ(inside.front().timeUs, 100 * kMs);  // the last sample before the range
  EXPECT_EQ(inside.front().value, Wave(100));
  EXPECT_EQ(inside.back().timeUs, 201 * kMs);  // the first one after it
  EXPECT_EQ(inside.back().value, Wave(201));

  // Nothing before the first sample, nothing after the last.
  const std::vector<TrendPoint> whole = h.Reduce(0, 1000 * kMs, 10);
  EXPECT_EQ(whole.size(), 20u);
  EXPECT_GE(whole.front().timeUs, 0);
  EXPECT_LT(whole.back().timeUs, 1000 * kMs);
  // A view between two samples still draws the line through it.
  const std::vector<TrendPoint> gap = h.Reduce(10 * kMs + 1, 11 * kMs, 100);
  ASSERT_EQ(gap.size(), 2u);
  EXPECT_EQ(gap[0].timeUs, 10 * kMs);
  EXPECT_EQ(gap[1].timeUs, 11 * kMs);

  EXPECT_TRUE(h.Reduce(0, 0, 10).empty());
  EXPECT_TRUE(h.Reduce(0, 1000, 0).empty());
  EXPECT_TRUE(TrendHistory().Reduce(0, 1000, 10).empty());
}

TEST(TrendHistoryReduce, PointCountIsBoundedByTheColumns) {
  const TrendHistory h = WaveHistory(100'000);
  for (const int columns : {1, 3, 50, 800}) {
    for (const std::int64_t spanMs : {std::int64_t{50}, std::int64_t{5'000}, std::int64_t{100'000}}) {
      const auto points = h.Reduce(0, spanMs * kMs, columns);
      EXPECT_LE(points.size(), static_cast<std::size_t>(2 * columns + 2)) << columns << " " << spanMs;
    }
  }
}

// A rising line (value = ms), 10 ms buckets: drawn from the samples a column
// narrower than a bucket shows every sample in it; from the buckets, only each
// bucket's first and last (its minimum and maximum).
TEST(TrendHistoryReduce, SamplesWhereTheyCoverTheViewBucketsOtherwise) {
  constexpr std::size_t kRawKept = 300;
  TrendHistory h(kRawKept, 10 * kMs);
  for (std::int64_t i = 0; i < 1000; ++i) h.Add(i * kMs, static_cast<double>(i));
  const auto interior = [&](std::int64_t fromMs, std::int64_t toMs, int columns) {
    auto points = h.Reduce(fromMs * kMs, toMs * kMs, columns);
    return std::count_if(points.begin(), points.end(), [&](const TrendPoint& p) {
      return p.timeUs >= fromMs * kMs && p.timeUs < toMs * kMs;
    });
  };
  struct Case {
    const char* name;
    std::int64_t fromMs, toMs;
    int columns;
    long expected;
  };
  const Case cases[] = {
      {"recent, 1 ms columns: every sample", 900, 1000, 100, 100},
      {"recent, half-bucket columns: 2 per column", 900, 1000, 20, 40},
      {"gone from the samples: the buckets' ends", 0, 100, 100, 20},
      {"partly gone from the samples: the buckets' ends", 690, 790, 100, 20},
  };
  for (const Case& c : cases) EXPECT_EQ(interior(c.fromMs, c.toMs, c.columns), c.expected) << c.name;
}

// Hours of samples in small rings: memory stays within the rings, the newest
// samples are all there, the oldest are given up, and the view of everything
// kept is still a handful of points.
TEST(TrendHistoryRings, OverflowKeepsTheNewestWithinBounds) {
  constexpr std::size_t kRawKept = 1000;
  constexpr std::size_t kBucketsKept = 50;
  constexpr std::int64_t kBucketUs = 10 * kMs;
  TrendHistory h(kRawKept, kBucketUs, kBucketsKept);
  constexpr std::int64_t kSamples = 200'000;
  for (std::int64_t i = 0; i < kSamples; ++i) h.Add(i * kMs, static_cast<double>(i));
  const std::int64_t newest = (kSamples - 1) * kMs;

  EXPECT_EQ(h.LastTimeUs(), newest);
  // The samples reach further back here than the 50 buckets of 10 ms.
  ASSERT_TRUE(h.FirstTimeUs());
  EXPECT_EQ(*h.FirstTimeUs(), (kSamples - static_cast<std::int64_t>(kRawKept)) * kMs);
  const auto kept = h.Samples(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
  EXPECT_LE(kept.size(), kRawKept + kBucketsKept);
  ASSERT_GE(kept.size(), kRawKept);
  EXPECT_TRUE(InTimeOrder(kept));
  // The newest samples, exactly.
  for (std::size_t k = 0; k < kRawKept; ++k) {
    const TrendPoint& p = kept[kept.size() - 1 - k];
    const std::int64_t i = kSamples - 1 - static_cast<std::int64_t>(k);
    ASSERT_EQ(p.timeUs, i * kMs);
    ASSERT_EQ(p.value, static_cast<double>(i));
  }
  EXPECT_EQ(h.ValueAt(0), std::nullopt) << "the oldest samples are gone";
  EXPECT_LE(h.Reduce(*h.FirstTimeUs(), newest + 1, 40).size(), 82u);
  const auto everything =
      h.Reduce(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), 40);
  EXPECT_FALSE(everything.empty());
  EXPECT_LE(everything.size(), 82u);

  h.Clear();
  EXPECT_TRUE(h.empty());
  EXPECT_FALSE(h.FirstTimeUs());
  EXPECT_FALSE(h.LastTimeUs());
}

TEST(TrendHistoryValues, ValueAtIsTheLastSampleAtOrBefore) {
  TrendHistory h;
  EXPECT_EQ(h.ValueAt(0), std::nullopt);
  h.Add(100, 1);
  h.Add(200, 2);
  h.Add(200, 3);  // same time: the later one counts
  h.Add(150, 9);  // older than the newest: dropped
  h.Add(300, std::nan(""));  // not a number: dropped
  h.Add(400, 4);
  struct Case {
    std::int64_t t;
    std::optional<double> value;
  };
  const Case cases[] = {{99, std::nullopt}, {100, 1}, {199, 1}, {200, 3}, {399, 3}, {400, 4}, {1'000'000, 4}};
  for (const Case& c : cases) EXPECT_EQ(h.ValueAt(c.t), c.value) << c.t;
  EXPECT_EQ(h.FirstTimeUs(), 100);
  EXPECT_EQ(h.LastTimeUs(), 400);
}

// Where the samples are gone, ValueAt and Samples answer from the buckets.
TEST(TrendHistoryValues, OlderThanTheSamplesTheBucketsAnswer) {
  constexpr std::int64_t kBucketUs = 10 * kMs;
  TrendHistory h(100, kBucketUs);
  for (std::int64_t i = 0; i < 1000; ++i) h.Add(i * kMs, static_cast<double>(i % 10));
  // Bucket [20, 30) ms holds 0..9: at its last sample the value is exact.
  EXPECT_EQ(h.ValueAt(29 * kMs), 9);
  EXPECT_EQ(h.ValueAt(0), 0);
  const auto samples = h.Samples(0, 1000 * kMs);
  EXPECT_TRUE(InTimeOrder(samples));
  ASSERT_EQ(samples.size(), 90u + 100u);  // the 90 buckets before the kept samples, then those
  EXPECT_EQ(samples[0].timeUs, 0);
  EXPECT_DOUBLE_EQ(samples[0].value, 4.5);  // a bucket's mean at its start
  EXPECT_EQ(samples[89].timeUs, 890 * kMs);
  EXPECT_EQ(samples[90].timeUs, 900 * kMs);  // the samples themselves
  EXPECT_EQ(samples.back().timeUs, 999 * kMs);
  EXPECT_EQ(h.Samples(950 * kMs, 953 * kMs).size(), 3u);
  EXPECT_TRUE(h.Samples(5, 5).empty());
}

}  // namespace
