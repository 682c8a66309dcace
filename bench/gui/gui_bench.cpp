// gui_bench: the window's side of polling. The tool's window (offscreen
// platform) polls a simulated drive as fast as the polling thread can while
// the drive jogs, so every cycle brings new texts. Reports the GUI thread's
// processor time, the refreshes per second, the delay from an engine update
// to the widget showing it, the poll cycles per second, the reads of one poll
// cycle as the drive logged them, and the resident memory at the start, 10 s
// into the run and at its end. With the trend window open it reports its
// redraws per second as well, and the reads of a cycle and the cycles per
// second of a short stretch before it was opened, to compare.
//
//   gui_bench [seconds] [--trend] [--paced BAUD]
//     seconds   default 10; 600 for the ten-minute memory figure
//     --trend   open the trend window (its button, as the operator does) with
//               a span of 2 min before the measured span
//     --paced   the drive sends its answers as a line at BAUD would (11 bits
//               a character); default: it answers at once

#include <stdlib.h>
#include <sys/resource.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/form_view.h"
#include "engine/drive_session.h"
#include "engine/threads.h"
#include "engine/workers.h"
#include "serial/com_ports.h"
#include "sim/drive_sim.h"
#include "sim/poll_cycle.h"
#include "ui/main_window/form1.h"
#include "ui/main_window/window_font.h"
#include "ui/main_window/window_waits.h"
#include "ui/trend_window/trend_window.h"
#include "ui/window_services/message_service.h"

namespace {

using Clock = std::chrono::steady_clock;

// Stamps every position text the engine sends, then hands it on to the window.
class StampingView final : public engine::FormView {
 public:
  explicit StampingView(engine::FormView& next) : next_(next) {}
  void SetText(engine::Readout box, const std::string& text) override {
    if (box == engine::Readout::ActualPosition) {
      std::lock_guard<std::mutex> lock(mutex_);
      sent_.emplace(text, Clock::now());  // the first time this text was sent
    }
    next_.SetText(box, text);
  }
  void ShowLabel(engine::UnitLabel label) override { next_.ShowLabel(label); }
  void SetLampColour(engine::Indicator lamp, engine::LampColour colour) override { next_.SetLampColour(lamp, colour); }
  void SetEnableCaption(const std::string& caption) override { next_.SetEnableCaption(caption); }
  void ShowHomingRunning(bool red) override { next_.ShowHomingRunning(red); }
  void RaiseReport(engine::Report report) override { next_.RaiseReport(report); }

  // Delay of a shown text since it was first sent; negative when unknown.
  double ShownAfterUs(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = sent_.find(text);
    if (it == sent_.end()) return -1;
    const Clock::time_point sentAt = it->second;
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - sentAt).count();
    // Texts sent before this one were replaced before the window showed them
    // (the view keeps only the latest); forget them, or the bench's own
    // bookkeeping would grow the memory it measures.
    std::erase_if(sent_, [&](const auto& entry) { return entry.second <= sentAt; });
    return us;
  }
  std::size_t updates() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_.size();
  }

 private:
  engine::FormView& next_;
  std::mutex mutex_;
  std::map<std::string, Clock::time_point> sent_;
};

class QuietMessages final : public MessageService {
 public:
  void Show(QWidget*, const QString& title, const QString& text, MessageIcon) override {
    std::fprintf(stderr, "message: %s: %s\n", qPrintable(title), qPrintable(text));
  }
  void EndProcess(int code) override { std::_Exit(code); }
};

double ThreadCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long ResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  return ProcessEventsWithin(pred, limit);
}

// Delays in 10 us bins up to 200 ms (the last bin takes everything longer).
// Its memory is all touched before the measured span, so that a long run's
// bookkeeping does not grow the resident memory the bench reports.
class DelayHistogram {
 public:
  DelayHistogram() : bins_(20000, 0) {}
  void Add(double us) {
    bins_[std::min(bins_.size() - 1, static_cast<std::size_t>(us / 10))] += 1;
    ++count_;
  }
  std::uint64_t count() const { return count_; }
  // Upper edge of the bin holding the value at rank p (nearest rank), in us.
  double Percentile(double p) const {
    if (count_ == 0) return 0;
    const auto rank = static_cast<std::uint64_t>(p * static_cast<double>(count_ - 1));
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i < bins_.size(); ++i) {
      seen += bins_[i];
      if (seen > rank) return 10.0 * static_cast<double>(i + 1);
    }
    return 10.0 * static_cast<double>(bins_.size());
  }

 private:
  std::vector<std::uint64_t> bins_;
  std::uint64_t count_ = 0;
};

// The reads the drive was asked for while capturing, in order. Capturing is
// off outside the short stretches that look at one cycle, so that a long run
// keeps no log and the memory it measures stays the tool's.
class ReadLog {
 public:
  void Add(const sim::Request& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!capturing_ || reads_.size() >= kLimit) return;
    if (request.meaning.rfind("Read", 0) == 0) reads_.push_back(request.meaning);
  }
  // The reads of one poll cycle (sim::PollCycleOf) in the next 300 reads.
  std::vector<std::string> Cycle() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      reads_.clear();
      capturing_ = true;
    }
    WaitFor(
        [&] {
          std::lock_guard<std::mutex> lock(mutex_);
          return reads_.size() >= kLimit;
        },
        std::chrono::seconds(30));
    std::vector<std::string> reads;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      capturing_ = false;
      reads.swap(reads_);
    }
    return sim::PollCycleOf(reads);
  }

 private:
  static constexpr std::size_t kLimit = 300;
  std::mutex mutex_;
  bool capturing_ = false;
  std::vector<std::string> reads_;
};

// "9 reads: ReadA, ReadB x2, ..." (kinds in the cycle's order, repeats counted).
std::string Describe(const std::vector<std::string>& cycle) {
  if (cycle.empty()) return "none (the reads did not repeat)";
  std::string text = std::to_string(cycle.size()) + " reads:";
  for (std::size_t i = 0; i < cycle.size();) {
    std::size_t same = 1;
    while (i + same < cycle.size() && cycle[i + same] == cycle[i]) ++same;
    text += (i == 0 ? " " : ", ") + cycle[i];
    if (same > 1) text += " x" + std::to_string(same);
    i += same;
  }
  return text;
}

// Poll cycles a second over a stretch of the given length.
double CyclesPerSecond(std::chrono::seconds span) {
  const std::uint64_t before = engine::Session().MotionReadings.load();
  const auto start = Clock::now();
  WaitFor([] { return false; }, span);
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  return static_cast<double>(engine::Session().MotionReadings.load() - before) / wall;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 10;
  bool withTrend = false;
  int paceBaud = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--trend") {
      withTrend = true;
    } else if (arg == "--paced" && i + 1 < argc) {
      paceBaud = std::max(0, std::atoi(argv[++i]));
    } else if (!arg.empty() && arg[0] != '-') {
      seconds = std::max(1, std::atoi(arg.c_str()));
    } else {
      std::fprintf(stderr, "usage: gui_bench [seconds] [--trend] [--paced BAUD]\n");
      return 2;
    }
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ChooseWindowFont();

  char pattern[] = "/tmp/gui-bench-XXXXXX";
  const char* folder = mkdtemp(pattern);
  if (!folder) return 1;
  const std::string ports = std::string(folder) + "/ports";
  serial::SetPortFolder(ports);
  if (!serial::EnsurePortFolder()) return 1;
  ReadLog readLog;
  sim::Simulator simulator(sim::Options{.portFolder = ports,
                                        .paceBaud = paceBaud,
                                        .motion = sim::Motion::kDynamic,
                                        .logLimit = 0,
                                        .onRequest = [&](const sim::Request& request) { readLog.Add(request); }});
  if (!simulator.Start()) return 1;

  QuietMessages messages;
  SetMessageService(&messages);
  Form1 form;
  if (!form.Load()) return 1;
  form.show();
  form.ui.Combo1->setCurrentIndex(form.ui.Combo1->findText(QStringLiteral("COM%1").arg(simulator.ComNumber())));
  form.ui.Combo2->setCurrentIndex(form.ui.Combo2->findText(QStringLiteral("115200")));
  form.Command1_Click();
  if (!WaitFor([&] { return !form.Timer1.isActive() && !form.cycleControlsLocked(); }, std::chrono::seconds(20)) ||
      !form.ui.Picture1->isEnabled()) {
    std::fprintf(stderr, "gui_bench: the handshake did not succeed\n");
    return 1;
  }

  StampingView stamping(engine::View());
  engine::SetView(&stamping);
  DelayHistogram delays;
  QObject::connect(form.ui.Text3, &QLineEdit::textChanged, [&](const QString& text) {
    const double us = stamping.ShownAfterUs(text.toStdString());
    if (us >= 0) delays.Add(us);
  });
  // The drive runs toward the near limit the whole time: every poll shows a new
  // position. At 10 rpm (640 raw) it covers 640,000 pulses a second, so even a
  // ten-minute run stays far from the limit and within 32 bits.
  simulator.SetLayout(1, sim::Layout{.farLimitAt = -2000000000, .nearLimitAt = 2000000000,
                                     .originLow = 1900000000, .originHigh = 1900000001});
  simulator.SetWordRegister(1, 0x0040, 640);
  engine::StartThread([] { engine::JogTowardThread(engine::Session().CurrentAxis.load()); });
  WaitFor([] { return engine::Session().MotionBusy.load(); }, std::chrono::seconds(5));

  // The reads of a cycle and the cycle rate with the trend closed; with
  // --trend, then the window opened by its button with a span of 2 min.
  const std::vector<std::string> cycleClosed = readLog.Cycle();
  double closedRate = 0;
  std::vector<std::string> cycleOpen;
  trend::TrendWindow* trendWindow = nullptr;
  if (withTrend) {
    closedRate = CyclesPerSecond(std::chrono::seconds(5));
    if (!form.ui.Command11->isEnabled()) {
      std::fprintf(stderr, "gui_bench: the trend button is disabled\n");
      return 1;
    }
    form.ui.Command11->click();
    trendWindow = form.trendWindow();
    auto* span = trendWindow ? trendWindow->findChild<QComboBox*>() : nullptr;
    if (!span || span->findText(QStringLiteral("2 min")) < 0) {
      std::fprintf(stderr, "gui_bench: no trend window with a 2 min span\n");
      return 1;
    }
    span->setCurrentIndex(span->findText(QStringLiteral("2 min")));
    if (!WaitFor([&] { return trendWindow->redraws() > 0 && !trendWindow->data().History(0).empty(); },
                 std::chrono::seconds(10))) {
      std::fprintf(stderr, "gui_bench: the trend window did not draw\n");
      return 1;
    }
    cycleOpen = readLog.Cycle();
  }

  const long rssStart = ResidentKb();
  const double cpuStart = ThreadCpuSeconds();
  const auto start = Clock::now();
  const auto refreshesStart = form.EngineRefreshes();
  const std::uint64_t cyclesStart = engine::Session().MotionReadings.load();
  const std::uint64_t redrawsStart = trendWindow ? trendWindow->redraws() : 0;
  const int early = std::min(seconds, 10);
  WaitFor([] { return false; }, std::chrono::seconds(early));
  const long rssEarly = ResidentKb();
  WaitFor([] { return false; }, std::chrono::seconds(seconds - early));
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = ThreadCpuSeconds() - cpuStart;
  const auto refreshes = form.EngineRefreshes() - refreshesStart;
  const long rssEnd = ResidentKb();
  const std::uint64_t cycles = engine::Session().MotionReadings.load();
  const std::uint64_t spanCycles = cycles - cyclesStart;
  const std::uint64_t redraws = trendWindow ? trendWindow->redraws() - redrawsStart : 0;

  engine::StartThread([] { engine::EnableThread(engine::Session().CurrentAxis.load()); });  // ends the JOG
  engine::SetView(nullptr);
  form.close();
  simulator.Stop();

  std::printf("| measure | value |\n|---|---|\n");
  const std::string line = paceBaud > 0 ? "answers paced at " + std::to_string(paceBaud) + " baud" : "unpaced";
  std::printf("| run | %.1f s of polling a simulated drive (%s) while it jogs, trend window %s |\n", wall,
              line.c_str(), withTrend ? "open (2 min span)" : "closed");
  std::printf("| poll cycles (whole run, with the handshake's time) | %llu |\n",
              static_cast<unsigned long long>(cycles));
  std::printf("| poll cycles a second (measured span) | %.1f |\n", static_cast<double>(spanCycles) / wall);
  std::printf("| GUI thread processor time | %.2f %% of one processor |\n", 100.0 * cpu / wall);
  std::printf("| refreshes of the window | %.0f per second |\n", refreshes / wall);
  std::printf("| update to widget, median | %.0f us |\n", delays.Percentile(0.5));
  std::printf("| update to widget, 99th percentile | %.0f us |\n", delays.Percentile(0.99));
  std::printf("| positions shown | %llu |\n", static_cast<unsigned long long>(delays.count()));
  std::printf("| resident memory, start / after %d s / end | %ld kB / %ld kB / %ld kB |\n", early, rssStart,
              rssEarly, rssEnd);
  std::printf("| memory at the end / after %d s | %.4f |\n", early,
              rssEarly > 0 ? static_cast<double>(rssEnd) / rssEarly : 0.0);
  std::printf("| reads of a poll cycle, trend closed | %s |\n", Describe(cycleClosed).c_str());
  if (withTrend) {
    std::printf("| reads of a poll cycle, trend open | %s |\n", Describe(cycleOpen).c_str());
    std::printf("| reads of a cycle, open against closed | %s |\n",
                !cycleOpen.empty() && cycleOpen == cycleClosed ? "identical" : "DIFFERENT");
    std::printf("| poll cycles a second, 5 s closed before opening | %.1f |\n", closedRate);
    std::printf("| cycle time, open (measured span) / closed (5 s before) | %.3f |\n",
                spanCycles > 0 ? closedRate * wall / static_cast<double>(spanCycles) : 0.0);
    std::printf("| trend redraws | %.1f per second |\n", static_cast<double>(redraws) / wall);
  }
  return 0;
}
