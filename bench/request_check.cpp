/*
 * Starts an in-process simulator, runs one cycle of each master on it in turn, and holds the
 * simulator's request log against kPollReads. A failed start, open or cycle gives the same false
 * as a mismatch.
 */
#include "bench/request_check.h"

#include <iterator>
#include <vector>

#include "bench/masters.h"
#include "bench/poll_reads.h"
#include "sim/drive_sim.h"

namespace bench {

bool SameRequests(const std::string& portFolder, const LatestView& view) {
  sim::Options options;
  options.portFolder = portFolder;
  sim::Simulator simulator(options);
  if (!simulator.Start()) return false;
  auto tool = MakeToolMaster(simulator.ComNumber(), view);
  auto other = MakeLibmodbusMaster(simulator.DevicePath());
  for (Master* master : {tool.get(), other.get()}) {
    if (!master->Open()) return false;
    const bool ok = master->Cycle();
    // Closed even after a failed cycle, and before the next master opens the same line.
    master->Close();
    if (!ok) return false;
  }
  const std::vector<sim::Request> log = simulator.Log();
  constexpr std::size_t kReads = std::size(kPollReads);
  if (log.size() != 2 * kReads) return false;
  for (std::size_t i = 0; i < log.size(); ++i) {
    // The second master's requests follow the first's, so with nine reads entry 9 is compared with
    // read 0 again.
    const PollRead& read = kPollReads[i % kReads];
    const sim::Request& got = log[i];
    if (got.slave != 1 || got.function != read.function || got.reg != read.reg || got.count != read.count) {
      return false;
    }
  }
  return true;
}

}  // namespace bench
