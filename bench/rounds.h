#pragma once
// How the bench measures: rounds of two masters taking turns on one line, and
// the polling thread running on its own while the window idles.

#include <chrono>
#include <vector>

#include "bench/latest_view.h"
#include "bench/masters.h"

namespace bench {

// What one timed step of a round is.
enum class Step {
  kCycle,     // the nine reads of a poll cycle
  kExchange,  // one read of one register
};

struct Plan {
  int rounds;
  int cyclesPerRound;  // timed steps a round
  Step step = Step::kCycle;
  int warmUpSteps = 5;  // untimed steps at the start of each round, to settle
};

// Figures of one master on one line. Only steps whose reads were all
// answered are timed: a failed read ends early or late and says nothing of
// the speed of a good step. Failed steps are counted.
struct SideFigures {
  std::vector<double> cycleMs;       // wall time of each good step
  std::vector<double> cpuUs;         // processor time of the measuring thread, each good step
  std::vector<double> roundMedians;  // median cycle of each round, in the order run
  int failed = 0;
};

// Rounds of the two masters in turn, the first to go alternating, so that a
// busy spell of the machine falls on both alike. False when a master could not
// open the line.
bool Compare(Master& tool, Master& other, const Plan& plan, SideFigures& toolFigures,
             SideFigures& otherFigures);

struct IdleFigures {
  double seconds = 0;
  double cpuPercent = 0;  // of one processor, the whole process
  double cyclesPerSecond = 0;
  double cpuPerCycleUs = 0;
};

// PollingThread as the tool runs it on COM<com>, the window idle (the calling
// thread only sleeps), for `span` after a short settling time. `view` must be
// the engine's view. False when the port did not open, no cycle completed or
// the thread did not end.
bool MeasureIdleWindow(int com, const LatestView& view, std::chrono::milliseconds span,
                       IdleFigures& figures);

}  // namespace bench
