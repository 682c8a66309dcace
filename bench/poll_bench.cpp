// poll_bench: one exchange and the nine-read poll cycle of the tool against
// libmodbus doing the same reads on the same simulated line, the cycle against
// the wire time of its bytes on lines paced at 9600, 115200 and 250000 baud,
// and the processor time polling costs. One run, one table and a summary;
// bench/README.md says how to read them.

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
// Further answers-paced lines; a cycle at 9600 baud takes about 95 ms, so it
// gets fewer rounds and cycles.
constexpr int kSlowBaud = 9600;
constexpr int kFastBaud = 250000;
constexpr double kMaxPacedRatio = 1.10;
// What the issue asks of the unpaced cycle against libmodbus's.
constexpr double kMaxUnpacedCycleRatio = 0.80;
constexpr Plan kExchangePlan{20, 200, bench::Step::kExchange};
constexpr Plan kUnpacedPlan{20, 100};
constexpr Plan kPacedPlan{10, 40};
constexpr Plan kSlowPlan{4, 10};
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
  int baud = kBaud;  // the rate both masters ask for (the line's when paced)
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

double Ratio(double a, double b) { return b > 0 ? a / b : 0; }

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

  const bench::PacedLine& slow = lines.pacedAnswersAt.at(0);
  const bench::PacedLine& fast = lines.pacedAnswersAt.at(1);
  // The first three rows are the table as it has always been; the summary
  // below reads every row by its index.
  enum Row { kUnpaced, kAnswers, kBoth, kSlow, kFast, kExchange, kRows };
  const Scenario scenarios[kRows] = {
      {"unpaced", &lines.unpaced, kUnpacedPlan, 0},
      {"answers paced", &lines.pacedAnswers, kPacedPlan, answerMs},
      {"both ways paced", &lines.pacedBothWays, kPacedPlan, wireMs},
      {"answers 9600", &slow.line, kSlowPlan, bench::WireMs(bench::CycleAnswerChars(), slow.baud), slow.baud},
      {"answers 250000", &fast.line, kPacedPlan, bench::WireMs(bench::CycleAnswerChars(), fast.baud), fast.baud},
      {"one read unpaced", &lines.unpaced, kExchangePlan, 0},
  };
  Outcome outcomes[kRows];
  IdleFigures idleUnpaced, idleAnswers, idleBoth;
  bool ran = true;
  for (std::size_t i = 0; i < kRows && ran; ++i) {
    auto tool = bench::MakeToolMaster(scenarios[i].line->com, view, scenarios[i].baud);
    auto other = bench::MakeLibmodbusMaster(scenarios[i].line->device, scenarios[i].baud);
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
  for (std::size_t i = 0; i < kRows; ++i) {
    PrintRow(scenarios[i], "tool", outcomes[i].tool);
    PrintRow(scenarios[i], "libmodbus", outcomes[i].other);
  }
  std::printf("\nPollingThread alone, window idle (main thread asleep), %.1f s each:\n",
              std::chrono::duration<double>(kIdleSpan).count());
  std::printf("%-16s %9s %7s %11s\n", "line", "cycles/s", "CPU %", "CPU us/cy");
  PrintIdle(scenarios[kUnpaced].name, idleUnpaced);
  PrintIdle(scenarios[kAnswers].name, idleAnswers);
  PrintIdle(scenarios[kBoth].name, idleBoth);

  const double unpacedRatio = Median(outcomes[kUnpaced].tool) / Median(outcomes[kUnpaced].other);
  const double answersRatio = Median(outcomes[kAnswers].tool) / answerMs;
  const double lineRatio = (Median(outcomes[kAnswers].tool) + requestMs) / wireMs;
  const double bothRatio = Median(outcomes[kBoth].tool) / wireMs;
  std::printf("\nchecks:\n");
  std::printf("  same nine requests from both masters: %s\n", same ? "yes" : "NO");
  std::printf("  unpaced, tool / libmodbus (medians): %.3f, tool no slower in %d of %zu round pairs -> %s (<= 1)\n",
              unpacedRatio, RoundsNoSlower(outcomes[kUnpaced]), outcomes[kUnpaced].tool.roundMedians.size(),
              Verdict(unpacedRatio <= 1.0));
  std::printf("  answers paced, cycle / answer wire time: %.3f\n", answersRatio);
  std::printf("  answers paced, (cycle + request wire time) / wire time: %.3f -> %s (<= %.2f)\n", lineRatio,
              Verdict(lineRatio <= kMaxPacedRatio), kMaxPacedRatio);
  std::printf("  both ways paced, cycle / wire time: %.3f -> %s (<= %.2f)\n", bothRatio,
              Verdict(bothRatio <= kMaxPacedRatio), kMaxPacedRatio);

  std::printf("\nsummary, tool against libmodbus on the same simulator:\n");
  std::printf("  one exchange (one read of one register), unpaced, tool / libmodbus (medians): %.3f (%.3f / %.3f ms)\n",
              Ratio(Median(outcomes[kExchange].tool), Median(outcomes[kExchange].other)),
              Median(outcomes[kExchange].tool), Median(outcomes[kExchange].other));
  const double cycleRatio = Ratio(Median(outcomes[kUnpaced].tool), Median(outcomes[kUnpaced].other));
  std::printf("  poll cycle, unpaced, tool / libmodbus (medians): %.3f -> %s (<= %.2f)\n", cycleRatio,
              Verdict(cycleRatio <= kMaxUnpacedCycleRatio), kMaxUnpacedCycleRatio);
  std::printf("  poll cycle on an answers-paced line, cycle / answer wire time, tool and libmodbus;\n"
              "  and (tool cycle + request wire time) / wire time of the whole cycle:\n");
  for (const Row row : {kSlow, kAnswers, kFast}) {
    const int baud = scenarios[row].baud;
    const double request = bench::WireMs(bench::CycleRequestChars(), baud);
    const double answer = scenarios[row].wireMs;
    std::printf("    %6d baud: %.3f and %.3f; %.3f\n", baud, Ratio(Median(outcomes[row].tool), answer),
                Ratio(Median(outcomes[row].other), answer),
                Ratio(Median(outcomes[row].tool) + request, request + answer));
  }
  std::printf("  processor time per paced cycle, tool / libmodbus (means):\n");
  for (const Row row : {kSlow, kAnswers, kFast, kBoth}) {
    const double ratio = Ratio(MeanCpuUs(outcomes[row].tool), MeanCpuUs(outcomes[row].other));
    std::printf("    %-16s %.3f (%.1f / %.1f us)", scenarios[row].name, ratio, MeanCpuUs(outcomes[row].tool),
                MeanCpuUs(outcomes[row].other));
    if (row == kAnswers) std::printf(" -> %s (<= 1)", Verdict(ratio <= 1.0));
    std::printf("\n");
  }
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
    if (!serial::EnsurePortFolder(&error) ||
        !simulators.Start(folder, kBaud, {kSlowBaud, kFastBaud}, realTimeLine, &error)) {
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
