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

}  // namespace

std::string SecondsText(std::int64_t timeUs, std::int64_t originUs) {
  return DurationText(timeUs - originUs);
}

std::string DurationText(std::int64_t durationUs) {
  return numeric::FormatFixed(static_cast<double>(durationUs) / 1e6, 3);
}

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string TabSeparated(const std::vector<CopiedChannel>& channels, std::int64_t originUs) {
  return SamplesTable(channels, originUs, '\t');
}

std::string SamplesTable(const std::vector<CopiedChannel>& channels, std::int64_t originUs, char separator) {
  const auto field = [separator](const std::string& text) { return separator == ',' ? CsvField(text) : text; };
  std::string text = field("时间 (s)");
  for (const CopiedChannel& channel : channels) text += separator + field(channel.name);
  text += "\n";

  // A merge of the channels' sample times: each row is the oldest time not
  // yet written, and each channel's value is its newest at or before it.
  std::vector<std::size_t> next(channels.size(), 0);
  std::vector<std::optional<double>> held(channels.size());
  for (;;) {
    std::int64_t t = std::numeric_limits<std::int64_t>::max();
    for (std::size_t c = 0; c < channels.size(); ++c) {
      if (next[c] < channels[c].samples.size()) t = std::min(t, channels[c].samples[next[c]].timeUs);
    }
    if (t == std::numeric_limits<std::int64_t>::max()) break;
    text += SecondsText(t, originUs);
    for (std::size_t c = 0; c < channels.size(); ++c) {
      const auto& samples = channels[c].samples;
      while (next[c] < samples.size() && samples[next[c]].timeUs <= t) held[c] = samples[next[c]++].value;
      text += separator;
      if (held[c]) text += numeric::FormatPlain(*held[c]);
    }
    text += "\n";
  }
  return text;
}

std::string CursorReadout(std::int64_t aUs, std::int64_t bUs, std::int64_t originUs,
                          const std::vector<CursorValues>& channels) {
  std::string text = "光标1 " + SecondsText(aUs, originUs) + " s，光标2 " + SecondsText(bUs, originUs) +
                     " s，Δt " + DurationText(bUs - aUs) + " s";
  for (const CursorValues& channel : channels) {
    text += "\n" + channel.name + ": " + ValueText(channel.atA, channel.decimals) + " → " +
            ValueText(channel.atB, channel.decimals);
    if (channel.atA && channel.atB) {
      text += " (Δ " + numeric::FormatFixed(*channel.atB - *channel.atA, channel.decimals) + ")";
    }
  }
  return text;
}

std::array<std::string, kMoveColumns> MoveHeader() {
  using engine::MoveFigure;
  return {"开始 (s)", FigureTitle(MoveFigure::kDistance), FigureTitle(MoveFigure::kDuration),
          FigureTitle(MoveFigure::kPeakDeviation), FigureTitle(MoveFigure::kOvershoot),
          FigureTitle(MoveFigure::kSettling)};
}

std::array<std::string, kMoveColumns> MoveRow(const engine::MoveFigures& figures, std::int64_t originUs) {
  return {SecondsText(figures.startUs, originUs),
          numeric::FormatFixed(figures.distance, 0),
          DurationText(figures.durationUs),
          WithPercent(figures.peakDeviation, figures.peakDeviationPercent),
          WithPercent(figures.overshoot, figures.overshootPercent),
          figures.settlingUs ? DurationText(*figures.settlingUs) : std::string("未到位")};
}

}  // namespace trend
