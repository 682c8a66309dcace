/*
 * Reduces timings to nearest-rank figures and reads the wall, thread and process clocks in
 * seconds. A single clock reading means little by itself; callers subtract two of the same clock.
 */
#include "bench/stats.h"

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace bench {
namespace {

double Rank(const std::vector<double>& sorted, double fraction) {
  // Five values give ceil(2.5) = 3 for the median, index 2; four give rank 2, the lower middle
  // value, with no averaging.
  const auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(sorted.size())));
  // Needs a non-empty vector, which Summarise ensures by returning early.
  return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

double ToSeconds(const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; }

}  // namespace

Summary Summarise(std::vector<double> values) {
  Summary summary;
  summary.count = values.size();
  if (values.empty()) return summary;
  std::sort(values.begin(), values.end());
  summary.median = Rank(values, 0.5);
  summary.p90 = Rank(values, 0.9);
  return summary;
}

double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return ToSeconds(usage.ru_utime) + ToSeconds(usage.ru_stime);
}

}  // namespace bench
