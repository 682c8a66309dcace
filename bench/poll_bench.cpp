// poll_bench: the nine-read poll cycle of the tool against libmodbus doing the
// same reads on the same simulated line, the cycle against the wire time of
// its bytes on a paced line, and the processor time polling costs. One run,
// one table; bench/README.md says how to read it.

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <string>
#include <vector>

#include "bench/latest_view.h"
#include "bench/masters.h"
#include "bench/poll_reads.h"
#include "bench/request_check.h"
#include "bench/rounds.h"
#include "bench/sim_process.h"
#include "bench/stats.h"
#include "engine/form_view.h"
#include "serial/com_ports.h"

namespace {

using bench::IdleFigures;
using bench::Plan;
using bench::SideFigures;

constexpr int kBaud = 115200;
constexpr double kMaxPacedRatio = 1.10;
constexpr Plan kUnpacedPlan{20, 100};
constexpr Plan kPacedPlan{10, 40};
constexpr std::chrono::milliseconds kIdleSpan{3000};

const char kUsage[] =
    "usage: poll_bench [--ordinary-line]\n"
    "  --ordinary-line  run the simulated line at normal priority (default: a real-time\n"
    "                   priority where the system allows it, so that the line keeps time)\n";

struct Scenario {
  const char* name;
  const bench::Line* line;
  Plan plan;
  double wireMs;  // wire time of the bytes the simulated line paces; 0: none
};

struct Outcome {
  SideFigures tool;
  SideFigures other;
};

double Median(const SideFigures& f) { return bench::Summarise(f.cycleMs).median; }

double MeanCpuUs(const SideFigures& f) {
  if (f.cpuUs.empty()) return 0;
  return std::accumulate(f.cpuUs.begin(), f.cpuUs.end(), 0.0) / static_cast<double>(f.cpuUs.size());
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

void PrintRow(const Scenario& scenario, const char* master, const SideFigures& f) {
  const bench::Summary s = bench::Summarise(f.cycleMs);
  std::printf("%-16s %-10s %5zu %6d %9.3f %8.3f %9.1f", scenario.name, master, s.count, f.failed, s.median,
              s.p90, MeanCpuUs(f));
  if (scenario.wireMs > 0) {
    std::printf(" %8.3f %8.3f %6.3f", scenario.wireMs, s.median - scenario.wireMs, s.median / scenario.wireMs);
  }
  std::printf("\n");
}

void PrintIdle(const char* line, const IdleFigures& f) {
  std::printf("%-16s %9.1f %7.1f %11.1f\n", line, f.cyclesPerSecond, f.cpuPercent, f.cpuPerCycleUs);
}

const char* Verdict(bool ok) { return ok ? "met" : "NOT MET"; }

// Round pairs (one round of each master, next to each other in time) in which
// the tool's median cycle was no longer than libmodbus's.
int RoundsNoSlower(const Outcome& o) {
  int count = 0;
  const std::size_t n = std::min(o.tool.roundMedians.size(), o.other.roundMedians.size());
  for (std::size_t i = 0; i < n; ++i) count += o.tool.roundMedians[i] <= o.other.roundMedians[i] ? 1 : 0;
  return count;
}

// Runs every measurement and prints the report; false when one could not run.
bool Measure(bench::SimProcess& simulators, const std::string& folder) {
  bench::LatestView view;
  engine::SetView(&view);
  bench::LoadPollingValues();
  const bench::SimLines& lines = simulators.Lines();
  const double requestMs = bench::WireMs(bench::CycleRequestChars(), kBaud);
  const double answerMs = bench::WireMs(bench::CycleAnswerChars(), kBaud);
  const double wireMs = requestMs + answerMs;

  const Scenario scenarios[] = {
      {"unpaced", &lines.unpaced, kUnpacedPlan, 0},
      {"answers paced", &lines.pacedAnswers, kPacedPlan, answerMs},
      {"both ways paced", &lines.pacedBothWays, kPacedPlan, wireMs},
  };
  Outcome outcomes[std::size(scenarios)];
  IdleFigures idleUnpaced, idleAnswers, idleBoth;
  bool ran = true;
  for (std::size_t i = 0; i < std::size(scenarios) && ran; ++i) {
    auto tool = bench::MakeToolMaster(scenarios[i].line->com, view);
    auto other = bench::MakeLibmodbusMaster(scenarios[i].line->device);
    ran = bench::Compare(*tool, *other, scenarios[i].plan, outcomes[i].tool, outcomes[i].other);
  }
  ran = ran && bench::MeasureIdleWindow(lines.unpaced.com, view, kIdleSpan, idleUnpaced) &&
        bench::MeasureIdleWindow(lines.pacedAnswers.com, view, kIdleSpan, idleAnswers) &&
        bench::MeasureIdleWindow(lines.pacedBothWays.com, view, kIdleSpan, idleBoth);
  simulators.Stop();
  const bool same = ran && bench::SameRequests(folder, view);
  engine::SetView(nullptr);
  if (!ran) {
    std::fprintf(stderr, "poll_bench: a measurement could not run\n");
    return false;
  }

  std::printf("poll_bench: nine reads of slave 1 a cycle; nproc %ld, load %s (at the end)\n",
              sysconf(_SC_NPROCESSORS_ONLN), LoadAverage().c_str());
  std::printf("simulated line in a child process, %s priority\n", lines.realTime ? "real-time" : "normal");
  std::printf("wire time of a cycle at %d baud, 11 bits a character: requests %d chars %.3f ms, "
              "answers %d chars %.3f ms, both %.3f ms\n\n",
              kBaud, bench::CycleRequestChars(), requestMs, bench::CycleAnswerChars(), answerMs, wireMs);
  std::printf("%-16s %-10s %5s %6s %9s %8s %9s %8s %8s %6s\n", "line", "master", "good", "failed", "median ms",
              "p90 ms", "CPU us", "wire ms", "over ms", "ratio");
  for (std::size_t i = 0; i < std::size(scenarios); ++i) {
    PrintRow(scenarios[i], "tool", outcomes[i].tool);
    PrintRow(scenarios[i], "libmodbus", outcomes[i].other);
  }
  std::printf("\nPollingThread alone, window idle (main thread asleep), %.1f s each:\n",
              std::chrono::duration<double>(kIdleSpan).count());
  std::printf("%-16s %9s %7s %11s\n", "line", "cycles/s", "CPU %", "CPU us/cy");
  PrintIdle(scenarios[0].name, idleUnpaced);
  PrintIdle(scenarios[1].name, idleAnswers);
  PrintIdle(scenarios[2].name, idleBoth);

  const double unpacedRatio = Median(outcomes[0].tool) / Median(outcomes[0].other);
  const double answersRatio = Median(outcomes[1].tool) / answerMs;
  const double lineRatio = (Median(outcomes[1].tool) + requestMs) / wireMs;
  const double bothRatio = Median(outcomes[2].tool) / wireMs;
  std::printf("\nchecks:\n");
  std::printf("  same nine requests from both masters: %s\n", same ? "yes" : "NO");
  std::printf("  unpaced, tool / libmodbus (medians): %.3f, tool no slower in %d of %zu round pairs -> %s (<= 1)\n",
              unpacedRatio, RoundsNoSlower(outcomes[0]), outcomes[0].tool.roundMedians.size(),
              Verdict(unpacedRatio <= 1.0));
  std::printf("  answers paced, cycle / answer wire time: %.3f\n", answersRatio);
  std::printf("  answers paced, (cycle + request wire time) / wire time: %.3f -> %s (<= %.2f)\n", lineRatio,
              Verdict(lineRatio <= kMaxPacedRatio), kMaxPacedRatio);
  std::printf("  both ways paced, cycle / wire time: %.3f -> %s (<= %.2f)\n", bothRatio,
              Verdict(bothRatio <= kMaxPacedRatio), kMaxPacedRatio);
  return same;
}

}  // namespace

int main(int argc, char** argv) {
  bool realTimeLine = true;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--ordinary-line") {
      realTimeLine = false;
    } else {
      std::fprintf(stderr, "%s", kUsage);
      return 2;
    }
  }
  // Before any thread exists: the simulators live in a forked child.
  char pattern[] = "/tmp/poll-bench-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (made == nullptr) {
    std::perror("poll_bench: mkdtemp");
    return 1;
  }
  const std::string root = made;
  const std::string folder = root + "/ports";
  serial::SetPortFolder(folder);
  std::string error;
  bool ok = false;
  {
    bench::SimProcess simulators;
    if (!serial::EnsurePortFolder(&error) || !simulators.Start(folder, kBaud, realTimeLine, &error)) {
      std::fprintf(stderr, "poll_bench: %s\n", error.c_str());
    } else {
      ok = Measure(simulators, folder);
    }
  }
  serial::SetPortFolder("");
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return ok ? 0 : 1;
}
