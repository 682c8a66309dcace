#include "ui/trend_window/compare_texts.h"

#include "numeric/number_format.h"

namespace trend {

namespace {

int Decimals(engine::MoveFigure figure) {
  return figure == engine::MoveFigure::kDuration || figure == engine::MoveFigure::kSettling ? 3 : 0;
}

}  // namespace

std::string FigureTitle(engine::MoveFigure figure) {
  switch (figure) {
    case engine::MoveFigure::kDistance:
      return "移动距离";
    case engine::MoveFigure::kDuration:
      return "用时 (s)";
    case engine::MoveFigure::kPeakDeviation:
      return "最大位置偏差";
    case engine::MoveFigure::kOvershoot:
      return "超调";
    case engine::MoveFigure::kSettling:
      return "到位用时 (s)";
  }
  return "";
}

std::string FigureValueText(engine::MoveFigure figure, double value) {
  return numeric::FormatFixed(value, Decimals(figure));
}

std::string DeltaText(engine::MoveFigure figure, double delta) {
  const std::string text = FigureValueText(figure, delta);
  // What rounds to nothing carries no sign, nor does a loss.
  if (delta <= 0 || text.find_first_not_of("0.") == std::string::npos) return text;
  return "+" + text;
}

std::string SeriesRowTitle(int row) {
  switch (row) {
    case 0:
      return "平均值";
    case 1:
      return "极差";
    case 2:
      return "与基准之差";
    default:
      return "结论";
  }
}

std::string SeriesCellText(int row, engine::MoveFigure figure, const engine::MoveSummary& series,
                           const engine::MoveSummary* baseline) {
  const engine::FigureStats& stats = series[figure];
  switch (row) {
    case 0:
      return stats.mean ? FigureValueText(figure, *stats.mean) : std::string("—");
    case 1:
      return stats.count > 0 ? FigureValueText(figure, stats.spread) : std::string("—");
    default:
      break;
  }
  if (baseline == nullptr) return "";
  const engine::FigureDifference difference = engine::Compare(*baseline, series, figure);
  if (row == 2) return difference.delta ? DeltaText(figure, *difference.delta) : std::string("—");
  return engine::VerdictText(difference.verdict);
}

}  // namespace trend
