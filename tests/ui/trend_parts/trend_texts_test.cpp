// The trend window's numbers as text (the copied table, the cursor read-out,
// the move rows) and its redraw budget.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "ui/trend_window/redraw_budget.h"
#include "ui/trend_window/trend_texts.h"

namespace {

using engine::TrendPoint;
using trend::CopiedChannel;

constexpr std::int64_t kOrigin = 5'000'000;

TEST(TrendCopyText, RowsMergeTimesAndHoldEachChannelsLastValue) {
  // Position read at 0.1 s and 0.3 s; speed at 0.2 s and 0.3 s (the same
  // time as a position read: one row), and nothing of it before 0.2 s.
  const std::vector<CopiedChannel> channels{
      {"实时位置", {{kOrigin + 100'000, 10}, {kOrigin + 300'000, 30}}},
      {"实时速度 (rpm)", {{kOrigin + 200'000, 1.5}, {kOrigin + 300'000, -2.25}}},
  };
  EXPECT_EQ(trend::TabSeparated(channels, kOrigin),
            "时间 (s)\t实时位置\t实时速度 (rpm)\n"
            "0.100\t10\t\n"
            "0.200\t10\t1.5\n"
            "0.300\t30\t-2.25\n");
}

TEST(TrendCopyText, NoSamplesGiveTheHeaderOnly) {
  EXPECT_EQ(trend::TabSeparated({{"位置偏差", {}}}, kOrigin), "时间 (s)\t位置偏差\n");
  EXPECT_EQ(trend::TabSeparated({}, kOrigin), "时间 (s)\n");
}

TEST(TrendCursorText, ShowsBothTimesTheSpanAndEachValueWithItsChange) {
  const std::vector<trend::CursorValues> values{
      {"实时位置", 0, 100.0, 350.0},
      {"实时电流 (A)", 2, std::nullopt, 1.254},
  };
  EXPECT_EQ(trend::CursorReadout(kOrigin + 1'500'000, kOrigin + 2'250'000, kOrigin, values),
            "光标1：1.500 s，光标2：2.250 s，Δt：0.750 s\n"
            "实时位置：100 → 350 (Δ 250)\n"
            "实时电流 (A)：— → 1.25");
}

TEST(TrendMoveRow, FiguresWithTheirSamplingPercentagesAndSettling) {
  EXPECT_EQ(trend::MoveHeader(), (std::array<std::string, trend::kMoveColumns>{
                                     "开始 (s)", "移动距离", "用时 (s)", "最大位置偏差", "超调", "到位用时 (s)",
                                     "采样间隔 (ms)"}));
  struct Case {
    const char* what;
    engine::MoveFigures figures;
    std::array<std::string, trend::kMoveColumns> expected;
  };
  engine::MoveFigures settled;
  settled.startUs = kOrigin + 2'000'000;
  settled.distance = 250;
  settled.durationUs = 1'250'000;
  settled.peakDeviation = 12;
  settled.peakDeviationPercent = 2.4;
  settled.overshoot = 3;
  settled.overshootPercent = 1.2;
  settled.settlingUs = 1'400'000;
  settled.medianIntervalUs = 12'000;
  settled.worstIntervalUs = 36'000;  // three times the median: no gap yet
  engine::MoveFigures gap = settled;
  gap.worstIntervalUs = 36'001;
  engine::MoveFigures fast = settled;
  fast.medianIntervalUs = 4'600;
  fast.worstIntervalUs = 9'000;
  engine::MoveFigures unsettled;
  unsettled.startUs = kOrigin;
  unsettled.distance = -40;
  unsettled.durationUs = 500'000;
  unsettled.peakDeviation = 7;
  const Case cases[] = {
      {"settled", settled, {"2.000", "250", "1.250 ± 0.012", "12 (2.4%)", "3 (1.2%)", "1.400 ± 0.012", "12"}},
      {"a gap in the sampling", gap,
       {"2.000", "250", "1.250 ± 0.012", "12 (2.4%)", "3 (1.2%)", "1.400 ± 0.012", "⚠ 12"}},
      {"fast polling: tenths of a millisecond", fast,
       {"2.000", "250", "1.250 ± 0.005", "12 (2.4%)", "3 (1.2%)", "1.400 ± 0.005", "4.6"}},
      {"no alarm, no settling, no interval", unsettled, {"0.000", "-40", "0.500", "7", "0", "未到位", "—"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(trend::MoveRow(c.figures, kOrigin), c.expected);
  }
}

TEST(TrendMoveRow, ToolTipTellsTheSamplingTheGapAndWhereTheTimeStarts) {
  engine::MoveFigures figures;
  figures.medianIntervalUs = 12'000;
  figures.worstIntervalUs = 40'000;
  figures.missedPolls = 2;
  figures.fromCommand = true;
  EXPECT_EQ(trend::MoveToolTip(figures),
            "采样间隔 中位数 12 ms，最长 40 ms，漏采 2\n"
            "⚠ 间断：最长 40 ms 没有位置采样，超过中位数的 3 倍；这段时间里的偏差和超调可能没有读到\n"
            "计时起点：驱动器应答运动指令");
  figures.worstIntervalUs = 20'000;
  figures.missedPolls = 0;
  figures.fromCommand = false;
  EXPECT_EQ(trend::MoveToolTip(figures),
            "采样间隔 中位数 12 ms，最长 20 ms，漏采 0\n"
            "计时起点：首次读到电机转动（没有指令应答）");
}

TEST(TrendRedrawBudget, AtMostThirtyASecondNoFasterThanAColumnScrollsAndWithinTheThreadsShare) {
  struct Case {
    std::int64_t spanUs;
    int columns;
    std::int64_t costUs;
    std::int64_t intervalUs;
  };
  const Case cases[] = {
      {10'000'000, 800, 0, trend::kFastestRedrawUs},  // 12.5 ms a column: the 30 a second cap
      {30'000'000, 800, 0, 37'500},
      {120'000'000, 800, 0, 150'000},
      {600'000'000, 800, 0, 750'000},
      {600'000'000, 0, 0, 600'000'000},  // a plot not laid out yet counts one column
      // A redraw of 1.5 ms may come every 100 ms (1.5 % of the thread)...
      {10'000'000, 800, 1'500, 100'000},
      // ...which a slow scroll makes rarer still.
      {600'000'000, 800, 1'500, 750'000},
      // One slow redraw holds the next off for a second at the most.
      {10'000'000, 800, 150'000, trend::kLongestShareWaitUs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.spanUs << " us, cost " << c.costUs);
    EXPECT_EQ(trend::RedrawIntervalUs(c.spanUs, c.columns, c.costUs), c.intervalUs);
  }
  EXPECT_GE(trend::kFastestRedrawUs * 30, 1'000'000);
}

TEST(TrendRedrawBudget, TicksFollowTheIntervalButDrainTheFeedAtLeastFourTimesASecond) {
  using std::chrono::milliseconds;
  EXPECT_EQ(trend::TickInterval(trend::kFastestRedrawUs, true), milliseconds(34));
  EXPECT_EQ(trend::TickInterval(750'000, true), milliseconds(250));
  EXPECT_EQ(trend::TickInterval(trend::kFastestRedrawUs, false), milliseconds(250));
  // A 34 ms tick draws on every tick, even one that comes a little early...
  EXPECT_TRUE(trend::RedrawDue(32'500, trend::kFastestRedrawUs, 34'000));
  // ...but not one that follows an operator's redraw closely.
  EXPECT_FALSE(trend::RedrawDue(17'000, trend::kFastestRedrawUs, 34'000));
  // A 250 ms tick against 750 ms draws on every third, early or not.
  EXPECT_FALSE(trend::RedrawDue(500'000, 750'000, 250'000));
  EXPECT_TRUE(trend::RedrawDue(740'000, 750'000, 250'000));
}

}  // namespace
