#include "ui/trend_window/trend_data.h"

#include <algorithm>
#include <utility>

namespace trend {

std::optional<int> ShownIndex(engine::TrendChannel channel) {
  for (int i = 0; i < kShownChannels; ++i) {
    if (kChannels[i].channel == channel) return i;
  }
  return std::nullopt;
}

TrendData::TrendData(std::int64_t originUs) : origin_us_(originUs) {
  for (auto& history : histories_) history = std::make_unique<engine::TrendHistory>();
}

void TrendData::Restart(std::int16_t axis) {
  axis_ = axis;
  for (auto& history : histories_) history->Clear();
  overlay_.clear();
  finished_.clear();
}

bool TrendData::Add(const std::vector<engine::TrendSample>& samples, const engine::MoveLimits& limits) {
  bool changed = false;
  for (const engine::TrendSample& sample : samples) {
    if (axis_ != sample.axis) {
      // The tracker finishes the old axis's motion itself; what it finished
      // belongs to the axis no longer shown.
      tracker_.Add(sample, limits);
      tracker_.TakeFinished();
      Restart(sample.axis);
      changed = true;
    } else {
      tracker_.Add(sample, limits);
    }
    if (const auto shown = ShownIndex(sample.channel)) histories_[*shown]->Add(sample.timeUs, sample.value);
  }
  Collect();
  return changed;
}

void TrendData::Collect() {
  for (engine::FinishedMove& move : tracker_.TakeFinished()) {
    const auto& position = move.trace.position;
    if (!position.empty()) {
      MoveOverlayTrace trace;
      trace.startUs = move.trace.startUs;
      // Rings sized to this one motion: the default bucket ring holds more
      // than ten minutes, which the histories allocate whole.
      const std::int64_t lastsUs = position.back().timeUs - position.front().timeUs;
      const auto buckets = static_cast<std::size_t>(lastsUs / engine::TrendHistory::kDefaultBucketUs) + 2;
      trace.travel = std::make_unique<engine::TrendHistory>(
          position.size() + 1, engine::TrendHistory::kDefaultBucketUs, buckets);
      const double from = position.front().value;
      for (const engine::TrendPoint& point : position) {
        trace.travel->Add(point.timeUs - move.trace.startUs, point.value - from);
      }
      overlay_.push_back(std::move(trace));
      if (overlay_.size() > kOverlaidMoves) overlay_.pop_front();
    }
    finished_.push_back(std::move(move));
  }
}

std::optional<std::int64_t> TrendData::LastTimeUs() const {
  std::optional<std::int64_t> last;
  for (const auto& history : histories_) {
    if (const auto t = history->LastTimeUs()) last = std::max(last.value_or(*t), *t);
  }
  return last;
}

std::vector<engine::FinishedMove> TrendData::TakeFinished() { return std::exchange(finished_, {}); }

}  // namespace trend
