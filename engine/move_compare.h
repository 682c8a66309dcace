#pragma once
// Comparing moves for tuning: a baseline (one move, or the + moves of a
// repeat series) against later moves or a later series. Smaller is better
// for the time a move takes, its peak deviation, its overshoot and the time
// to come into position; the distance is shown, never judged. A series'
// difference counts only when it exceeds the spread of both series, so that
// the scatter of a line's timing is not taken for an improvement; and no
// time difference counts that is finer than the sample interval it was
// measured with.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "engine/move_figures.h"
#include "engine/parameters_in_effect.h"

namespace engine {

enum class MoveFigure { kDistance, kDuration, kPeakDeviation, kOvershoot, kSettling };
inline constexpr std::size_t kMoveFigureCount = 5;
inline constexpr std::array<MoveFigure, kMoveFigureCount> kMoveFigures{
    MoveFigure::kDistance, MoveFigure::kDuration, MoveFigure::kPeakDeviation, MoveFigure::kOvershoot,
    MoveFigure::kSettling};

// Whether the figure is judged (smaller is better) at all.
bool Judged(MoveFigure figure);
// The figure of one move: pulses (the distance as a length, whichever way),
// or seconds for the times; none for a move that never came into position.
std::optional<double> FigureOf(const MoveFigures& figures, MoveFigure figure);

// One figure over several moves: the mean and the spread (max - min) of the
// moves that have it.
struct FigureStats {
  std::optional<double> mean;
  double spread = 0;
  int count = 0;
  // The finest difference the samples can show: for the times, the longest
  // median sample interval of the moves (a time is only known to within it);
  // 0 for the pulse figures.
  double resolution = 0;
};
FigureStats StatsOf(const std::vector<MoveFigures>& moves, MoveFigure figure);

// A move or a series as the comparisons take it.
struct MoveSummary {
  bool series = false;  // a repeat series: differences get a verdict
  int moves = 0;
  std::array<FigureStats, kMoveFigureCount> figures{};
  ParameterSet parameters;

  const FigureStats& operator[](MoveFigure f) const { return figures[static_cast<std::size_t>(f)]; }
};
MoveSummary SummaryOfMove(const MoveFigures& figures, const ParameterSet& parameters);
MoveSummary SummaryOfSeries(const std::vector<MoveFigures>& moves, const ParameterSet& parameters);

enum class Sense { kNone, kBetter, kWorse };
enum class Verdict { kNone, kBetter, kWorse, kNoDifference };

struct FigureDifference {
  std::optional<double> delta;  // candidate - baseline (means)
  // For colour: which way the delta goes, for judged figures whose delta
  // exceeds what the sampling can resolve.
  Sense sense = Sense::kNone;
  // Only when both are series: better or worse when the delta exceeds both
  // spreads and the resolution, else no significant difference.
  Verdict verdict = Verdict::kNone;
};
FigureDifference Compare(const MoveSummary& baseline, const MoveSummary& candidate, MoveFigure figure);

// "更好", "更差", "无显著差别"; "" for kNone.
std::string VerdictText(Verdict verdict);

}  // namespace engine
