#pragma once
// The reads of one polling cycle, found in a run of logged read meanings: the
// shortest stretch that repeats through the whole run (at least three times),
// turned to start at its smallest meaning so that two runs compare whatever
// their phase. Empty when the run does not repeat. Tests and the bench use it
// to show that something leaves the polling's requests as they were.

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace sim {

inline std::vector<std::string> PollCycleOf(const std::vector<std::string>& reads) {
  for (std::size_t period = 1; period * 3 <= reads.size(); ++period) {
    bool repeats = true;
    for (std::size_t i = 0; i + period < reads.size() && repeats; ++i) repeats = reads[i] == reads[i + period];
    if (!repeats) continue;
    std::vector<std::string> cycle(reads.begin(), reads.begin() + static_cast<std::ptrdiff_t>(period));
    std::rotate(cycle.begin(), std::min_element(cycle.begin(), cycle.end()), cycle.end());
    return cycle;
  }
  return {};
}

}  // namespace sim
