#pragma once
// The fairness check of the comparison: one cycle of the tool and one of
// libmodbus on a simulator that keeps its request log.

#include <string>

#include "bench/latest_view.h"

namespace bench {

// True when both masters sent exactly the reads of kPollReads to slave 1, in
// order. portFolder is where the simulator publishes its COM link; `view` must
// be the engine's view. Starts threads: call only after SimProcess::Start.
bool SameRequests(const std::string& portFolder, const LatestView& view);

}  // namespace bench
