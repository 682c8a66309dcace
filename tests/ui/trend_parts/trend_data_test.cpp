// What the trend window keeps of the feed: the watched axis's histories, the
// finished moves, and the last five moves' traces from their own start.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "ui/trend_window/trend_data.h"

namespace {

using engine::TrendChannel;
using engine::TrendSample;

constexpr std::int64_t kTickUs = 10'000;

engine::MoveLimits Limits() {
  engine::MoveLimits limits;
  limits.inPositionWindow = 2;
  limits.inPositionTimeUs = 50'000;
  return limits;
}

// A polling stream of one axis: a motion of `distance` from `from`, starting
// at startUs, running 400 ms, then standing for 400 ms; a sample of every
// channel each 10 ms.
std::vector<TrendSample> Motion(std::int16_t axis, std::int64_t startUs, double from, double distance) {
  std::vector<TrendSample> samples;
  for (std::int64_t t = startUs - 50'000; t < startUs + 800'000; t += kTickUs) {
    const double share = std::clamp(static_cast<double>(t - startUs) / 400'000.0, 0.0, 1.0);
    const double position = from + distance * share;
    const double target = t >= startUs ? from + distance : from;
    const bool busy = t >= startUs && t < startUs + 400'000;
    samples.push_back({t, position, TrendChannel::kPosition, axis});
    samples.push_back({t, target, TrendChannel::kTarget, axis});
    samples.push_back({t, target - position, TrendChannel::kDeviation, axis});
    samples.push_back({t, busy ? 60.0 : 0.0, TrendChannel::kSpeedRpm, axis});
    samples.push_back({t, busy ? 1.2 : 0.3, TrendChannel::kCurrentAmps, axis});
    samples.push_back({t, busy ? 1.0 : 0.0, TrendChannel::kBusy, axis});
  }
  return samples;
}

TEST(TrendData, MovesBecomeFiguresAndTheLastFiveTracesStartAtNothing) {
  trend::TrendData data(0);
  double at = 1000;
  for (int move = 0; move < 7; ++move) {
    const std::int64_t start = 1'000'000 + move * 1'000'000;
    EXPECT_EQ(data.Add(Motion(1, start, at, 100), Limits()), move == 0);
    at += 100;
  }
  // The last motion may still be within its in-position time; the six before
  // it are finished.
  const auto finished = data.TakeFinished();
  ASSERT_GE(finished.size(), 6u);
  EXPECT_NEAR(finished[0].figures.distance, 100, 1e-9);
  EXPECT_TRUE(finished[0].figures.settlingUs.has_value());
  EXPECT_TRUE(data.TakeFinished().empty());

  const auto& overlay = data.Overlay();
  ASSERT_EQ(overlay.size(), trend::TrendData::kOverlaidMoves);
  // The oldest kept is the one five before the newest finished.
  EXPECT_EQ(overlay.front().startUs, finished[finished.size() - 5].trace.startUs);
  for (const auto& trace : overlay) {
    // Aligned at the start: from the position at start, against the time since.
    EXPECT_NEAR(trace.travel->ValueAt(0).value_or(-1), 0, 1e-9);
    EXPECT_NEAR(trace.travel->ValueAt(400'000).value_or(-1), 100, 1e-9);
  }
  EXPECT_FALSE(data.History(0).empty());
  EXPECT_EQ(data.axis(), 1);
}

TEST(TrendData, AnotherAxisStartsAfresh) {
  trend::TrendData data(0);
  data.Add(Motion(1, 1'000'000, 0, 100), Limits());
  data.Add(Motion(1, 2'000'000, 100, 100), Limits());
  ASSERT_FALSE(data.Overlay().empty());

  const std::vector<TrendSample> other{{3'000'000, 55, TrendChannel::kPosition, 2}};
  EXPECT_TRUE(data.Add(other, Limits()));
  EXPECT_EQ(data.axis(), 2);
  EXPECT_TRUE(data.Overlay().empty());
  EXPECT_TRUE(data.TakeFinished().empty()) << "axis 1's moves are not shown for axis 2";
  // Only the new axis's sample is kept.
  EXPECT_EQ(data.History(0).FirstTimeUs(), 3'000'000);
  EXPECT_EQ(data.History(0).ValueAt(3'000'000), 55);
  EXPECT_TRUE(data.History(1).empty());
  EXPECT_EQ(data.LastTimeUs(), 3'000'000);
}

}  // namespace
