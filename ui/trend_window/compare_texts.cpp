/*
 * Turns the figures of moves and series into display texts, and a list of moves into CSV text.
 * FigureValueText sets the decimals, DeltaText puts the sign on its result, and SeriesCellText
 * draws on both for one cell of a series' summary. MovesCsv takes a separate path through its own
 * helpers, so the decimals on screen don't affect the export. No state is kept between calls.
 */
#include "ui/trend_window/compare_texts.h"

#include "numeric/number_format.h"
#include "ui/trend_window/trend_texts.h"

namespace trend {

namespace {

int Decimals(engine::MoveFigure figure) {
  return figure == engine::MoveFigure::kDuration || figure == engine::MoveFigure::kSettling ? 3 : 0;
}

}  // namespace

// MoveTable::ColumnOf finds a figure's column by comparing this title with the table header's, so
// a wording changed on one side only makes it return -1.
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
  // The plus depends on the rounded text, not on delta alone: 0.0004 s becomes "0.000", nothing
  // but zeros and the point, and stays bare, while 0.0123 s becomes "+0.012".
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
      // spread is not optional like mean, so count tells whether there is anything to show.
      return stats.count > 0 ? FigureValueText(figure, stats.spread) : std::string("—");
    default:
      break;
  }
  // Only the rows that need a baseline get here: without one the cell is empty, whereas a dash in
  // row 2 means that the difference is not known.
  if (baseline == nullptr) return "";
  const engine::FigureDifference difference = engine::Compare(*baseline, series, figure);
  if (row == 2) return difference.delta ? DeltaText(figure, *difference.delta) : std::string("—");
  return engine::VerdictText(difference.verdict);
}

namespace {

// Six decimals keep every microsecond: 1234567 becomes "1.234567".
std::string Seconds(std::int64_t us) { return numeric::FormatFixed(static_cast<double>(us) / 1e6, 6); }
// Empty while too few reads gave no interval.
std::string Milliseconds(std::int64_t us) { return us > 0 ? numeric::FormatPlain(static_cast<double>(us) / 1e3) : ""; }
std::string Plain(const std::optional<double>& value) {
  return value ? numeric::FormatPlain(*value) : std::string();
}

}  // namespace

// Header and rows are filled apart from each other and matched by position alone, so a column
// added, dropped or moved in one list needs the same change in the other.
std::string MovesCsv(const std::vector<ExportedMove>& moves, std::int64_t originUs) {
  std::vector<std::string> header{"开始 (s)",
                                  "计时起点",
                                  "移动距离",
                                  "用时 (s)",
                                  "最大位置偏差",
                                  "最大位置偏差 (%)",
                                  "超调",
                                  "超调 (%)",
                                  "到位用时 (s)",
                                  "采样间隔中位数 (ms)",
                                  "最长采样间隔 (ms)",
                                  "漏采",
                                  "间断",
                                  "基准",
                                  "与基准不同的参数"};
  for (const engine::Parameter& parameter : engine::Parameters()) {
    if (!engine::ShapesMotion(parameter.id)) continue;
    std::string title = parameter.name;
    if (*parameter.unit != '\0') title += std::string(" (") + parameter.unit + ")";
    header.push_back(title);
  }
  std::string text;
  const auto line = [&text](const std::vector<std::string>& fields) {
    for (std::size_t i = 0; i < fields.size(); ++i) text += (i == 0 ? "" : ",") + CsvField(fields[i]);
    text += "\n";
  };
  line(header);
  for (const ExportedMove& move : moves) {
    const engine::MoveFigures& f = move.figures;
    std::vector<std::string> fields{Seconds(f.startUs - originUs),
                                    f.fromCommand ? "指令应答" : "首次读到转动",
                                    Plain(f.distance),
                                    Seconds(f.durationUs),
                                    Plain(f.peakDeviation),
                                    Plain(f.peakDeviationPercent),
                                    Plain(f.overshoot),
                                    Plain(f.overshootPercent),
                                    f.settlingUs ? Seconds(*f.settlingUs) : std::string(),
                                    Milliseconds(f.medianIntervalUs),
                                    Milliseconds(f.worstIntervalUs),
                                    numeric::FormatPlain(f.missedPolls),
                                    engine::HasSampleGap(f) ? "是" : "",
                                    move.baseline ? "是" : "",
                                    move.changed};
    for (const engine::Parameter& parameter : engine::Parameters()) {
      // Same filter and order as in the header loop; an unknown value still adds an empty field,
      // or the later ones would slide under the wrong titles.
      if (engine::ShapesMotion(parameter.id)) fields.push_back(Plain(move.parameters[parameter.id]));
    }
    line(fields);
  }
  return text;
}

}  // namespace trend
