/*
 * Turns microsecond times, readings and move figures into finished strings; nothing is kept
 * between calls. The tab-separated copy and the CSV come out of one merge loop in SamplesTable,
 * where the separator alone decides whether fields are quoted. MoveHeader, MoveRow and
 * MoveHeaderToolTips each return one string per MoveColumn, so a new column has to be added to all
 * three at the same position. A missing value is a dash in the cursor read-out but an empty field
 * in the sample table.
 */
#include "ui/trend_window/trend_texts.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "numeric/number_format.h"
#include "ui/trend_window/compare_texts.h"

namespace trend {

namespace {

std::string ValueText(const std::optional<double>& value, int decimals) {
  return value ? numeric::FormatFixed(*value, decimals) : std::string("—");
}

// "N" or "N (P%)" when the percentage is known.
std::string WithPercent(double value, const std::optional<double>& percent) {
  std::string text = numeric::FormatFixed(value, 0);
  if (percent) text += " (" + numeric::FormatFixed(*percent, 1) + "%)";
  return text;
}

// A duration good to about the median sampling interval: "0.512 ± 0.012".
std::string TimingText(std::int64_t durationUs, std::int64_t medianIntervalUs) {
  std::string text = DurationText(durationUs);
  // Without a positive median the tolerance is unknown, so the duration stands alone instead of
  // claiming ± 0.000.
  if (medianIntervalUs > 0) text += " ± " + DurationText(medianIntervalUs);
  return text;
}

// Milliseconds: whole ones, a tenth below ten.
std::string MsText(std::int64_t us) {
  const double ms = static_cast<double>(us) / 1e3;
  return numeric::FormatFixed(ms, ms < 10 ? 1 : 0);
}

}  // namespace

std::string SecondsText(std::int64_t timeUs, std::int64_t originUs) {
  // Subtracted in whole microseconds, before any conversion to double, so a large clock value
  // costs no precision. A time before the origin comes out negative.
  return DurationText(timeUs - originUs);
}

std::string DurationText(std::int64_t durationUs) {
  return numeric::FormatFixed(static_cast<double>(durationUs) / 1e6, 3);
}

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) {
    // An inner quote is doubled, as CSV readers expect: a"b becomes "a""b".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string TabSeparated(const std::vector<CopiedChannel>& channels, std::int64_t originUs) {
  return SamplesTable(channels, originUs, '\t');
}

std::string SamplesTable(const std::vector<CopiedChannel>& channels, std::int64_t originUs, char separator) {
  // Only the comma asks for CSV quoting; with a tab the names go out as they are.
  const auto field = [separator](const std::string& text) { return separator == ',' ? CsvField(text) : text; };
  std::string text = field("时间 (s)");
  for (const CopiedChannel& channel : channels) text += separator + field(channel.name);
  text += "\n";

  // A merge of the channels' sample times: each row is the oldest time not
  // yet written, and each channel's value is its newest at or before it.
  std::vector<std::size_t> next(channels.size(), 0);
  // next[c] is the channel's first sample not yet written, held[c] its latest value so far, empty
  // until its first sample is reached.
  std::vector<std::optional<double>> held(channels.size());
  for (;;) {
    // The maximum stands for "no samples left in any channel". It ends the loop, so a table
    // without samples is just the header line.
    std::int64_t t = std::numeric_limits<std::int64_t>::max();
    for (std::size_t c = 0; c < channels.size(); ++c) {
      if (next[c] < channels[c].samples.size()) t = std::min(t, channels[c].samples[next[c]].timeUs);
    }
    if (t == std::numeric_limits<std::int64_t>::max()) break;
    text += SecondsText(t, originUs);
    for (std::size_t c = 0; c < channels.size(); ++c) {
      // Relies on samples being oldest first. Each sample up to t is consumed, so several at one
      // time leave only the last, and the channel that supplied t moves on, which lets the loop
      // end. With A sampled at 10 and 30 and B at 20, the rows are 10 (A, empty), 20 (A's value
      // from 10, B) and 30 (A's new value, B's from 20).
      const auto& samples = channels[c].samples;
      while (next[c] < samples.size() && samples[next[c]].timeUs <= t) held[c] = samples[next[c]++].value;
      // Written even without a value, so later channels stay under their own headings.
      text += separator;
      if (held[c]) text += numeric::FormatPlain(*held[c]);
    }
    text += "\n";
  }
  return text;
}

std::string CursorReadout(std::int64_t aUs, std::int64_t bUs, std::int64_t originUs,
                          const std::vector<CursorValues>& channels) {
  // Δt is signed: it is negative when the second cursor stands before the first.
  std::string text = "光标1：" + SecondsText(aUs, originUs) + " s，光标2：" + SecondsText(bUs, originUs) +
                     " s，Δt：" + DurationText(bUs - aUs) + " s";
  for (const CursorValues& channel : channels) {
    text += "\n" + channel.name + "：" + ValueText(channel.atA, channel.decimals) + " → " +
            ValueText(channel.atB, channel.decimals);
    if (channel.atA && channel.atB) {
      // Taken from the unrounded values, so it can differ by one in the last digit from what is
      // shown: with no decimals, 100.4 and 350.6 read 100 → 351 (Δ 250).
      text += " (Δ " + numeric::FormatFixed(*channel.atB - *channel.atA, channel.decimals) + ")";
    }
  }
  return text;
}

std::array<std::string, kMoveColumns> MoveHeader() {
  using engine::MoveFigure;
  return {"开始 (s)",
          FigureTitle(MoveFigure::kDistance),
          FigureTitle(MoveFigure::kDuration),
          FigureTitle(MoveFigure::kPeakDeviation),
          FigureTitle(MoveFigure::kOvershoot),
          FigureTitle(MoveFigure::kSettling),
          "采样间隔 (ms)"};
}

std::array<std::string, kMoveColumns> MoveRow(const engine::MoveFigures& figures, std::int64_t originUs) {
  // One median serves the sampling cell and the ± of both timings, so a row never shows two
  // different tolerances.
  const std::int64_t median = figures.medianIntervalUs;
  std::string sampling = median > 0 ? MsText(median) : std::string("—");
  if (engine::HasSampleGap(figures)) sampling = std::string(kGapMark) + " " + sampling;
  return {SecondsText(figures.startUs, originUs),
          numeric::FormatFixed(figures.distance, 0),
          TimingText(figures.durationUs, median),
          WithPercent(figures.peakDeviation, figures.peakDeviationPercent),
          WithPercent(figures.overshoot, figures.overshootPercent),
          figures.settlingUs ? TimingText(*figures.settlingUs, median) : std::string("未到位"),
          sampling};
}

std::string MoveToolTip(const engine::MoveFigures& figures) {
  std::string tip = "采样间隔 中位数 " + MsText(figures.medianIntervalUs) + " ms，最长 " +
                    MsText(figures.worstIntervalUs) + " ms，漏采 " + numeric::FormatInteger(figures.missedPolls);
  if (engine::HasSampleGap(figures)) {
    tip += "\n" + std::string(kGapMark) + " 间断：最长 " + MsText(figures.worstIntervalUs) +
           " ms 没有位置采样，超过中位数的 " + numeric::FormatInteger(engine::kSampleGapFactor) +
           " 倍；这段时间里的偏差和超调可能没有读到";
  }
  // Tells how far the timings can be trusted: without a command reply the clock starts only at the
  // first reading that showed the motor turning.
  tip += figures.fromCommand ? "\n计时起点：驱动器应答运动指令" : "\n计时起点：首次读到电机转动（没有指令应答）";
  return tip;
}

std::array<std::string, kMoveColumns> MoveHeaderToolTips() {
  // Entries not assigned below, the start and the distance, stay empty strings.
  std::array<std::string, kMoveColumns> tips;
  const std::string plusMinus = "± 采样间隔的中位数：计时只精确到一次采样";
  tips[Column(MoveColumn::kDuration)] = "从驱动器应答运动指令到读到电机停止；" + plusMinus;
  tips[Column(MoveColumn::kPeakDeviation)] = "位置偏差的最大绝对值（括号内：占位差报警值的百分比）";
  tips[Column(MoveColumn::kOvershoot)] = "越过目标位置的最大量（括号内：占移动距离的百分比）";
  tips[Column(MoveColumn::kSettling)] = "从驱动器应答运动指令到进入到位范围并保持到位时间；" + plusMinus;
  tips[Column(MoveColumn::kSampling)] = "位置采样间隔的中位数；" + std::string(kGapMark) +
                                         "：有间断（某两次采样相隔超过中位数的 " +
                                         numeric::FormatInteger(engine::kSampleGapFactor) +
                                         " 倍）。悬停在行上看最长间隔和漏采次数";
  return tips;
}

}  // namespace trend
