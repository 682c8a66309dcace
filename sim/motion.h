#pragma once
// Motion arithmetic of one axis, exact and independent of scheduling: where a
// run at constant speed first meets a stop condition, and where it is at a
// given moment. Positions are axis positions (where the sensors are), in
// position units; times are model seconds.

#include <cstdint>
#include <optional>
#include <vector>

namespace sim::detail {

// Far beyond any 32-bit position, yet safe to add and subtract.
inline constexpr std::int64_t kFarBelow = -(std::int64_t{1} << 62);
inline constexpr std::int64_t kFarAbove = std::int64_t{1} << 62;

// Positions where an input reads active: closed intervals, sorted, disjoint.
struct Interval {
  std::int64_t lo;
  std::int64_t hi;
};
using ActiveSet = std::vector<Interval>;

ActiveSet Everywhere();
ActiveSet Nowhere();
ActiveSet Range(std::int64_t lo, std::int64_t hi);  // empty when lo > hi
ActiveSet Complement(const ActiveSet& set);

// The nearest position to from, going in direction dir (+1 up, -1 down), where
// set is active; from itself counts. nullopt when there is none that way.
std::optional<std::int64_t> FirstActive(const ActiveSet& set, std::int64_t from, int dir);

// A run at constant speed from a position, ending after length units.
struct Run {
  double startTime = 0;
  std::int64_t from = 0;
  int dir = 0;           // +1 or -1
  double unitsPerS = 0;  // 0: stands still (the order waits for a speed)
  std::int64_t length = 0;
};

struct RunState {
  std::int64_t position;  // whole units reached so far
  double reachedAt;       // when that whole position was reached (<= now)
  bool ended;             // the run covered its length
  double endTime;         // when it ended (meaningful when ended)
};
RunState RunAt(const Run& run, double now);

}  // namespace sim::detail
