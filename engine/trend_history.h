#pragma once
// One channel's history for the trend: the recent samples as they came, and
// min/max buckets of a fixed width behind them, both bounded by count, so
// memory stays flat however long the trend runs. Drawing asks for what a pixel
// column can show, so its cost does not grow with the number of samples.
// Not thread-safe: its owner (the trend window) feeds and reads it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace engine {

struct TrendPoint {
  std::int64_t timeUs = 0;
  double value = 0;
};

class TrendHistory {
 public:
  static constexpr std::size_t kDefaultRawCapacity = std::size_t{1} << 17;
  static constexpr std::int64_t kDefaultBucketUs = 100'000;
  static constexpr std::size_t kDefaultBucketCapacity = 8192;  // > 10 min of 100 ms buckets

  explicit TrendHistory(std::size_t rawCapacity = kDefaultRawCapacity,
                        std::int64_t bucketUs = kDefaultBucketUs,
                        std::size_t bucketCapacity = kDefaultBucketCapacity);

  // Times do not decrease; a sample older than the newest is dropped.
  void Add(std::int64_t timeUs, double value);
  void Clear();
  bool empty() const;
  std::optional<std::int64_t> FirstTimeUs() const;  // oldest kept (raw or bucket)
  std::optional<std::int64_t> LastTimeUs() const;

  // What to draw of [fromUs, toUs) across `columns` pixel columns: per column
  // at most its minimum and maximum, in time order, plus the last point before
  // the range and the first after it so that the line enters and leaves the
  // view. Raw samples where they still cover the range and a column is
  // narrower than a bucket; buckets otherwise. At most 2 * columns + 2 points.
  std::vector<TrendPoint> Reduce(std::int64_t fromUs, std::int64_t toUs, int columns) const;

  // The value shown at t: the last kept sample at or before t; nullopt before
  // the first.
  std::optional<double> ValueAt(std::int64_t timeUs) const;

  // The kept samples in [fromUs, toUs), oldest first, for copying: raw samples
  // where they are kept, each older bucket as its mean at its start.
  std::vector<TrendPoint> Samples(std::int64_t fromUs, std::int64_t toUs) const;

 private:
  struct Bucket {
    std::int64_t startUs = 0;
    double min = 0;
    double max = 0;
    double sum = 0;
    std::int64_t minTimeUs = 0;
    std::int64_t maxTimeUs = 0;
    std::uint32_t count = 0;
    // Its first and last sample: where a line enters and leaves it.
    TrendPoint first;
    TrendPoint last;
    // The samples it still knows (first, minimum, maximum, last), in time order.
    std::array<TrendPoint, 4> Kept() const;
  };

  const TrendPoint& RawAt(std::size_t i) const;
  const Bucket& BucketAt(std::size_t i) const;
  void AddToBuckets(std::int64_t timeUs, double value);
  // The first raw sample / bucket for which `after` holds (times only grow).
  template <typename Pred>
  std::size_t FirstRaw(Pred after) const;
  template <typename Pred>
  std::size_t FirstBucket(Pred after) const;
  // Whether the raw ring still holds every sample from fromUs on.
  bool RawCovers(std::int64_t fromUs) const;
  // The kept point nearest to t on its side: the last at or before, the first
  // at or after (a bucket offers its first, last, minimum and maximum).
  std::optional<TrendPoint> LatestAtOrBefore(std::int64_t timeUs) const;
  std::optional<TrendPoint> EarliestAtOrAfter(std::int64_t timeUs) const;
  std::size_t raw_capacity_;
  std::int64_t bucket_us_;
  std::size_t bucket_capacity_;
  std::vector<TrendPoint> raw_;   // ring
  std::size_t raw_start_ = 0;
  std::size_t raw_size_ = 0;
  std::optional<std::int64_t> raw_evicted_until_;  // time of the newest sample the ring let go
  std::vector<Bucket> buckets_;   // ring; the last one is still filling
  std::size_t bucket_start_ = 0;
  std::size_t bucket_size_ = 0;
};

}  // namespace engine
