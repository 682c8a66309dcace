// Comparing moves: what counts as better, and when a series' difference is
// too small against its own scatter to be called anything.

#include <gtest/gtest.h>

#include <vector>

#include "engine/move_compare.h"

namespace {

using engine::MoveFigure;
using engine::Sense;
using engine::Verdict;

engine::MoveFigures Move(double distance, double seconds, double deviation, double overshoot,
                         std::optional<double> settlingS) {
  engine::MoveFigures figures;
  figures.distance = distance;
  figures.durationUs = static_cast<std::int64_t>(seconds * 1e6);
  figures.peakDeviation = deviation;
  figures.overshoot = overshoot;
  if (settlingS) figures.settlingUs = static_cast<std::int64_t>(*settlingS * 1e6);
  return figures;
}

TEST(MoveStats, MeanAndSpreadOverTheMovesThatHaveTheFigure) {
  const std::vector<engine::MoveFigures> moves{Move(1000, 0.5, 40, 2, 0.6), Move(1000, 0.7, 60, 6, std::nullopt),
                                               Move(1000, 0.6, 50, 4, 0.8)};
  const engine::FigureStats duration = engine::StatsOf(moves, MoveFigure::kDuration);
  EXPECT_EQ(duration.count, 3);
  EXPECT_NEAR(*duration.mean, 0.6, 1e-9);
  EXPECT_NEAR(duration.spread, 0.2, 1e-9);
  // A move that never came into position has no settling time: left out, not taken as 0.
  const engine::FigureStats settling = engine::StatsOf(moves, MoveFigure::kSettling);
  EXPECT_EQ(settling.count, 2);
  EXPECT_NEAR(*settling.mean, 0.7, 1e-9);
  EXPECT_NEAR(settling.spread, 0.2, 1e-9);
  EXPECT_FALSE(engine::StatsOf({}, MoveFigure::kOvershoot).mean);
}

TEST(MoveCompare, SingleMovesShowTheDeltaAndItsSenseWithoutAVerdict) {
  const engine::MoveSummary base = engine::SummaryOfMove(Move(1000, 0.5, 40, 2, 0.6), {});
  const engine::MoveSummary now = engine::SummaryOfMove(Move(-1200, 0.4, 55, 2, std::nullopt), {});
  struct Case {
    MoveFigure figure;
    std::optional<double> delta;
    Sense sense;
  };
  const Case cases[] = {
      {MoveFigure::kDistance, 200, Sense::kNone},     // as a length, whichever way; never judged
      {MoveFigure::kDuration, -0.1, Sense::kBetter},  // shorter is better
      {MoveFigure::kPeakDeviation, 15, Sense::kWorse},
      {MoveFigure::kOvershoot, 0, Sense::kNone},      // no change, no colour
      {MoveFigure::kSettling, std::nullopt, Sense::kNone},  // the candidate never came into position
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "figure " << static_cast<int>(c.figure));
    const engine::FigureDifference d = engine::Compare(base, now, c.figure);
    ASSERT_EQ(d.delta.has_value(), c.delta.has_value());
    if (c.delta) {
      EXPECT_NEAR(*d.delta, *c.delta, 1e-9);
    }
    EXPECT_EQ(d.sense, c.sense);
    EXPECT_EQ(d.verdict, Verdict::kNone);
  }
  // A single-move baseline gives a series no verdict either.
  const engine::MoveSummary series =
      engine::SummaryOfSeries({Move(1000, 0.3, 40, 2, 0.6), Move(1000, 0.31, 40, 2, 0.6)}, {});
  EXPECT_EQ(engine::Compare(base, series, MoveFigure::kDuration).verdict, Verdict::kNone);
}

TEST(MoveCompare, ASeriesDifferenceCountsOnlyBeyondBothSpreads) {
  // Baseline: durations 0.50 .. 0.54 (spread 0.04).
  const engine::MoveSummary base = engine::SummaryOfSeries(
      {Move(1000, 0.50, 40, 2, 0.6), Move(1000, 0.52, 40, 2, 0.6), Move(1000, 0.54, 40, 2, 0.6)}, {});
  struct Case {
    const char* what;
    std::vector<double> durations;
    Verdict verdict;
  };
  const Case cases[] = {
      {"clearly faster, tight", {0.40, 0.41, 0.42}, Verdict::kBetter},
      {"clearly slower, tight", {0.60, 0.61, 0.62}, Verdict::kWorse},
      {"within the baseline's spread", {0.49, 0.50, 0.51}, Verdict::kNoDifference},
      // Beyond the baseline's spread, but not beyond its own scatter.
      {"faster on average, scattered", {0.30, 0.46, 0.50}, Verdict::kNoDifference},
      {"the same", {0.50, 0.52, 0.54}, Verdict::kNoDifference},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<engine::MoveFigures> moves;
    for (const double s : c.durations) moves.push_back(Move(1000, s, 40, 2, 0.6));
    const engine::FigureDifference d = engine::Compare(base, engine::SummaryOfSeries(moves, {}), MoveFigure::kDuration);
    EXPECT_EQ(d.verdict, c.verdict);
  }
  // The distance is never judged, however far apart.
  const engine::MoveSummary far = engine::SummaryOfSeries({Move(5000, 0.5, 40, 2, 0.6)}, {});
  EXPECT_EQ(engine::Compare(base, far, MoveFigure::kDistance).verdict, Verdict::kNone);
}

TEST(MoveCompare, NoTimeDifferenceCountsThatIsFinerThanTheSampleInterval) {
  // Two tight series 5 ms apart, each move sampled every 12 ms: the polling
  // cannot tell them apart, however small their spreads.
  const auto series = [](double seconds, std::int64_t intervalUs) {
    std::vector<engine::MoveFigures> moves;
    for (int i = 0; i < 3; ++i) {
      engine::MoveFigures m = Move(1000, seconds, 40, 2, seconds);
      m.medianIntervalUs = intervalUs;
      moves.push_back(m);
    }
    return engine::SummaryOfSeries(moves, {});
  };
  for (const MoveFigure figure : {MoveFigure::kDuration, MoveFigure::kSettling}) {
    const engine::FigureDifference coarse = engine::Compare(series(0.500, 12'000), series(0.495, 12'000), figure);
    EXPECT_EQ(coarse.verdict, Verdict::kNoDifference);
    EXPECT_EQ(coarse.sense, Sense::kNone);
    // Sampled every 2 ms, the same 5 ms are a real improvement.
    const engine::FigureDifference fine = engine::Compare(series(0.500, 2'000), series(0.495, 2'000), figure);
    EXPECT_EQ(fine.verdict, Verdict::kBetter);
    EXPECT_EQ(fine.sense, Sense::kBetter);
  }
}

TEST(MoveCompare, VerdictWords) {
  EXPECT_EQ(engine::VerdictText(Verdict::kBetter), "更好");
  EXPECT_EQ(engine::VerdictText(Verdict::kWorse), "更差");
  EXPECT_EQ(engine::VerdictText(Verdict::kNoDifference), "无显著差别");
  EXPECT_EQ(engine::VerdictText(Verdict::kNone), "");
}

}  // namespace
