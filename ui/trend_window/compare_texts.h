#pragma once
// The texts of the comparison of moves: the figures' titles and values, a
// difference to the baseline, a series' summary. Qt-free, numbers through
// numeric/number_format.h.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/move_compare.h"
#include "engine/move_figures.h"
#include "engine/parameters_in_effect.h"

namespace trend {

// As the move table's header says it: "移动距离", "用时 (s)", ...
std::string FigureTitle(engine::MoveFigure figure);
// Pulses without decimals, seconds with three.
std::string FigureValueText(engine::MoveFigure figure, double value);
// A difference with its sign: "+0.012", "-15", "0".
std::string DeltaText(engine::MoveFigure figure, double delta);

// The rows of a series' summary, per figure: its mean, its spread, its
// difference to the baseline and the verdict ("" where there is none).
inline constexpr int kSeriesRows = 4;
std::string SeriesRowTitle(int row);  // "平均值", "极差", "与基准之差", "结论"
std::string SeriesCellText(int row, engine::MoveFigure figure, const engine::MoveSummary& series,
                           const engine::MoveSummary* baseline);

// One row of the exported move table.
struct ExportedMove {
  engine::MoveFigures figures;
  engine::ParameterSet parameters;
  bool baseline = false;  // the axis's baseline move (or a move of its baseline series)
  std::string changed;    // as the table's column "与基准不同的参数" shows it
};
// The move table as CSV: one header line, then one line per move, numbers
// with '.' and no group separators, times in seconds, empty where a figure
// is not known; every parameter that shapes motion in a column of its own.
std::string MovesCsv(const std::vector<ExportedMove>& moves, std::int64_t originUs);

}  // namespace trend
