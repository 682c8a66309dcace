// gui_bench: the window's side of polling. The tool's window (offscreen
// platform) polls a simulated drive as fast as the polling thread can while
// the drive jogs, so every cycle brings new texts. Reports the window thread's
// processor time, the refreshes per second, the delay from an engine update
// to the widget showing it, the poll cycles per second, the reads of one poll
// cycle as the drive logged them, and the resident memory at the start, 10 s
// into the run and at its end. With the trend window open it reports its
// redraws per second as well, and the reads of a cycle and the cycles per
// second of a short stretch before it was opened, to compare.
//
// With --repeat the drive does not jog: the trend window runs repeat series
// ("重复移动", 5 pairs of 2 revolutions out and back, relative moves set in
// the main window as the operator sets them) back to back for the measured
// span, and every request the drive receives meanwhile is checked: the reads
// must be the polling cycle found with the trend closed, and everything else
// the moves' own commands (CommandHold, WriteTargetPosition, CommandEnable,
// one of each a move, in that order). Counted apart: a target the polling
// writes itself after a move has ended on a limit, a read the drive never
// received and a move's command sent again after an unanswered try (both
// come when the drive answers too late on a busy machine). Any other
// request, or a series that did not complete, makes the exit code 3.
//
// The measured span runs the window's event loop as the application does,
// with no wake-ups of the bench's own, so that the window thread's time is
// the window's.
//
//   gui_bench [seconds] [--trend | --repeat] [--paced BAUD]
//     seconds   default 10; 600 for the ten-minute memory figure
//     --trend   open the trend window (its button, as the operator does) with
//               a span of 2 min before the measured span
//     --repeat  as --trend, then repeat series instead of the jog
//     --paced   the drive sends its answers as a line at BAUD would (11 bits
//               a character); default: it answers at once

#include <stdlib.h>
#include <malloc.h>
#include <sys/resource.h>

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QLineEdit>
#include <QMetaEnum>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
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
#include "ui/trend_window/repeat_series.h"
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

// Runs the window's events for `span` as the application's own loop does. A
// wait that looks at a condition wakes the window's thread every 2 ms
// (ProcessEventsWithin), 500 wake-ups a second that the measured span would
// count as the window's own time.
void RunEventsFor(std::chrono::milliseconds span) {
  if (span.count() <= 0) return;
  QEventLoop loop;
  QTimer::singleShot(span, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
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
class RequestCheck;

class ReadLog {
 public:
  // Every request goes on to `check` as well (nullptr: to none).
  void Forward(RequestCheck* check) { check_.store(check); }
  void Add(const sim::Request& request);
  void AddRead(const sim::Request& request) {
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
  std::atomic<RequestCheck*> check_{nullptr};
};

// Checks, as the drive receives them, the requests of a stretch with repeat
// series: the reads must follow the polling cycle, and every other request
// must belong to a move as the motion panel sends it (CommandHold,
// WriteTargetPosition, CommandEnable). Looked at as they come, on the
// simulator's thread, so that the window's thread does none of it and a long
// run keeps no log; its memory is bounded.
//
// Two things the line itself does are counted apart, not as strangers. A
// request the drive never received: when the drive answers too late (its
// thread starved on a busy machine), the tool gives the answer up and clears
// the line before its next request, which on the pseudo-terminal also throws
// away its own request if the drive had not read it yet; a read of the cycle
// is then missing. And a move's command sent again after a try that got no
// answer in time (the motion panel tries each up to 20 times).
class RequestCheck {
 public:
  explicit RequestCheck(std::vector<std::string> cycle) : cycle_(std::move(cycle)) {}

  void Add(const sim::Request& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!checking_) return;
    recent_[recent_next_++ % recent_.size()] = {request.meaning, request.at, request.answered};
    const std::string& m = request.meaning;
    if (m.rfind("Read", 0) == 0) {
      Read(m);
    } else {
      Command(m);
    }
  }
  void Begin() {
    std::lock_guard<std::mutex> lock(mutex_);
    checking_ = true;
  }
  void End() {
    std::lock_guard<std::mutex> lock(mutex_);
    checking_ = false;
    if (state_ != State::kIdle) Other("(a move's commands cut short)");
  }

  struct Counts {
    std::uint64_t reads = 0;        // in the cycle's order
    std::uint64_t readsMissing = 0;  // reads of the cycle the drive never received
    std::uint64_t holds = 0, targets = 0, enables = 0;
    std::uint64_t moves = 0;        // hold, target, enable in a row
    std::uint64_t resent = 0;       // a move's command again after an unanswered try
    std::uint64_t correctionReads = 0, correctionWrites = 0;  // the polling's own after a move's end
    std::uint64_t other = 0;
    std::vector<std::string> otherExamples;
    // The requests up to the first one out of the ordinary (missing before
    // it, sent again, or other), ms apart, "?" where the drive did not answer.
    std::string firstIrregular;
    std::vector<std::string> firstMove;  // the non-read requests of the first move
    std::set<std::string> targetValues;  // at most kMostTargets
  };
  Counts counts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return counts_;
  }
  std::size_t cycleLength() const { return cycle_.size(); }

 private:
  enum class State { kIdle, kHeld, kTargeted };
  static constexpr std::size_t kMostExamples = 8;
  static constexpr std::size_t kMostTargets = 16;

  void Read(const std::string& m) {
    const auto it = std::find(cycle_.begin(), cycle_.end(), m);
    if (it == cycle_.end()) {
      Other(m);
      return;
    }
    const auto index = static_cast<std::size_t>(it - cycle_.begin());
    const std::size_t n = cycle_.size();
    if (next_ < 0) next_ = static_cast<int>(index);  // the first read sets the phase
    const auto at = static_cast<std::size_t>(next_);
    // The polling aligns the target with the position after a move that
    // ended on a limit: one more position read right after the ports.
    if (m == "ReadActualPosition" && index != at && cycle_[(at + n - 1) % n] == "ReadIoPorts") {
      Irregular();
      ++counts_.correctionReads;
      return;
    }
    const std::size_t ahead = (index + n - at) % n;  // reads of the cycle passed over
    if (ahead == n - 1) {
      Other(m);  // the read just made, again: the polling never does that
    } else if (ahead > 0) {
      Irregular();
      counts_.readsMissing += ahead;
      ++counts_.reads;
    } else {
      ++counts_.reads;
    }
    next_ = static_cast<int>((index + 1) % n);
  }

  void Command(const std::string& m) {
    if (counts_.moves == 0 && counts_.firstMove.size() < 3) counts_.firstMove.push_back(m);
    const std::string previous = last_command_;
    last_command_ = m;
    const bool target = m.rfind("WriteTargetPosition ", 0) == 0;
    if (m == "CommandHold" && state_ == State::kIdle) {
      ++counts_.holds;
      state_ = State::kHeld;
    } else if (target && state_ == State::kHeld) {
      ++counts_.targets;
      if (counts_.targetValues.size() < kMostTargets) counts_.targetValues.insert(m.substr(20));
      state_ = State::kTargeted;
    } else if (m == "CommandEnable" && state_ == State::kTargeted) {
      ++counts_.enables;
      ++counts_.moves;
      state_ = State::kIdle;
    } else if (m == previous && (m == "CommandHold" || target || m == "CommandEnable")) {
      Irregular();
      ++counts_.resent;
    } else if (target && state_ == State::kIdle) {
      Irregular();
      ++counts_.correctionWrites;  // not a move's: the polling's after a move's end
    } else {
      Other(m);
    }
  }

  // Keeps the requests that led to the first irregular one.
  void Irregular() {
    if (!counts_.firstIrregular.empty()) return;
    const std::size_t n = std::min(recent_next_, recent_.size());
    Clock::time_point previous{};
    for (std::size_t i = recent_next_ - n; i < recent_next_; ++i) {
      const Recent& r = recent_[i % recent_.size()];
      char gap[32] = "";
      if (previous != Clock::time_point{}) {
        std::snprintf(gap, sizeof gap, " +%.1f", std::chrono::duration<double, std::milli>(r.at - previous).count());
      }
      counts_.firstIrregular += (counts_.firstIrregular.empty() ? "" : ", ") + r.meaning + gap + (r.answered ? "" : " ?");
      previous = r.at;
    }
  }

  void Other(const std::string& m) {
    Irregular();
    ++counts_.other;
    if (counts_.otherExamples.size() < kMostExamples) counts_.otherExamples.push_back(m);
  }

  struct Recent {
    std::string meaning;
    Clock::time_point at;
    bool answered = false;
  };

  const std::vector<std::string> cycle_;
  std::array<Recent, 12> recent_{};
  std::size_t recent_next_ = 0;
  std::mutex mutex_;
  bool checking_ = false;
  int next_ = -1;  // index of the read expected next; -1: none seen yet
  State state_ = State::kIdle;
  std::string last_command_;
  Counts counts_;
};

void ReadLog::Add(const sim::Request& request) {
  AddRead(request);
  if (RequestCheck* check = check_.load()) check->Add(request);
}

// Runs repeat series back to back through the trend window's own button:
// each one's end, once the window has its summary, starts the next.
class SeriesRunner {
 public:
  explicit SeriesRunner(trend::TrendWindow& window) : window_(window) {
    QObject::connect(&window_.repeatSeries(), &trend::RepeatSeries::ended, &window_,
                     [this](trend::RepeatSeries::End why) { Ended(why); });
    // Looks for the summary only between a series' end and the next start.
    look_.setInterval(20);
    QObject::connect(&look_, &QTimer::timeout, &window_, [this] { NextWhenSummarised(); });
  }

  // Clicks the button; false when no series started.
  bool Click() {
    summarised_ = window_.seriesSummarised();
    window_.repeatButton().click();
    if (!window_.repeatSeries().running()) return false;
    ++started_;
    return true;
  }
  // No further series; one under way runs to its end.
  void Finish() {
    finishing_ = true;
    look_.stop();
  }
  bool running() const { return window_.repeatSeries().running(); }

  int started() const { return started_; }
  int completed() const { return completed_; }
  int summarised() const { return window_.seriesSummarised(); }
  std::uint64_t movesStarted() const { return moves_ + (running() ? window_.repeatSeries().movesStarted() : 0); }
  const std::map<std::string, int>& otherEnds() const { return other_ends_; }
  int refusals() const { return refusals_; }

 private:
  void Ended(trend::RepeatSeries::End why) {
    moves_ += static_cast<std::uint64_t>(window_.repeatSeries().movesStarted());
    if (why == trend::RepeatSeries::End::kCompleted) {
      ++completed_;
    } else {
      ++other_ends_[QMetaEnum::fromType<trend::RepeatSeries::End>().valueToKey(static_cast<int>(why))];
      return;
    }
    if (finishing_) return;
    ended_at_ = Clock::now();
    look_.start();
  }
  void NextWhenSummarised() {
    // The window summarises a series as its figures complete; a series it
    // never summarises would still be followed by the next after 5 s.
    if (window_.seriesSummarised() <= summarised_ && Clock::now() - ended_at_ < std::chrono::seconds(5)) return;
    look_.stop();
    if (finishing_) return;
    if (!Click()) ++refusals_;
  }

  trend::TrendWindow& window_;
  QTimer look_;
  bool finishing_ = false;
  int started_ = 0;
  int completed_ = 0;
  int summarised_ = 0;
  int refusals_ = 0;
  std::uint64_t moves_ = 0;
  Clock::time_point ended_at_{};
  std::map<std::string, int> other_ends_;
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
  RunEventsFor(span);
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  return static_cast<double>(engine::Session().MotionReadings.load() - before) / wall;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 10;
  bool withTrend = false;
  bool repeat = false;
  int paceBaud = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--trend") {
      withTrend = true;
    } else if (arg == "--repeat") {
      withTrend = true;
      repeat = true;
    } else if (arg == "--paced" && i + 1 < argc) {
      paceBaud = std::max(0, std::atoi(argv[++i]));
    } else if (!arg.empty() && arg[0] != '-') {
      seconds = std::max(1, std::atoi(arg.c_str()));
    } else {
      std::fprintf(stderr, "usage: gui_bench [seconds] [--trend | --repeat] [--paced BAUD]\n");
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
  // ten-minute run stays far from the limit and within 32 bits. The repeat
  // series keep the drive's own speed (2 revolutions in about a second, a
  // series of 5 pairs in some 15 s), out and back, far from either limit.
  simulator.SetLayout(1, sim::Layout{.farLimitAt = -2000000000, .nearLimitAt = 2000000000,
                                     .originLow = 1900000000, .originHigh = 1900000001});
  if (!repeat) {
    simulator.SetWordRegister(1, 0x0040, 640);
    engine::StartThread([] { engine::JogTowardThread(engine::Session().CurrentAxis.load()); });
    WaitFor([] { return engine::Session().MotionBusy.load(); }, std::chrono::seconds(5));
  }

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

  // Relative moves of 2 revolutions, typed as the operator types them, and
  // 5 pairs a series; the requests checked from the first series on.
  RequestCheck check(cycleClosed);
  std::unique_ptr<SeriesRunner> series;
  if (repeat) {
    form.ui.Option1->click();
    form.ui.Combo5->setCurrentIndex(form.ui.Combo5->findText(QStringLiteral("圈")));
    form.ui.Text5->setText(QStringLiteral("2"));  // after the unit: choosing one empties the box
    trendWindow->repeatCount().setValue(5);
    series = std::make_unique<SeriesRunner>(*trendWindow);
    readLog.Forward(&check);
    check.Begin();
  }

  const long rssStart = ResidentKb();
  const double cpuStart = ThreadCpuSeconds();
  const auto start = Clock::now();
  const auto refreshesStart = form.EngineRefreshes();
  const std::uint64_t cyclesStart = engine::Session().MotionReadings.load();
  const std::uint64_t redrawsStart = trendWindow ? trendWindow->redraws() : 0;
  if (series && !series->Click()) {
    std::fprintf(stderr, "gui_bench: the repeat series did not start\n");
    return 1;
  }
  const int early = std::min(seconds, 10);
  RunEventsFor(std::chrono::seconds(early));
  const long rssEarly = ResidentKb();
  // Every minute the resident memory as it is, and after the allocator has
  // given back what it holds free: the first grows with freed pieces the
  // allocator keeps, the second only with what the program still holds.
  struct MemorySample {
    int atS;
    long rawKb;
    long trimmedKb;
  };
  std::vector<MemorySample> memory;
  for (int at = early; at < seconds;) {
    const int step = std::min(60 - at % 60, seconds - at);
    RunEventsFor(std::chrono::seconds(step));
    at += step;
    if (at % 60 != 0 || at == seconds) continue;
    const long raw = ResidentKb();
    malloc_trim(0);
    memory.push_back({at, raw, ResidentKb()});
  }
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = ThreadCpuSeconds() - cpuStart;
  const auto refreshes = form.EngineRefreshes() - refreshesStart;
  const long rssEnd = ResidentKb();
  const std::uint64_t cycles = engine::Session().MotionReadings.load();
  const std::uint64_t spanCycles = cycles - cyclesStart;
  const std::uint64_t redraws = trendWindow ? trendWindow->redraws() - redrawsStart : 0;

  // The series under way runs to its end (5 pairs take a few seconds), so that
  // every move checked is a whole one.
  bool lastEnded = true;
  if (series) {
    series->Finish();
    lastEnded = WaitFor([&] { return !series->running(); }, std::chrono::seconds(60));
    readLog.Forward(nullptr);
    check.End();
  }

  if (!repeat) engine::StartThread([] { engine::EnableThread(engine::Session().CurrentAxis.load()); });  // ends the JOG
  engine::SetView(nullptr);
  form.close();
  simulator.Stop();

  std::printf("| measure | value |\n|---|---|\n");
  const std::string line = paceBaud > 0 ? "answers paced at " + std::to_string(paceBaud) + " baud" : "unpaced";
  std::printf("| run | %.1f s of polling a simulated drive (%s) %s, trend window %s |\n", wall, line.c_str(),
              repeat ? "through repeat series" : "while it jogs", withTrend ? "open (2 min span)" : "closed");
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
  for (const MemorySample& m : memory) {
    std::printf("| resident memory at %d s, as it is / after malloc_trim | %ld kB / %ld kB |\n", m.atS, m.rawKb,
                m.trimmedKb);
  }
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
  if (!series) return 0;

  // The requests of the series: the reads of the polling, the moves' commands.
  const RequestCheck::Counts counts = check.counts();
  const std::uint64_t moves = series->movesStarted();
  std::string ends;
  for (const auto& [why, n] : series->otherEnds()) ends += " " + why + " x" + std::to_string(n);
  std::printf("| repeat series (5 pairs of 2 revolutions) | %d started, %d completed, %d summarised%s%s |\n",
              series->started(), series->completed(), series->summarised(),
              ends.empty() ? "" : "; ended otherwise:", ends.c_str());
  if (series->refusals() > 0) std::printf("| series the button did not start | %d |\n", series->refusals());
  if (!lastEnded) std::printf("| the last series | did not end within 60 s |\n");
  std::printf("| moves the series started | %llu |\n", static_cast<unsigned long long>(moves));
  std::string first;
  for (const std::string& m : counts.firstMove) first += (first.empty() ? "" : ", ") + m;
  std::printf("| requests of the first move, but reads | %s |\n", first.c_str());
  std::printf("| reads in the polling cycle's order | %llu (%.1f cycles of %zu) |\n",
              static_cast<unsigned long long>(counts.reads),
              static_cast<double>(counts.reads) / static_cast<double>(std::max<std::size_t>(1, check.cycleLength())),
              check.cycleLength());
  std::printf("| reads of the cycle the drive never received (the tool cleared the line first) | %llu |\n",
              static_cast<unsigned long long>(counts.readsMissing));
  std::string targets;
  for (const std::string& t : counts.targetValues) targets += (targets.empty() ? "" : ", ") + t;
  std::printf("| CommandHold / WriteTargetPosition / CommandEnable | %llu / %llu / %llu, %llu moves in that order "
              "(targets: %s) |\n",
              static_cast<unsigned long long>(counts.holds), static_cast<unsigned long long>(counts.targets),
              static_cast<unsigned long long>(counts.enables), static_cast<unsigned long long>(counts.moves),
              targets.c_str());
  std::printf("| a move's command sent again after an unanswered try | %llu |\n",
              static_cast<unsigned long long>(counts.resent));
  std::printf("| targets the polling aligned after a move's end (position read / target written) | %llu / %llu |\n",
              static_cast<unsigned long long>(counts.correctionReads),
              static_cast<unsigned long long>(counts.correctionWrites));
  std::string others;
  for (const std::string& m : counts.otherExamples) others += (others.empty() ? "" : ", ") + m;
  std::printf("| any other request | %llu%s%s |\n", static_cast<unsigned long long>(counts.other),
              others.empty() ? "" : ": ", others.c_str());
  if (!counts.firstIrregular.empty()) {
    std::printf("| requests up to the first out of the ordinary (ms apart; ?: not answered) | %s |\n",
                counts.firstIrregular.c_str());
  }
  const bool requestsAsExpected = counts.other == 0 && counts.moves == moves && counts.reads > 0;
  const bool seriesAsExpected = series->completed() > 0 && series->otherEnds().empty() &&
                                series->refusals() == 0 && lastEnded;
  std::printf("| requests | %s |\n", requestsAsExpected ? "as expected" : "NOT AS EXPECTED");
  return requestsAsExpected && seriesAsExpected ? 0 : 3;
}
