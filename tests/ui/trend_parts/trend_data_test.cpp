// What the trend window keeps of the feed: the watched axis's histories, the
// finished moves, and the last five moves' traces from their own start.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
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

// The last point at or before t.
std::optional<double> ValueAt(const std::vector<engine::TrendPoint>& points, std::int64_t timeUs) {
  std::optional<double> value;
  for (const engine::TrendPoint& p : points) {
    if (p.timeUs <= timeUs) value = p.value;
  }
  return value;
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
    EXPECT_NEAR(ValueAt(trace.travel, 0).value_or(-1), 0, 1e-9);
    EXPECT_NEAR(ValueAt(trace.travel, 400'000).value_or(-1), 100, 1e-9);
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

// A command's answer times the move, so the overlay's zero is the answer;
// an answer for another axis is no sign of another axis being watched.
TEST(TrendData, TheCommandsAnswerIsTheOverlaysZeroAndNoAxisChange) {
  trend::TrendData data(0);
  std::vector<TrendSample> samples = Motion(1, 1'000'000, 0, 100);
  constexpr std::int64_t kAnswerUs = 985'000;  // between the last rest reading and the first busy one
  samples.insert(samples.begin() + 6, {kAnswerUs, 1, TrendChannel::kCommandConfirmed, 1});
  samples.insert(samples.begin() + 12, {kAnswerUs - 5'000, 1, TrendChannel::kCommandConfirmed, 4});
  EXPECT_TRUE(data.Add(samples, Limits()));
  EXPECT_FALSE(data.Add(Motion(1, 2'000'000, 100, 100), Limits()));
  EXPECT_EQ(data.axis(), 1);
  const auto finished = data.TakeFinished();
  ASSERT_GE(finished.size(), 1u);
  EXPECT_EQ(finished[0].figures.startUs, kAnswerUs);
  ASSERT_FALSE(data.Overlay().empty());
  EXPECT_EQ(data.Overlay().front().startUs, kAnswerUs);
  EXPECT_EQ(data.Overlay().front().travel.front().timeUs, 990'000 - kAnswerUs) << "set off from the last rest";
}

// A motion left open over a long silence: its overlay trace holds its
// samples, not room for every 100 ms of the hour it spans.
TEST(TrendData, AnOverlayTraceIsSizedByItsSamplesNotByItsSpan) {
  trend::TrendData data(0);
  constexpr std::int64_t kHourUs = 3'600'000'000;
  std::vector<TrendSample> samples;
  const auto cycle = [&samples](std::int64_t t, double position, bool busy) {
    samples.push_back({t, position, TrendChannel::kPosition, 1});
    samples.push_back({t + 1, busy ? 1.0 : 0.0, TrendChannel::kBusy, 1});
  };
  cycle(0, 0, false);
  for (int i = 0; i <= 6; ++i) cycle(10'000 + i * kHourUs / 6, 100.0 * i, i < 6);
  for (int i = 1; i <= 10; ++i) cycle(kHourUs + 10'000 + i * 10'000, 600, false);
  data.Add(samples, Limits());
  ASSERT_EQ(data.Overlay().size(), 1u);
  const auto& travel = data.Overlay().front().travel;
  EXPECT_LE(travel.size(), 20u);
  EXPECT_LE(travel.capacity(), 20u);
  EXPECT_NEAR(travel.back().value, 600, 1e-9);
  EXPECT_GE(travel.back().timeUs, kHourUs);
}

// Drawing a trace reduces it per pixel column: bounded, the extremes of each
// column kept, in time order, from the first point to the last.
TEST(TrendData, ReduceToColumnsKeepsEachColumnsExtremesWithinItsBound) {
  std::vector<engine::TrendPoint> points;
  for (int i = 0; i < 10'000; ++i) points.push_back({i * 1'000, i == 4'321 ? 1e6 : (i % 7) - (i == 8'765 ? 1e6 : 0)});
  constexpr int kColumns = 100;
  const auto reduced = trend::ReduceToColumns(points, kColumns);
  EXPECT_LE(reduced.size(), 2u * kColumns + 2);
  EXPECT_EQ(reduced.front().timeUs, points.front().timeUs);
  EXPECT_EQ(reduced.back().timeUs, points.back().timeUs);
  EXPECT_TRUE(std::is_sorted(reduced.begin(), reduced.end(),
                             [](const auto& a, const auto& b) { return a.timeUs < b.timeUs; }));
  const auto has = [&reduced](double value) {
    return std::any_of(reduced.begin(), reduced.end(), [value](const auto& p) { return p.value == value; });
  };
  EXPECT_TRUE(has(1e6));
  EXPECT_TRUE(has(8'765 % 7 - 1e6));
  // Few points are drawn as they are.
  const std::vector<engine::TrendPoint> few(points.begin(), points.begin() + 50);
  EXPECT_EQ(trend::ReduceToColumns(few, kColumns).size(), few.size());
}

// A value axis takes the range of what is visible on it, with a margin, and
// at least its minimum span: a steady value keeps off the frame.
TEST(TrendData, AValueAxisScalesToWhatIsVisible) {
  using Points = std::vector<engine::TrendPoint>;
  constexpr std::int64_t kFrom = 1'000'000;
  constexpr std::int64_t kTo = 2'000'000;
  struct Case {
    const char* what;
    std::vector<Points> reduced;
    double minSpan;
    double lower, upper;
  };
  const Case cases[] = {
      {"flat: the minimum span about it", {{{kFrom + 1, 300}, {kTo - 1, 300}}}, 10, 294, 306},
      {"a ramp to a steady speed: the steady part off the top", {{{kFrom, 0}, {kFrom + 500'000, 1000}, {kTo - 1, 1000}}},
       10, -100, 1100},
      {"the value the line enters with counts, the next after the view does not",
       {{{kFrom - 5'000, 40}, {kFrom + 10, 50}, {kTo, 9'999}}}, 1, 39, 51},
      {"every channel drawn on the axis", {{{kFrom, 0}}, {{kFrom, -200}, {kTo - 1, 0}}}, 10, -220, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto range = trend::VisibleRange(c.reduced, kFrom, kTo, c.minSpan);
    ASSERT_TRUE(range.has_value());
    EXPECT_NEAR(range->lower, c.lower, 1e-9);
    EXPECT_NEAR(range->upper, c.upper, 1e-9);
  }
  EXPECT_FALSE(trend::VisibleRange({{}, {{kTo, 5}}}, kFrom, kTo, 1).has_value()) << "nothing visible";
}

}  // namespace

namespace {

engine::HandshakeBoxes Current(double amps) {
  engine::HandshakeBoxes boxes;
  boxes[engine::ParameterId::kDriveCurrent] = engine::BoxFigure::Number(amps);
  return boxes;
}

// A save can come between a motion's start and the moment its figures are
// done (the polling stops for it and resumes after the read-back): the move
// keeps what the drive worked with as it began.
TEST(TrendData, AMoveKeepsTheParametersInEffectAsItBegan) {
  constexpr std::int16_t kAxis = 5;
  engine::ForgetParametersInEffect(kAxis);
  engine::RecordParametersInEffect(kAxis, Current(3.0));
  trend::TrendData data(0);
  const std::vector<TrendSample> motion = Motion(kAxis, 1'000'000, 0, 100);
  // Up to the middle of the motion, then a save stores 2.50 A.
  const auto middle = std::find_if(motion.begin(), motion.end(), [](const TrendSample& s) { return s.timeUs >= 1'200'000; });
  data.Add({motion.begin(), middle}, Limits());
  engine::RecordParametersInEffect(kAxis, Current(2.5));
  data.Add({middle, motion.end()}, Limits());
  data.Add(Motion(kAxis, 3'000'000, 100, 100), Limits());
  const std::vector<engine::FinishedMove> moves = data.TakeFinished();
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_EQ(moves[0].parameters[engine::ParameterId::kDriveCurrent], 3.0);
  EXPECT_EQ(moves[1].parameters[engine::ParameterId::kDriveCurrent], 2.5);
  engine::ForgetParametersInEffect(kAxis);
}

}  // namespace
