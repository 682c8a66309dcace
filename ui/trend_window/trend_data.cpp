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
  started_parameters_.clear();
}

void TrendData::Track(const engine::TrendSample& sample, const engine::MoveLimits& limits) {
  const std::uint64_t before = tracker_.motionsStarted();
  tracker_.Add(sample, limits);
  // What the drive works with as a motion begins, not when its figures are
  // done: a save may come between (it waits for the rest, and the trend
  // finishes the motion only once the polling resumes after its read-back).
  for (std::uint64_t i = before; i < tracker_.motionsStarted(); ++i) {
    started_parameters_.push_back(engine::ParametersInEffect(sample.axis));
  }
}

bool TrendData::Add(const std::vector<engine::TrendSample>& samples, const engine::MoveLimits& limits) {
  bool changed = false;
  for (const engine::TrendSample& sample : samples) {
    if (sample.channel == engine::TrendChannel::kCommandConfirmed) {
      // A worker's answer, not a reading of the axis watched: the tracker
      // keeps it for the motion it starts, whatever axis it was for.
      Track(sample, limits);
      continue;
    }
    if (axis_ != sample.axis) {
      // The tracker finishes the old axis's motion itself; what it finished
      // belongs to the axis no longer shown.
      Track(sample, limits);
      tracker_.TakeFinished();
      Restart(sample.axis);
      changed = true;
    } else {
      Track(sample, limits);
    }
    if (const auto shown = ShownIndex(sample.channel)) histories_[*shown]->Add(sample.timeUs, sample.value);
  }
  Collect();
  return changed;
}

void TrendData::Collect() {
  for (engine::FinishedMove& move : tracker_.TakeFinished()) {
    if (!started_parameters_.empty()) {
      move.parameters = std::move(started_parameters_.front());
      started_parameters_.pop_front();
    } else {
      move.parameters = engine::ParametersInEffect(move.trace.axis);
    }
    if (!move.trace.position.empty()) {
      overlay_.push_back({move.trace.startUs, TravelOf(move.trace)});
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

std::vector<engine::TrendPoint> TravelOf(const engine::MoveTrace& trace) {
  std::vector<engine::TrendPoint> travel;
  if (trace.position.empty()) return travel;
  // Exactly the samples: a motion left open over a long silence holds what it
  // read, not room for every moment it spanned.
  travel.reserve(trace.position.size());
  const double from = trace.position.front().value;
  for (const engine::TrendPoint& point : trace.position) {
    travel.push_back({point.timeUs - trace.startUs, point.value - from});
  }
  return travel;
}

std::vector<engine::TrendPoint> ReduceToColumns(const std::vector<engine::TrendPoint>& points, int columns) {
  columns = std::max(columns, 1);
  if (points.size() <= 2 * static_cast<std::size_t>(columns) + 2) return points;
  const std::int64_t from = points.front().timeUs;
  const std::int64_t span = std::max<std::int64_t>(points.back().timeUs - from, 1);
  std::vector<engine::TrendPoint> out;
  out.reserve(2 * static_cast<std::size_t>(columns) + 2);
  out.push_back(points.front());
  // Columns of the span between the first and the last point.
  std::size_t i = 1;
  const std::size_t last = points.size() - 1;
  while (i < last) {
    const auto column = static_cast<std::int64_t>((points[i].timeUs - from) * columns / span);
    const engine::TrendPoint* low = &points[i];
    const engine::TrendPoint* high = &points[i];
    std::size_t j = i + 1;
    for (; j < last && (points[j].timeUs - from) * columns / span == column; ++j) {
      if (points[j].value < low->value) low = &points[j];
      if (points[j].value > high->value) high = &points[j];
    }
    if (low->timeUs <= high->timeUs) {
      out.push_back(*low);
      if (high != low) out.push_back(*high);
    } else {
      out.push_back(*high);
      out.push_back(*low);
    }
    i = j;
  }
  out.push_back(points.back());
  return out;
}

std::optional<ValueRange> VisibleRange(const std::vector<std::vector<engine::TrendPoint>>& reduced,
                                       std::int64_t fromUs, std::int64_t toUs, double minSpan) {
  std::optional<ValueRange> range;
  const auto include = [&range](double value) {
    if (!range) range = ValueRange{value, value};
    range->lower = std::min(range->lower, value);
    range->upper = std::max(range->upper, value);
  };
  for (const auto& points : reduced) {
    const engine::TrendPoint* entering = nullptr;
    for (const engine::TrendPoint& p : points) {
      if (p.timeUs < fromUs) {
        entering = &p;
      } else if (p.timeUs < toUs) {
        include(p.value);
      }
    }
    if (entering != nullptr) include(entering->value);
  }
  if (!range) return std::nullopt;
  const double spread = range->upper - range->lower;
  if (spread < minSpan) {
    const double middle = (range->upper + range->lower) / 2;
    range->lower = middle - minSpan / 2;
    range->upper = middle + minSpan / 2;
  }
  const double margin = std::max(spread, minSpan) * kRangeMargin;
  range->lower -= margin;
  range->upper += margin;
  return range;
}

double MinimumSpan(ValueAxis axis) {
  switch (axis) {
    case ValueAxis::kPosition: return 20;   // pulses
    case ValueAxis::kDeviation: return 10;  // pulses
    case ValueAxis::kSpeed: return 10;      // rpm
    case ValueAxis::kCurrent: return 0.2;   // A
  }
  return 1;
}

}  // namespace trend
