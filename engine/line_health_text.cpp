/*
 * Turns the line counters into display text in two steps: the counters are first copied into a
 * table, then that table is formatted. Formatting reads only the table it is given, so any filled
 * table can be shown, not just the current one. Both steps map index i to slave kFirstHealthSlave
 * + i and have to keep agreeing on it.
 */
#include "engine/line_health_text.h"

#include <cstddef>
#include <optional>

#include "numeric/number_format.h"

namespace engine {

namespace {

// An ideographic space between the figures: an ordinary one is barely seen
// among the wide glyphs.
constexpr const char* kGap = "　";

std::string Count(std::uint64_t n) { return numeric::FormatGrouped(static_cast<double>(n)); }

// An absent time becomes a dash, since 0.00 ms would read as a measured value.
std::string Time(const std::optional<double>& ms) {
  return ms ? numeric::FormatFixed(*ms, 2) + " ms" : std::string("—");
}

}  // namespace

LineHealthTable CurrentLineHealth() {
  LineHealthTable table;
  for (std::size_t i = 0; i < table.size(); ++i) {
    table[i] = protocol::LineHealthOf(protocol::kFirstHealthSlave + static_cast<int>(i));
  }
  return table;
}

std::string SlaveHealthLine(int slave, const protocol::SlaveHealth& health) {
  std::string line = "轴" + numeric::FormatInteger(slave) + "：请求 " + Count(health.requests);
  const auto add = [&line](const char* label, const std::string& value) {
    line += kGap;
    line += label;
    line += ' ';
    line += value;
  };
  add("应答", Count(health.answers));
  add("无应答", Count(health.noAnswer));
  add("错误应答", Count(health.wrongAnswers));
  add("异常应答", Count(health.exceptions));
  add("中位数", Time(health.medianMs));
  add("最长应答", Time(health.worstMs));
  return line;
}

std::string LineHealthText(const LineHealthTable& table) {
  std::string text;
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].requests == 0) continue;
    // The break goes before a line, not after it, so skipped slaves leave no blank lines.
    if (!text.empty()) text += '\n';
    text += SlaveHealthLine(protocol::kFirstHealthSlave + static_cast<int>(i), table[i]);
  }
  return text.empty() ? std::string(kNoTrafficText) : text;
}

std::string LineHealthText() { return LineHealthText(CurrentLineHealth()); }

}  // namespace engine
