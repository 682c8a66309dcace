// poll_bench: one exchange and the nine-read poll cycle of the tool against
// libmodbus doing the same reads on the same simulated line, the cycle against
// the wire time of its bytes on lines paced at 9600, 115200 and 250000 baud,
// the same behind each line model (how a UART or a USB adapter hands the
// answers on), and the processor time polling costs. One run, two tables and
// a summary; bench/README.md says how to read them.

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <string>
#include <utility>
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
#include "sim/drive_sim.h"
#include "sim/tool_line.h"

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

// The line models. A cycle takes 92 to 145 ms at 9600 baud and behind the
// 16 ms packetizer at any rate, 34 ms for the FIFO at 38400, 18 ms behind the
// CH340, 8 to 13 ms for the rest at 115200: the slow lines get few rounds and
// one cycle to settle, so that the whole run stays within a few minutes.
constexpr Plan kModelSlowPlan{4, 8, bench::Step::kCycle, 1};
constexpr Plan kModelMiddlePlan{4, 20, bench::Step::kCycle, 2};
constexpr Plan kModelFastPlan{6, 40, bench::Step::kCycle, 2};
// Behind the 1 ms packetizer a cycle should take at most this much longer
// than its answers' wire time and one tick an answer.
constexpr double kMaxFtdi1Ratio = 1.10;

struct ModelScenario {
  bench::LineModel model;
  Plan plan;
};

constexpr ModelScenario kModelScenarios[] = {
    {{sim::Delivery::kByteTimed, 9600}, kModelSlowPlan},   {{sim::Delivery::kByteTimed, 115200}, kModelFastPlan},
    {{sim::Delivery::kFifo8, 9600}, kModelSlowPlan},       {{sim::Delivery::kFifo8, 38400}, kModelMiddlePlan},
    {{sim::Delivery::kFifo8, 115200}, kModelFastPlan},     {{sim::Delivery::kFifo14, 9600}, kModelSlowPlan},
    {{sim::Delivery::kFtdi16ms, 9600}, kModelSlowPlan},    {{sim::Delivery::kFtdi16ms, 115200}, kModelSlowPlan},
    {{sim::Delivery::kFtdi1ms, 9600}, kModelSlowPlan},     {{sim::Delivery::kFtdi1ms, 115200}, kModelFastPlan},
    {{sim::Delivery::kCh340, 115200}, kModelMiddlePlan},
};
constexpr std::size_t kModels = std::size(kModelScenarios);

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

// How long the model may hold an answer of `chars` characters back after its
// last byte has come off the wire at `baud`: nothing for a UART without FIFO;
// a FIFO's 4-character time-out unless the answer ends on its trigger; an
// FTDI's whole latency tick; a CH340's 3 quiet characters and its 1 ms USB
// frame. Its "tick" when the cycle is held against the wire time and one tick
// an answer.
double HeldMs(sim::Delivery delivery, int chars, int baud) {
  const double c = bench::WireMs(1, baud);
  switch (delivery) {
    case sim::Delivery::kAtOnce:
    case sim::Delivery::kByteTimed:
      return 0;
    case sim::Delivery::kFifo8:
      return chars % 8 == 0 ? 0 : 4 * c;
    case sim::Delivery::kFifo14:
      return chars % 14 == 0 ? 0 : 4 * c;
    case sim::Delivery::kFtdi1ms:
      return 1;
    case sim::Delivery::kFtdi16ms:
      return 16;
    case sim::Delivery::kCh340:
      return 3 * c + 1;
  }
  return 0;
}

// The hold-back of a whole cycle's nine answers.
double CycleHeldMs(const bench::LineModel& model) {
  double held = 0;
  for (const bench::PollRead& read : bench::kPollReads) {
    held += HeldMs(model.delivery, bench::AnswerChars(read), model.baud);
  }
  return held;
}

std::vector<bench::LineModel> ModelLines() {
  std::vector<bench::LineModel> models;
  for (const ModelScenario& scenario : kModelScenarios) models.push_back(scenario.model);
  return models;
}

std::string ModelName(const bench::LineModel& model) {
  return std::string(sim::DeliveryName(model.delivery)) + " " + std::to_string(model.baud);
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
  // Behind each line model the tool's port is timed as the hardware the model
  // plays; libmodbus keeps the time-outs it comes with.
  Outcome modelOutcomes[kModels];
  for (std::size_t i = 0; i < kModels && ran; ++i) {
    const bench::ModelLine& line = lines.models.at(i);
    auto tool = bench::MakeToolMaster(line.line.com, view, line.model.baud, sim::ToolLineKind(line.model.delivery));
    auto other = bench::MakeLibmodbusMaster(line.line.device, line.model.baud, bench::LibmodbusTimeouts::kDefaults);
    ran = bench::Compare(*tool, *other, kModelScenarios[i].plan, modelOutcomes[i].tool, modelOutcomes[i].other);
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
  const bench::LibmodbusDefaultTimeouts defaults = bench::LibmodbusDefaults();
  std::printf("\nline models: answers handed on in each model's pieces, the adapters' clocks running freely;\n"
              "the tool timed as the hardware the model plays, libmodbus with its default time-outs\n"
              "(answer %.0f ms, between bytes %.0f ms); wire: the cycle's %d answer characters at the baud;\n"
              "held: the longest the model holds each answer back after its last byte, nine answers\n\n",
              defaults.responseUs / 1000.0, defaults.byteUs / 1000.0, bench::CycleAnswerChars());
  std::printf("%-13s %-10s %5s %6s %9s %8s %9s %8s %8s %6s %6s\n", "line", "master", "good", "failed", "median ms",
              "p90 ms", "CPU us", "wire ms", "held ms", "/wire", "/w+h");
  for (std::size_t i = 0; i < kModels; ++i) {
    const bench::LineModel& model = kModelScenarios[i].model;
    const double wire = bench::WireMs(bench::CycleAnswerChars(), model.baud);
    const double held = CycleHeldMs(model);
    const std::pair<const char*, const SideFigures*> sides[] = {{"tool", &modelOutcomes[i].tool},
                                                                {"libmodbus", &modelOutcomes[i].other}};
    for (const auto& [master, f] : sides) {
      const bench::Summary s = bench::Summarise(f->cycleMs);
      std::printf("%-13s %-10s %5zu %6d %9.3f %8.3f %9.1f %8.3f %8.3f %6.3f %6.3f\n", ModelName(model).c_str(), master,
                  s.count, f->failed, s.median, s.p90, MeanCpuUs(*f), wire, held, Ratio(s.median, wire),
                  Ratio(s.median, wire + held));
    }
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

  // The goals that hold on every line: the cycle rows of both tables.
  struct LineResult {
    std::string name;
    const Outcome* outcome;
  };
  std::vector<LineResult> every;
  for (const Row row : {kUnpaced, kAnswers, kBoth, kSlow, kFast}) {
    every.push_back({scenarios[row].name, &outcomes[row]});
  }
  for (std::size_t i = 0; i < kModels; ++i) every.push_back({ModelName(kModelScenarios[i].model), &modelOutcomes[i]});
  std::printf("\nevery line (%zu: the pseudo-terminal lines and the line models), tool against libmodbus:\n",
              every.size());
  std::printf("  %-16s %6s %6s %9s %9s %8s %11s\n", "line", "failed", "", "median ms", "", "tool /", "tool no");
  std::printf("  %-16s %6s %6s %9s %9s %8s %11s\n", "", "tool", "lmb", "tool", "lmb", "lmb", "slower in");
  int toolFailed = 0;
  int otherFailed = 0;
  int noSlower = 0;
  std::string slower;
  for (const LineResult& line : every) {
    const double tool = Median(line.outcome->tool);
    const double other = Median(line.outcome->other);
    const std::string pairs = std::to_string(RoundsNoSlower(*line.outcome)) + " of " +
                              std::to_string(line.outcome->tool.roundMedians.size());
    std::printf("  %-16s %6d %6d %9.3f %9.3f %8.3f %11s\n", line.name.c_str(), line.outcome->tool.failed,
                line.outcome->other.failed, tool, other, Ratio(tool, other), pairs.c_str());
    toolFailed += line.outcome->tool.failed;
    otherFailed += line.outcome->other.failed;
    if (tool <= other) {
      ++noSlower;
    } else {
      char ratio[32];
      std::snprintf(ratio, sizeof ratio, " %.4f", Ratio(tool, other));
      slower += (slower.empty() ? "" : ", ") + line.name + ratio;
    }
  }
  std::printf("  failed cycles on every line: tool %d, libmodbus %d -> %s (0 each)\n", toolFailed, otherFailed,
              Verdict(toolFailed == 0 && otherFailed == 0));
  std::printf("  tool's median cycle no slower than libmodbus's on %d of %zu lines -> %s%s%s\n", noSlower, every.size(),
              Verdict(noSlower == static_cast<int>(every.size())), slower.empty() ? "" : "; slower: ",
              slower.c_str());
  std::printf("  behind the 1 ms packetizer, tool cycle / (answer wire time + 1 ms an answer):");
  bool ftdi1Met = true;
  const char* separator = " ";
  for (std::size_t i = 0; i < kModels; ++i) {
    const bench::LineModel& model = kModelScenarios[i].model;
    if (model.delivery != sim::Delivery::kFtdi1ms) continue;
    const double ratio = Ratio(Median(modelOutcomes[i].tool),
                               bench::WireMs(bench::CycleAnswerChars(), model.baud) + CycleHeldMs(model));
    ftdi1Met = ftdi1Met && ratio <= kMaxFtdi1Ratio;
    std::printf("%s%d baud %.3f", separator, model.baud, ratio);
    separator = ", ";
  }
  std::printf(" -> %s (<= %.2f)\n", Verdict(ftdi1Met), kMaxFtdi1Ratio);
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
        !simulators.Start(folder, kBaud, {kSlowBaud, kFastBaud}, ModelLines(), realTimeLine, &error)) {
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
