#include "ui/trend_window/redraw_budget.h"

#include <algorithm>

namespace trend {

std::int64_t RedrawIntervalUs(std::int64_t spanUs, int columns, std::int64_t redrawCostUs) {
  const std::int64_t perColumn = spanUs / std::max(columns, 1);
  const auto forShare = std::min(
      static_cast<std::int64_t>(static_cast<double>(std::max<std::int64_t>(redrawCostUs, 0)) / kRedrawShare),
      kLongestShareWaitUs);
  return std::max({kFastestRedrawUs, perColumn, forShare});
}

std::chrono::milliseconds TickInterval(std::int64_t redrawIntervalUs, bool live) {
  const std::int64_t us = live ? std::min(redrawIntervalUs, kSlowestTickUs) : kSlowestTickUs;
  // Rounded up: a tick a fraction of a millisecond short of the interval
  // would draw more than 30 times a second.
  return std::chrono::milliseconds(std::max<std::int64_t>((us + 999) / 1000, 1));
}

bool RedrawDue(std::int64_t elapsedUs, std::int64_t redrawIntervalUs, std::int64_t tickUs) {
  return elapsedUs + tickUs / 10 >= redrawIntervalUs;
}

}  // namespace trend
