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

// "光标1 12.345 s，光标2 13.000 s，Δt 0.655 s" then one line per channel:
// "实时位置: 100 → 350 (Δ 250)"; "—" where a cursor has no value yet.
std::string CursorReadout(std::int64_t aUs, std::int64_t bUs, std::int64_t originUs,
                          const std::vector<CursorValues>& channels);

// The move table's columns, as its header and its rows show them.
inline constexpr int kMoveColumns = 6;
std::array<std::string, kMoveColumns> MoveHeader();
std::array<std::string, kMoveColumns> MoveRow(const engine::MoveFigures& figures, std::int64_t originUs);

}  // namespace trend
