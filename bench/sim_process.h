#pragma once
// The simulators in a child process of their own, so that the bench's
// getrusage(RUSAGE_SELF) is the tool alone. The child serves one line at full
// speed, one pacing its answers like a line at the given baud, one behind a
// relay that paces the requests as well, one pacing its answers at each of the
// further rates asked for, and one for each line model asked for, handing its
// answers on in that model's pieces.
//
// Start must run before this process has any thread: the child is made with
// fork and keeps serving until Stop (or until this process ends).

#include <sys/types.h>

#include <string>
#include <vector>

#include "sim/drive_sim.h"

namespace bench {

struct Line {
  int com = 0;         // COM number published in the port folder
  std::string device;  // the pseudo-terminal behind it
};

struct PacedLine {
  int baud = 0;
  Line line;
};

// A simulator that hands its answers on as a serial device would (sim/README.md,
// "How answers reach the tool"), at `baud`. The packetizers' clock runs freely,
// so that answers are split wherever its ticks fall, as on real hardware; no
// hand-over jitter is added.
struct LineModel {
  sim::Delivery delivery = sim::Delivery::kByteTimed;
  int baud = 0;
};

struct ModelLine {
  LineModel model;
  Line line;
};

struct SimLines {
  Line unpaced;
  Line pacedAnswers;  // the simulator paces its answers, requests arrive at once
  Line pacedBothWays;  // requests paced by the relay, answers by the simulator
  std::vector<PacedLine> pacedAnswersAt;  // answers paced at the further rates, in the order asked
  std::vector<ModelLine> models;          // the line models, in the order asked
  bool realTime = false;  // the child runs at a real-time priority
};

class SimProcess {
 public:
  SimProcess() = default;
  ~SimProcess() { Stop(); }
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // portFolder must exist (serial::EnsurePortFolder). realTimeLine: ask for a
  // real-time priority for the child (ignored when the system refuses).
  // furtherBauds: rates of the further answers-paced lines; models: the
  // line models to serve, each on a line of its own.
  bool Start(const std::string& portFolder, int baud, const std::vector<int>& furtherBauds,
             const std::vector<LineModel>& models, bool realTimeLine, std::string* error);
  // Ends the child and waits for it (bounded). Idempotent.
  void Stop();

  const SimLines& Lines() const { return lines_; }

 private:
  pid_t pid_ = -1;
  int control_ = -1;  // closing it tells the child to end
  SimLines lines_;
};

}  // namespace bench
