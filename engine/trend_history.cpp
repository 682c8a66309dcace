#include "engine/trend_history.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace engine {
namespace {

// The start of the bucket that holds t (floor division: stamps are never
// negative in use, but the arithmetic must not care).
std::int64_t BucketStart(std::int64_t timeUs, std::int64_t bucketUs) {
  std::int64_t rest = timeUs % bucketUs;
  if (rest < 0) rest += bucketUs;
  return timeUs - rest;
}

// to - from without overflow, for any two stamps.
long double Span(std::int64_t fromUs, std::int64_t toUs) {
  return static_cast<long double>(toUs) - static_cast<long double>(fromUs);
}

// Keeps, per pixel column, the lowest and the highest point that falls in it,
// and hands them on in time order. Points come in time order.
class ColumnExtremes {
 public:
  ColumnExtremes(std::int64_t fromUs, std::int64_t toUs, int columns, std::vector<TrendPoint>& out)
      : from_(fromUs),
        columns_(columns),
        perColumnUs_(Span(fromUs, toUs) / columns),
        out_(out) {}

  void Add(const TrendPoint& p) {
    const int column = ColumnOf(p.timeUs);
    if (column != column_) {
      Flush();
      column_ = column;
      min_ = max_ = p;
      return;
    }
    if (p.value < min_.value) min_ = p;
    if (p.value > max_.value) max_ = p;
  }

  void Flush() {
    if (column_ < 0) return;
    const bool minFirst = min_.timeUs <= max_.timeUs;
    const TrendPoint& a = minFirst ? min_ : max_;
    const TrendPoint& b = minFirst ? max_ : min_;
    out_.push_back(a);
    if (b.timeUs != a.timeUs || b.value != a.value) out_.push_back(b);
    column_ = -1;
  }

 private:
  int ColumnOf(std::int64_t timeUs) const {
    const auto column = static_cast<long long>(Span(from_, timeUs) / perColumnUs_);
    return static_cast<int>(std::clamp<long long>(column, 0, columns_ - 1));
  }

  std::int64_t from_;
  int columns_;
  long double perColumnUs_;
  std::vector<TrendPoint>& out_;
  int column_ = -1;
  TrendPoint min_;
  TrendPoint max_;
};

// The first of [0, size) at which `holds` (which, once true, stays true).
template <typename Holds>
std::size_t FirstWhere(std::size_t size, Holds holds) {
  std::size_t lo = 0;
  std::size_t hi = size;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (holds(mid)) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo;
}

}  // namespace

TrendHistory::TrendHistory(std::size_t rawCapacity, std::int64_t bucketUs, std::size_t bucketCapacity)
    : raw_capacity_(std::max<std::size_t>(rawCapacity, 1)),
      bucket_us_(std::max<std::int64_t>(bucketUs, 1)),
      bucket_capacity_(std::max<std::size_t>(bucketCapacity, 1)),
      // Both rings take their whole room now, not as they fill: the memory a
      // trend costs is paid when it opens and stays the same however long it
      // runs (filled as it came, the rings grew for over ten minutes on a fast
      // line).
      raw_(raw_capacity_),
      buckets_(bucket_capacity_) {}

const TrendPoint& TrendHistory::RawAt(std::size_t i) const {
  return raw_[(raw_start_ + i) % raw_capacity_];
}

const TrendHistory::Bucket& TrendHistory::BucketAt(std::size_t i) const {
  return buckets_[(bucket_start_ + i) % bucket_capacity_];
}

template <typename Pred>
std::size_t TrendHistory::FirstRaw(Pred after) const {
  return FirstWhere(raw_size_, [&](std::size_t i) { return after(RawAt(i)); });
}

template <typename Pred>
std::size_t TrendHistory::FirstBucket(Pred after) const {
  return FirstWhere(bucket_size_, [&](std::size_t i) { return after(BucketAt(i)); });
}

std::array<TrendPoint, 4> TrendHistory::Bucket::Kept() const {
  std::array<TrendPoint, 4> points{first, TrendPoint{minTimeUs, min}, TrendPoint{maxTimeUs, max}, last};
  std::stable_sort(points.begin(), points.end(),
                   [](const TrendPoint& a, const TrendPoint& b) { return a.timeUs < b.timeUs; });
  return points;
}

void TrendHistory::Add(std::int64_t timeUs, double value) {
  // A value that is no number would spoil every minimum and maximum after it.
  if (!std::isfinite(value)) return;
  if (const auto last = LastTimeUs(); last && timeUs < *last) return;
  const TrendPoint point{timeUs, value};
  if (raw_size_ < raw_capacity_) {
    raw_[(raw_start_ + raw_size_) % raw_capacity_] = point;
    ++raw_size_;
  } else {
    raw_evicted_until_ = raw_[raw_start_].timeUs;
    raw_[raw_start_] = point;
    raw_start_ = (raw_start_ + 1) % raw_capacity_;
  }
  AddToBuckets(timeUs, value);
}

void TrendHistory::AddToBuckets(std::int64_t timeUs, double value) {
  const std::int64_t start = BucketStart(timeUs, bucket_us_);
  const TrendPoint point{timeUs, value};
  if (bucket_size_ > 0) {
    Bucket& last = buckets_[(bucket_start_ + bucket_size_ - 1) % bucket_capacity_];
    if (last.startUs == start) {
      if (value < last.min) {
        last.min = value;
        last.minTimeUs = timeUs;
      }
      if (value > last.max) {
        last.max = value;
        last.maxTimeUs = timeUs;
      }
      last.sum += value;
      ++last.count;
      last.last = point;
      return;
    }
  }
  const Bucket fresh{start, value, value, value, timeUs, timeUs, 1, point, point};
  if (bucket_size_ < bucket_capacity_) {
    buckets_[(bucket_start_ + bucket_size_) % bucket_capacity_] = fresh;
    ++bucket_size_;
  } else {
    buckets_[bucket_start_] = fresh;
    bucket_start_ = (bucket_start_ + 1) % bucket_capacity_;
  }
}

void TrendHistory::Clear() {
  raw_start_ = 0;
  raw_size_ = 0;
  raw_evicted_until_.reset();
  bucket_start_ = 0;
  bucket_size_ = 0;
}

bool TrendHistory::empty() const { return raw_size_ == 0 && bucket_size_ == 0; }

std::optional<std::int64_t> TrendHistory::FirstTimeUs() const {
  std::optional<std::int64_t> first;
  if (raw_size_ > 0) first = RawAt(0).timeUs;
  if (bucket_size_ > 0) {
    const std::int64_t bucketFirst = BucketAt(0).first.timeUs;
    if (!first || bucketFirst < *first) first = bucketFirst;
  }
  return first;
}

std::optional<std::int64_t> TrendHistory::LastTimeUs() const {
  // Every sample goes to both rings: the raw ring always holds the newest.
  if (raw_size_ == 0) return std::nullopt;
  return RawAt(raw_size_ - 1).timeUs;
}

bool TrendHistory::RawCovers(std::int64_t fromUs) const {
  return !raw_evicted_until_ || fromUs > *raw_evicted_until_;
}

std::optional<TrendPoint> TrendHistory::LatestAtOrBefore(std::int64_t timeUs) const {
  std::optional<TrendPoint> best;
  if (const std::size_t i = FirstRaw([&](const TrendPoint& p) { return p.timeUs > timeUs; }); i > 0) {
    best = RawAt(i - 1);
  }
  // Where the raw ring has let go, the bucket offers the best it kept.
  const std::size_t b = FirstBucket([&](const Bucket& k) { return k.first.timeUs > timeUs; });
  if (b > 0) {
    const Bucket& k = BucketAt(b - 1);
    for (const TrendPoint& p : k.Kept()) {
      if (p.timeUs <= timeUs && (!best || p.timeUs > best->timeUs)) best = p;
    }
  }
  return best;
}

std::optional<TrendPoint> TrendHistory::EarliestAtOrAfter(std::int64_t timeUs) const {
  std::optional<TrendPoint> best;
  if (const std::size_t i = FirstRaw([&](const TrendPoint& p) { return p.timeUs >= timeUs; }); i < raw_size_) {
    best = RawAt(i);
  }
  const std::size_t b = FirstBucket([&](const Bucket& k) { return k.last.timeUs >= timeUs; });
  if (b < bucket_size_) {
    const Bucket& k = BucketAt(b);
    for (const TrendPoint& p : k.Kept()) {
      if (p.timeUs >= timeUs && (!best || p.timeUs < best->timeUs)) best = p;
    }
  }
  return best;
}

std::vector<TrendPoint> TrendHistory::Reduce(std::int64_t fromUs, std::int64_t toUs, int columns) const {
  std::vector<TrendPoint> out;
  if (columns <= 0 || toUs <= fromUs || empty()) return out;
  if (fromUs > std::numeric_limits<std::int64_t>::min()) {
    if (const auto before = LatestAtOrBefore(fromUs - 1)) out.push_back(*before);
  }

  ColumnExtremes extremes(fromUs, toUs, columns, out);
  const auto addRaw = [&](std::int64_t from, std::int64_t to) {
    const std::size_t end = FirstRaw([&](const TrendPoint& p) { return p.timeUs >= to; });
    for (std::size_t i = FirstRaw([&](const TrendPoint& p) { return p.timeUs >= from; }); i < end; ++i) {
      extremes.Add(RawAt(i));
    }
  };
  const long double perColumnUs = Span(fromUs, toUs) / columns;
  if (RawCovers(fromUs) && perColumnUs < static_cast<long double>(bucket_us_)) {
    addRaw(fromUs, toUs);
  } else {
    // The raw ring may reach further back than the bucket ring (a short
    // bucket ring, a slow feed): there the samples themselves are drawn.
    const std::int64_t bucketsFrom =
        bucket_size_ > 0 ? BucketAt(0).first.timeUs : std::numeric_limits<std::int64_t>::max();
    if (fromUs < bucketsFrom) addRaw(fromUs, std::min(toUs, bucketsFrom));
    const std::size_t end = FirstBucket([&](const Bucket& k) { return k.first.timeUs >= toUs; });
    for (std::size_t b = FirstBucket([&](const Bucket& k) { return k.last.timeUs >= fromUs; }); b < end; ++b) {
      for (const TrendPoint& p : BucketAt(b).Kept()) {
        if (p.timeUs >= fromUs && p.timeUs < toUs) extremes.Add(p);
      }
    }
  }
  extremes.Flush();

  if (const auto after = EarliestAtOrAfter(toUs)) out.push_back(*after);
  return out;
}

std::optional<double> TrendHistory::ValueAt(std::int64_t timeUs) const {
  const auto point = LatestAtOrBefore(timeUs);
  if (!point) return std::nullopt;
  return point->value;
}

std::vector<TrendPoint> TrendHistory::Samples(std::int64_t fromUs, std::int64_t toUs) const {
  std::vector<TrendPoint> out;
  if (toUs <= fromUs || empty()) return out;
  // Buckets wholly older than the raw ring stand for their samples; one that
  // the ring still partly holds is left to the ring (its older part is a few
  // samples of one bucket).
  if (raw_evicted_until_) {
    const std::int64_t rawFrom = RawAt(0).timeUs;
    const std::size_t end = FirstBucket([&](const Bucket& k) { return k.startUs >= toUs || k.last.timeUs >= rawFrom; });
    for (std::size_t b = FirstBucket([&](const Bucket& k) { return k.startUs >= fromUs; }); b < end; ++b) {
      const Bucket& k = BucketAt(b);
      out.push_back({k.startUs, k.sum / k.count});
    }
  }
  const std::size_t end = FirstRaw([&](const TrendPoint& p) { return p.timeUs >= toUs; });
  for (std::size_t i = FirstRaw([&](const TrendPoint& p) { return p.timeUs >= fromUs; }); i < end; ++i) {
    out.push_back(RawAt(i));
  }
  return out;
}

}  // namespace engine
