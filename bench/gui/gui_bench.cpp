// gui_bench: the window's side of polling. The tool's window (offscreen
// platform) polls an unpaced simulated drive as fast as the polling thread can
// while the drive jogs, so every cycle brings new texts. Reports the GUI
// thread's processor time, the refreshes per second, the delay from an engine
// update to the widget showing it, and the resident memory at the start, 10 s
// into the run and at its end.
//
//   gui_bench [seconds]   (default 10; 600 for the ten-minute memory figure)

#include <stdlib.h>
#include <sys/resource.h>

#include <QApplication>
#include <QLineEdit>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/form_view.h"
#include "engine/shared_state.h"
#include "engine/threads.h"
#include "engine/workers.h"
#include "serial/com_ports.h"
#include "sim/drive_sim.h"
#include "ui/main_window/form1.h"
#include "ui/main_window/window_font.h"
#include "ui/main_window/window_waits.h"
#include "ui/window_services/message_service.h"

namespace {

using Clock = std::chrono::steady_clock;

// Stamps every position text the engine sends, then hands it on to the window.
class StampingView final : public engine::FormView {
 public:
  explicit StampingView(engine::FormView& next) : next_(next) {}
  void SetText(engine::TextBox box, const std::string& text) override {
    if (box == engine::TextBox::Text3) {
      std::lock_guard<std::mutex> lock(mutex_);
      sent_.emplace(text, Clock::now());  // the first time this text was sent
    }
    next_.SetText(box, text);
  }
  void ShowLabel(engine::Label label) override { next_.ShowLabel(label); }
  void SetLampColour(engine::Lamp lamp, engine::LampColour colour) override { next_.SetLampColour(lamp, colour); }
  void SetEnableCaption(const std::string& caption) override { next_.SetEnableCaption(caption); }
  void SetHomingButtonRed(bool red) override { next_.SetHomingButtonRed(red); }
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

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ChooseWindowFont();

  char pattern[] = "/tmp/gui-bench-XXXXXX";
  const char* folder = mkdtemp(pattern);
  if (!folder) return 1;
  const std::string ports = std::string(folder) + "/ports";
  serial::SetPortFolder(ports);
  if (!serial::EnsurePortFolder()) return 1;
  sim::Simulator simulator(sim::Options{.portFolder = ports, .logLimit = 0, .onRequest = {}});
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
  engine::StartThread(engine::JogTowardThread);
  WaitFor([] { return engine::MotionBusy.load(); }, std::chrono::seconds(5));

  const long rssStart = ResidentKb();
  const double cpuStart = ThreadCpuSeconds();
  const auto start = Clock::now();
  const auto refreshesStart = form.EngineRefreshes();
  const int early = std::min(seconds, 10);
  WaitFor([] { return false; }, std::chrono::seconds(early));
  const long rssEarly = ResidentKb();
  WaitFor([] { return false; }, std::chrono::seconds(seconds - early));
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = ThreadCpuSeconds() - cpuStart;
  const auto refreshes = form.EngineRefreshes() - refreshesStart;
  const long rssEnd = ResidentKb();
  const std::uint64_t cycles = engine::MotionReadings.load();

  engine::StartThread(engine::EnableThread);  // ends the JOG
  engine::SetView(nullptr);
  form.close();
  simulator.Stop();

  std::printf("| measure | value |\n|---|---|\n");
  std::printf("| run | %.1f s of polling an unpaced simulated drive while it jogs |\n", wall);
  std::printf("| poll cycles (whole run, with the handshake's time) | %llu |\n",
              static_cast<unsigned long long>(cycles));
  std::printf("| GUI thread processor time | %.2f %% of one processor |\n", 100.0 * cpu / wall);
  std::printf("| refreshes of the window | %.0f per second |\n", refreshes / wall);
  std::printf("| update to widget, median | %.0f us |\n", delays.Percentile(0.5));
  std::printf("| update to widget, 99th percentile | %.0f us |\n", delays.Percentile(0.99));
  std::printf("| positions shown | %llu |\n", static_cast<unsigned long long>(delays.count()));
  std::printf("| resident memory, start / after %d s / end | %ld kB / %ld kB / %ld kB |\n", early, rssStart,
              rssEarly, rssEnd);
  std::printf("| memory at the end / after %d s | %.4f |\n", early,
              rssEarly > 0 ? static_cast<double>(rssEnd) / rssEarly : 0.0);
  return 0;
}
