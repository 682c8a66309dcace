#include "engine/trend_feed.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <utility>
#include <vector>

namespace engine {
namespace {

std::atomic<bool> recording{false};

// A fixed ring: the polling thread writes under the lock and never allocates
// there; the reader copies out under the same lock. Both hold it for a copy of
// a few samples at most (the reader for what came since its last take).
class Feed {
 public:
  Feed() : ring_(kTrendFeedCapacity) {}

  void Push(const TrendSample& sample) {
    const std::lock_guard lock(mutex_);
    if (size_ == ring_.size()) {
      start_ = (start_ + 1) % ring_.size();
      --size_;
      ++dropped_;
    }
    ring_[(start_ + size_) % ring_.size()] = sample;
    ++size_;
  }

  std::uint64_t Take(std::vector<TrendSample>& out) {
    const std::lock_guard lock(mutex_);
    out.reserve(out.size() + size_);
    for (std::size_t i = 0; i < size_; ++i) out.push_back(ring_[(start_ + i) % ring_.size()]);
    start_ = 0;
    size_ = 0;
    return std::exchange(dropped_, 0);
  }

  void Clear() {
    const std::lock_guard lock(mutex_);
    start_ = 0;
    size_ = 0;
    dropped_ = 0;
  }

 private:
  std::mutex mutex_;
  std::vector<TrendSample> ring_;
  std::size_t start_ = 0;
  std::size_t size_ = 0;
  std::uint64_t dropped_ = 0;
};

Feed& TheFeed() {
  static Feed feed;
  return feed;
}

}  // namespace

std::int64_t TrendNowUs() {
  using std::chrono::duration_cast;
  using std::chrono::microseconds;
  return duration_cast<microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void SetTrendRecording(bool on) {
  // Build the ring before the first record, so that the polling thread never
  // pays for the allocation.
  if (on) (void)TheFeed();
  recording = on;
}

bool TrendRecording() { return recording.load(); }

void RecordTrend(TrendChannel channel, double value, std::int16_t axis, std::int64_t timeUs) {
  if (!recording.load()) return;
  TheFeed().Push(TrendSample{timeUs, value, channel, axis});
}

std::uint64_t TakeTrendSamples(std::vector<TrendSample>& out) { return TheFeed().Take(out); }

void ClearTrendFeed() { TheFeed().Clear(); }

}  // namespace engine
