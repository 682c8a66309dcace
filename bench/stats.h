#pragma once
// Clocks the bench reads and the figures it prints of a set of timings.

#include <cstddef>
#include <vector>

namespace bench {

struct Summary {
  std::size_t count = 0;
  double median = 0;
  double p90 = 0;
};

// Nearest-rank median and 90th percentile; zeros for no values.
Summary Summarise(std::vector<double> values);

double WallSeconds();         // steady clock
double ThreadCpuSeconds();    // processor time of the calling thread
double ProcessCpuSeconds();   // processor time of every thread of this process, user + system

}  // namespace bench
