/*
 * Reduces moves to statistics per figure and compares two such summaries. FigureOf takes one value
 * from a move, StatsOf gathers it over several, and Compare sets the baseline's result against the
 * candidate's. A single move is summarised as a series of one with the series flag cleared, so it
 * can get a sense but no verdict. Nothing is kept between calls.
 */
#include "engine/move_compare.h"

#include <algorithm>
#include <cmath>

namespace engine {

bool Judged(MoveFigure figure) { return figure != MoveFigure::kDistance; }

std::optional<double> FigureOf(const MoveFigures& figures, MoveFigure figure) {
  switch (figure) {
    case MoveFigure::kDistance:
      // How far, whichever way: the "-" half of a pair goes as far as its "+".
      return std::fabs(figures.distance);
    case MoveFigure::kDuration:
      return static_cast<double>(figures.durationUs) / 1e6;
    case MoveFigure::kPeakDeviation:
      return figures.peakDeviation;
    case MoveFigure::kOvershoot:
      return figures.overshoot;
    case MoveFigure::kSettling:
      if (!figures.settlingUs) return std::nullopt;
      return static_cast<double>(*figures.settlingUs) / 1e6;
  }
  return std::nullopt;
}

FigureStats StatsOf(const std::vector<MoveFigures>& moves, MoveFigure figure) {
  FigureStats stats;
  double sum = 0;
  double low = 0;
  double high = 0;
  for (const MoveFigures& move : moves) {
    const std::optional<double> value = FigureOf(move, figure);
    // A move without the figure is left out of the count as well: settling times of 0.2 s and 0.4
    // s beside a move that never settled average 0.3 s over 2 moves.
    if (!value) continue;
    // The first value replaces the initial 0, which would otherwise stretch the spread down to
    // zero.
    low = stats.count == 0 ? *value : std::min(low, *value);
    high = stats.count == 0 ? *value : std::max(high, *value);
    sum += *value;
    ++stats.count;
    if (figure == MoveFigure::kDuration || figure == MoveFigure::kSettling) {
      stats.resolution = std::max(stats.resolution, static_cast<double>(move.medianIntervalUs) / 1e6);
    }
  }
  if (stats.count > 0) {
    stats.mean = sum / stats.count;
    stats.spread = high - low;
  }
  return stats;
}

MoveSummary SummaryOfSeries(const std::vector<MoveFigures>& moves, const ParameterSet& parameters) {
  MoveSummary summary;
  summary.series = true;
  summary.moves = static_cast<int>(moves.size());
  for (const MoveFigure figure : kMoveFigures) {
    summary.figures[static_cast<std::size_t>(figure)] = StatsOf(moves, figure);
  }
  summary.parameters = parameters;
  return summary;
}

MoveSummary SummaryOfMove(const MoveFigures& figures, const ParameterSet& parameters) {
  MoveSummary summary = SummaryOfSeries({figures}, parameters);
  summary.series = false;
  return summary;
}

FigureDifference Compare(const MoveSummary& baseline, const MoveSummary& candidate, MoveFigure figure) {
  FigureDifference difference;
  const FigureStats& base = baseline[figure];
  const FigureStats& now = candidate[figure];
  if (!base.mean || !now.mean) return difference;
  const double delta = *now.mean - *base.mean;
  difference.delta = delta;
  if (!Judged(figure)) return difference;
  const double resolution = std::max(base.resolution, now.resolution);
  // A delta equal to the resolution still counts as none.
  if (std::fabs(delta) > resolution) difference.sense = delta < 0 ? Sense::kBetter : Sense::kWorse;
  if (baseline.series && candidate.series) {
    // Means of 1.20 s and 1.10 s give a delta of -0.10. With spreads of 0.04 and 0.06 and a
    // resolution of 0.02 that is kBetter; with one spread at 0.12 the verdict is kNoDifference,
    // while sense stays kBetter.
    const bool significant = difference.sense != Sense::kNone && std::fabs(delta) > base.spread &&
                             std::fabs(delta) > now.spread;
    difference.verdict = !significant ? Verdict::kNoDifference
                         : delta < 0  ? Verdict::kBetter
                                      : Verdict::kWorse;
  }
  return difference;
}

std::string VerdictText(Verdict verdict) {
  switch (verdict) {
    case Verdict::kBetter:
      return "更好";
    case Verdict::kWorse:
      return "更差";
    case Verdict::kNoDifference:
      return "无显著差别";
    case Verdict::kNone:
      break;
  }
  return "";
}

}  // namespace engine
