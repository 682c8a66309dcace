/*
 * Position sets and constant-speed runs, computed from the arguments alone with no state kept.
 * Sets are lists of closed intervals; Complement walks them in ascending order, while FirstActive
 * accepts them in any order.
 */
#include "sim/motion.h"

#include <algorithm>
#include <cmath>

namespace sim::detail {

ActiveSet Everywhere() { return {{kFarBelow, kFarAbove}}; }
ActiveSet Nowhere() { return {}; }

ActiveSet Range(std::int64_t lo, std::int64_t hi) {
  lo = std::max(lo, kFarBelow);
  hi = std::min(hi, kFarAbove);
  if (lo > hi) return {};
  return {{lo, hi}};
}

ActiveSet Complement(const ActiveSet& set) {
  ActiveSet out;
  std::int64_t next = kFarBelow;  // first position not yet covered
  for (const Interval& i : set) {
    if (i.lo > next) out.push_back({next, i.lo - 1});
    // The max keeps an interval nested in an earlier one from moving next back. After {5,9}, next
    // is 10, so a following {10,12} leaves no gap.
    next = std::max(next, i.hi + 1);
  }
  if (next <= kFarAbove) out.push_back({next, kFarAbove});
  return out;
}

// A start inside an interval returns from itself; dir 0 finds nothing.
std::optional<std::int64_t> FirstActive(const ActiveSet& set, std::int64_t from, int dir) {
  std::optional<std::int64_t> best;
  for (const Interval& i : set) {
    if (dir > 0 && i.hi >= from) {
      const std::int64_t at = std::max(i.lo, from);
      if (!best || at < *best) best = at;
    } else if (dir < 0 && i.lo <= from) {
      const std::int64_t at = std::min(i.hi, from);
      if (!best || at > *best) best = at;
    }
  }
  return best;
}

RunState RunAt(const Run& run, double now) {
  if (run.length <= 0) return {run.from, run.startTime, true, run.startTime};
  // Without speed a run of positive length never finishes, and the division below is avoided.
  if (run.unitsPerS <= 0 || now <= run.startTime)
    return {run.from, run.startTime, false, 0};
  const double covered = run.unitsPerS * (now - run.startTime);
  const double length = static_cast<double>(run.length);
  if (covered >= length) {
    const double end = run.startTime + length / run.unitsPerS;
    return {run.from + run.dir * run.length, end, true, end};
  }
  // Whole units only, with the time the last one was reached: 5.7 units covered at 100 units/s
  // gives 5, at start + 0.05 s.
  const auto whole = static_cast<std::int64_t>(std::floor(covered));
  return {run.from + run.dir * whole,
          run.startTime + static_cast<double>(whole) / run.unitsPerS, false, 0};
}

}  // namespace sim::detail
