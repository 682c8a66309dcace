#pragma once
// The trend window's texts that carry numbers: the copied table, the cursor
// read-out and the rows of the move table. Qt-free, numbers through
// numeric/number_format.h; times are seconds from the trend's origin.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/move_figures.h"
#include "engine/trend_history.h"

namespace trend {

// Seconds from originUs, with three decimals ("12.345").
std::string SecondsText(std::int64_t timeUs, std::int64_t originUs);
std::string DurationText(std::int64_t durationUs);

struct CopiedChannel {
  std::string name;
  std::vector<engine::TrendPoint> samples;  // oldest first (TrendHistory::Samples)
};

// Tab-separated: a header line ("时间 (s)" and each channel's name), then one
// row per distinct sample time, oldest first: the time and, per channel, its
// last value at or before that time (empty before its first). Lines end in LF.
std::string TabSeparated(const std::vector<CopiedChannel>& channels, std::int64_t originUs);
// The same table with another separator; with ',' it is CSV (fields quoted
// where they need it). Numbers never carry group separators.
std::string SamplesTable(const std::vector<CopiedChannel>& channels, std::int64_t originUs, char separator);
// A CSV field: quoted when it holds a comma, a quote or a line break.
std::string CsvField(const std::string& text);

// A channel's values at the two cursors, as ValueAt gives them.
struct CursorValues {
  std::string name;
  int decimals = 0;
  std::optional<double> atA, atB;
};

// "光标1：12.345 s，光标2：13.000 s，Δt：0.655 s" then one line per channel:
// "实时位置：100 → 350 (Δ 250)"; "—" where a cursor has no value yet.
std::string CursorReadout(std::int64_t aUs, std::int64_t bUs, std::int64_t originUs,
                          const std::vector<CursorValues>& channels);

// The move table's columns, in the order of its header and its rows.
enum class MoveColumn : int {
  kStart,          // 开始 (s): from the trend's origin
  kDistance,       // 移动距离
  kDuration,       // 用时 (s), ± the median sampling interval
  kPeakDeviation,  // 最大位置偏差 (and its share of the deviation alarm)
  kOvershoot,      // 超调 (and its share of the distance)
  kSettling,       // 到位用时 (s), ± the median sampling interval, or 未到位
  kSampling,       // 采样间隔 (ms): the median, marked when the sampling had a gap
};
inline constexpr int kMoveColumns = 7;
inline constexpr int Column(MoveColumn column) { return static_cast<int>(column); }

// The mark of a move whose sampling had a gap (an interval over
// engine::kSampleGapFactor times the median): its figures may have missed
// what happened in the gap.
inline constexpr const char* kGapMark = "⚠";

std::array<std::string, kMoveColumns> MoveHeader();
std::array<std::string, kMoveColumns> MoveRow(const engine::MoveFigures& figures, std::int64_t originUs);
// The row's tool tip: how the move was sampled, e.g.
// "采样间隔 中位数 12 ms，最长 40 ms，漏采 0\n计时起点：指令应答", with a line
// about the gap when there was one.
std::string MoveToolTip(const engine::MoveFigures& figures);
// The header's tool tips, "" where a title says enough.
std::array<std::string, kMoveColumns> MoveHeaderToolTips();

}  // namespace trend
