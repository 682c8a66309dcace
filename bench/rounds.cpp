/*
 * Times two masters against each other and measures the polling thread running by itself. Compare
 * hands each turn to RunRound, which opens the line, times the steps and appends to that side's
 * figures, so figures build up over the rounds. MeasureIdleWindow takes differences of clocks and
 * of the view's counter around a sleep.
 */
#include "bench/rounds.h"

#include <cstdio>
#include <thread>
#include <utility>

#include "bench/stats.h"
#include "engine/polling_thread.h"
#include "engine/drive_session.h"
#include "engine/threads.h"

namespace bench {
namespace {

constexpr auto kIdleSettle = std::chrono::milliseconds(300);
constexpr auto kThreadEndLimit = std::chrono::seconds(10);

bool RunStep(Master& master, Step step) { return step == Step::kCycle ? master.Cycle() : master.Exchange(); }

// One round: open, a few steps to settle, the measured steps, close.
bool RunRound(Master& master, const Plan& plan, SideFigures& figures) {
  const Step step = plan.step;
  const int cycles = plan.cyclesPerRound;
  if (!master.Open()) {
    std::fprintf(stderr, "poll_bench: %s could not open the line\n", master.Name());
    return false;
  }
  // Results are dropped here: a failed warm-up step is neither counted nor retried.
  for (int i = 0; i < plan.warmUpSteps; ++i) RunStep(master, step);
  std::vector<double> round;
  for (int i = 0; i < cycles; ++i) {
    // The processor clock is read outside the wall-clock span it brackets.
    const double cpuStart = ThreadCpuSeconds();
    const double start = WallSeconds();
    const bool ok = RunStep(master, step);
    const double wallMs = 1000.0 * (WallSeconds() - start);
    const double cpuUs = 1e6 * (ThreadCpuSeconds() - cpuStart);
    if (!ok) {
      ++figures.failed;
      // No step is made up for, so a round may hold fewer timings than cyclesPerRound.
      continue;
    }
    round.push_back(wallMs);
    figures.cpuUs.push_back(cpuUs);
  }
  master.Settle();
  master.Close();
  figures.cycleMs.insert(figures.cycleMs.end(), round.begin(), round.end());
  // A round without a good step adds no median, so roundMedians can be shorter than plan.rounds.
  if (!round.empty()) figures.roundMedians.push_back(Summarise(round).median);
  return true;
}

}  // namespace

bool Compare(Master& tool, Master& other, const Plan& plan, SideFigures& toolFigures,
             SideFigures& otherFigures) {
  for (int round = 0; round < plan.rounds; ++round) {
    // Each master is paired with its own figures, so the swap cannot mix up the sides.
    std::pair<Master*, SideFigures*> turns[2] = {{&tool, &toolFigures}, {&other, &otherFigures}};
    if (round % 2 == 1) std::swap(turns[0], turns[1]);
    for (const auto& [master, figures] : turns) {
      if (!RunRound(*master, plan, *figures)) return false;
    }
  }
  return true;
}

bool MeasureIdleWindow(int com, const LatestView& view, std::chrono::milliseconds span,
                       IdleFigures& figures) {
  auto tool = MakeToolMaster(com, view);
  if (!tool->Open()) return false;
  engine::StartThread(engine::PollingThread);
  std::this_thread::sleep_for(kIdleSettle);
  // The starting values are taken after the settling sleep, which keeps the thread's start out of
  // the figures.
  const double wall0 = WallSeconds();
  const double cpu0 = ProcessCpuSeconds();
  const std::uint64_t cycles0 = view.PortStates();
  std::this_thread::sleep_for(span);
  const double wall = WallSeconds() - wall0;
  const double cpu = ProcessCpuSeconds() - cpu0;
  const auto cycles = static_cast<double>(view.PortStates() - cycles0);

  // The thread is asked to end before the port closes, so that a normal end does not cut off a
  // read.
  const bool ended = engine::StopThreads(kThreadEndLimit) == engine::StopOutcome::Ended;
  engine::LetThreadsRun();
  tool->Close();  // a thread that did not end sees its reads fail at once
  if (!ended) return false;

  figures.seconds = wall;
  figures.cpuPercent = 100.0 * cpu / wall;
  figures.cyclesPerSecond = cycles / wall;
  // For example 0.05 s of processor time over 10 s and 500 cycles gives 0.5 percent, 50 cycles a
  // second and 100 us a cycle. Without cycles this stays 0 instead of dividing by zero.
  figures.cpuPerCycleUs = cycles > 0 ? 1e6 * cpu / cycles : 0;
  return cycles > 0;
}

}  // namespace bench
