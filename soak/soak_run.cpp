#include "soak/soak_run.h"

#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <QComboBox>
#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <array>
#include <cstdio>
#include <filesystem>
#include <utility>
#include <fstream>
#include <optional>

#include "engine/axis_motion.h"
#include "engine/drive_session.h"
#include "serial/com_ports.h"
#include "serial/line_kind.h"
#include "sim/tool_line.h"
#include "ui/main_window/form1.h"
#include "ui/trend_window/trend_window.h"

namespace soak {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Waits inside an action have no limit of their own: the watchdog's action
// limit ends the soak with the action's name when one lasts too long.
constexpr auto kUnlimited = 3600s;

// The simulated axes are long, so that a stopped run has seconds left to go:
// an axis that a stop did not halt still moves when the bound below ends.
constexpr sim::Layout kLayout{-400000, 400000, 9600, 11520};
// A move meant to be stopped runs this far toward the far end of the axis:
// 4.7 s at the fastest speed the soak types (64000 a second), so a stop
// after at most 0.7 s leaves it 4 s to go.
constexpr int kStoppedMoveDistance = 300000;

// A stop that reached the drive on a healthy line: the hold waits for the
// bus behind one poll (milliseconds), then the axis may run back the few
// units to its last polled position. The stop sequence gives up the bus
// after at most 3 s, so 3.5 s is enough even for a slow sanitizer build.
constexpr auto kStopBound = 3500ms;
// A stop that faults kept from the drive: the axis stands once its run ends by
// itself, a move at its target or a JOG at a limit. The slowest speed the soak
// types (23040 a second) crosses the whole axis in about 35 s.
constexpr auto kRunOutBound = 45s;

// The largest gap between two heartbeats that still counts as a responsive
// window. The window's own exchanges (handshake, save) block it for one answer
// time-out at a time and run its events between the tries; an operator
// notices a frozen window after about two seconds.
constexpr auto kLargestGapBound = 2000ms;

// Resident memory may grow this much between the end of the warm-up and the
// end of the run: room for Qt's caches and the allocator keeping freed pages,
// far below what a leak per action (window, worker, request) adds up to over
// thousands of actions.
constexpr std::int64_t kMemoryGrowthBoundKiB = 16 * 1024;


// Values the soak types into the parameter boxes, and what the drive must
// then hold (raw, as the request log shows the write).
struct Typed {
  const char* text;
  std::uint32_t raw;
};
struct BoxTable {
  int box;
  const char* parameter;
  std::vector<Typed> values;
};
const std::array<BoxTable, 10> kBoxes = {{
    {14, "InputBandwidth", {{"600", 600}, {"500", 500}, {"800", 800}}},
    {1, "CurrentReduction", {{"60", 60}, {"50", 50}, {"75", 75}}},
    {2, "ReductionWait", {{"700", 700}, {"500", 500}, {"1200", 1200}}},
    {0, "DriveCurrent", {{"3.5", 350}, {"3", 300}, {"2.25", 225}, {"4.25", 425}}},
    {4, "RunSpeed", {{"150", 9600}, {"120", 7680}, {"90", 5760}}},
    {17, "HomingSpeed", {{"150", 9600}, {"120", 7680}, {"100", 6400}}},
    {5, "StartSpeed", {{"1.5", 96}, {"2", 128}, {"1", 64}}},
    {6, "SpeedFilter", {{"12", 12}, {"10", 10}, {"20", 20}}},
    {21, "HomingFilter", {{"7", 7}, {"5", 5}, {"3", 3}}},
    {9, "PulseLength", {{"200", 200}, {"150", 150}, {"250", 250}}},
}};
// The input bandwidth box has no range check: these leave the focus and are
// reported as skipped (empty, and beyond 32 bits).
const std::array<const char*, 2> kSkippedBandwidth = {"", "4294967296"};
// Label of the input bandwidth box, as the skipped report names it.
constexpr int kBandwidthCaption = 18;

std::uint16_t Swap16(std::uint32_t value) {
  return static_cast<std::uint16_t>(((value & 0xFF) << 8) | ((value >> 8) & 0xFF));
}

}  // namespace

bool HandshakeWatch::eventFilter(QObject*, QEvent* event) {
  if (event->type() == QEvent::Timer && onTick) onTick();
  return false;
}

Soak::Soak(SoakOptions options) : options_(options), random_(options.seed) {}

Soak::~Soak() {
  if (form_) {
    form_->close();
    delete form_;
    form_ = nullptr;
  }
  SetMessageService(nullptr);
  watchdog_.reset();
  if (sim_) sim_->Stop();
  serial::SetPortFolder("");
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

// --- checks ---

void Soak::Fail(const std::string& what) {
  std::fprintf(stderr, "drive-soak: FAILURE (seed %llu) during '%s': %s\n",
               static_cast<unsigned long long>(options_.seed), watchdog_ ? watchdog_->action() : "start",
               what.c_str());
  std::fflush(stderr);
  failures_.push_back(what);
  end_ = Clock::now();  // the run ends after the action under way
}

std::string Soak::DescribeState() const {
  char text[320];
  std::snprintf(text, sizeof text,
                "ActiveThreadCount=%d MotionBusy=%d HomingIdle=%d StopRequested=%d DriveHealthy=%d "
                "DriveUnreachable=%d AbortRequested=%d CurrentAxis=%d port open=%d",
                engine::Session().ActiveThreadCount.load(), engine::Session().MotionBusy.load(), engine::Session().HomingIdle.load(),
                engine::Session().StopRequested.load(), engine::Session().DriveHealthy.load(), engine::Session().DriveUnreachable.load(),
                engine::Session().AbortRequested.load(), engine::Session().CurrentAxis.load(), engine::Session().PortHandle.load() != 0);
  return text;
}

std::string Soak::DescribeFailure() const {
  // The simulator is thread-safe and lives as long as the soak; the phase
  // text has a lock of its own, since the watch thread reads it too.
  const int slave = engine::Session().CurrentAxis.load();
  std::string text = DescribeState();
  if (sim_ && slave >= 1 && slave <= 6) {
    text += ", drive " + std::to_string(slave) + " moving " + std::to_string(sim_->Moving(slave)) + " enabled " +
            std::to_string(sim_->MotorEnabled(slave)) + " at " + std::to_string(sim_->Position(slave)) +
            " target " + std::to_string(sim_->Target(slave));
  }
  const std::lock_guard lock(phase_mutex_);
  return text + "; phase " + phase_text_;
}

void Soak::SetPhaseText(std::string text) {
  const std::lock_guard lock(phase_mutex_);
  phase_text_ = std::move(text);
}

void Soak::CheckThreadsEnded(const char* after) {
  ++thread_checks_;
  if (const int count = engine::Session().ActiveThreadCount.load(); count != 0) {
    Fail(std::string("ActiveThreadCount is ") + std::to_string(count) + " after " + after);
  }
}

void Soak::AfterStop(int slave) {
  // The tool talks to the selected drive only: faults of the others cannot
  // keep a stop from it.
  if (plan_->LineFaultOn(slave)) {
    // The stop may not have reached the drive; looked at once the line is healthy.
    pending_stops_.push_back({slave});
    return;
  }
  ++stops_checked_;
  if (!hands_.WaitFor([&] { return !sim_->Moving(slave); }, kStopBound)) {
    Fail("drive " + std::to_string(slave) + " still moves " + std::to_string(kStopBound.count()) +
         " ms after '" + watchdog_->action() + "' on a healthy line");
  }
}

void Soak::PendingStopChecks() {
  if (pending_stops_.empty()) return;
  SettleTool();
  for (const PendingStop& stop : std::exchange(pending_stops_, {})) {
    ++stops_checked_;
    if (!hands_.WaitFor([&] { return !sim_->Moving(stop.slave); }, kRunOutBound)) {
      Fail("drive " + std::to_string(stop.slave) + " still moves " + std::to_string(kRunOutBound.count()) +
           " s after the line became healthy again, after a stop under faults");
    }
  }
}

void Soak::CheckParameters(int slave, const char* when) {
  ++parameter_checks_;
  const ParameterLedger::Verdict verdict = ledger_.Check(*sim_, slave);
  explained_parameters_ += verdict.explained;
  for (const std::string& failure : verdict.failures) Fail(failure + " " + when);
}

void Soak::LookAtWrongWrites() {
  for (const std::string& wrong : ledger_.TakeWrongWrites()) Fail(wrong);
}

bool Soak::ToolIdle() const {
  return !engine::Session().MotionBusy.load() && engine::Session().HomingIdle.load() && engine::Session().ActiveThreadCount.load() <= 1;
}

bool Soak::PanelsReady() const {
  return form_->communicationOpen() && !form_->cycleControlsLocked() && !form_->Timer1.isActive() &&
         form_->ui.Picture1->isEnabled();
}

bool Soak::MotionReady() const { return PanelsReady() && form_->ui.Frame1->isEnabled(); }

void Soak::SettleTool() {
  // A worker just started may not have made the axis busy yet.
  hands_.Pause(100ms);
  hands_.WaitFor([this] { return ToolIdle(); }, kUnlimited);
}

std::int64_t Soak::ResidentKiB() {
  // Freed memory that the allocator keeps for later is no growth: the trend
  // window's rings, freed at its close, would otherwise count once more at
  // each opening, the allocator serving the next from fresh pages.
  malloc_trim(0);
  std::ifstream statm("/proc/self/statm");
  std::int64_t size = 0;
  std::int64_t resident = 0;
  if (!(statm >> size >> resident)) return -1;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// --- the window ---

void Soak::NewWindow() {
  form_ = new Form1();
  form_->Timer1.installEventFilter(&handshake_watch_);
  if (!form_->Load()) {
    Fail("the window did not load");
    return;
  }
  form_->show();
  hands_.Activate();
}

void Soak::CloseWindow(const char* why) {
  const bool wasOpen = form_->communicationOpen();
  const int slave = engine::Session().CurrentAxis.load();
  form_->close();
  CheckThreadsEnded(why);
  if (engine::Session().PortHandle.load() != 0) Fail(std::string("the port is still open after ") + why);
  delete form_;
  form_ = nullptr;
  if (wasOpen) AfterStop(slave);
}

bool Soak::StartUp() {
  char pattern[] = "/tmp/drive-soak-XXXXXX";
  if (const char* made = mkdtemp(pattern)) folder_ = made;
  if (folder_.empty()) return false;
  const std::string ports = folder_ + "/ports";
  serial::SetPortFolder(ports);
  if (!serial::EnsurePortFolder()) return false;
  sim::Options simOptions;
  simOptions.portFolder = ports;
  simOptions.motion = sim::Motion::kDynamic;  // ramps, lag and settling, as a real drive
  // The soak keeps no log of its own: the ledger takes what it needs as the
  // requests arrive, and a short log keeps memory flat over a long run.
  simOptions.logLimit = 1000;
  simOptions.onRequest = [this](const sim::Request& request) { ledger_.OnRequest(request); };
  if (options_.line) {
    simOptions.delivery = options_.line;
    simOptions.paceBaud = options_.lineBaud;
    simOptions.alignTicks = false;  // ticks fall anywhere, as on a real adapter
  }
  // The window's port is timed as the line the simulator plays.
  serial::SetGivenLineKind(sim::ToolLineKind(simOptions));
  sim_ = std::make_unique<sim::Simulator>(simOptions);
  std::string error;
  if (!sim_->Start(&error)) {
    std::fprintf(stderr, "drive-soak: simulator: %s\n", error.c_str());
    return false;
  }
  for (int slave = 1; slave <= kDrives; ++slave) sim_->SetLayout(slave, kLayout);
  ledger_.Seed(*sim_);
  plan_ = std::make_unique<FaultPlan>(*sim_, random_);
  plan_->onLineFault = [this](int slave, bool faulty) { ledger_.SetLineFault(slave, faulty); };
  messages_.onFailure = [this](const std::string& what) { Fail(what); };
  messages_.verbose = options_.verbose;
  SetMessageService(&messages_);
  handshake_watch_.onTick = [this] {
    ++thread_checks_;
    if (const int count = engine::Session().ActiveThreadCount.load(); count != 0 && !form_->closing()) {
      Fail("a handshake began while " + std::to_string(count) + " engine thread(s) still ran");
    }
  };

  const bool asan =
#ifdef SOAK_UNDER_ASAN
      true;
#else
      false;
#endif
  WatchBounds bounds;
  bounds.patience = 45s;
  bounds.actionLimit = asan ? 240s : 150s;
  bounds.stallLimit = asan ? 60s : 30s;
  watchdog_ = std::make_unique<Watchdog>(bounds, options_.seed);
  watchdog_->describeState = [this] { return DescribeFailure(); };
  watchdog_->onPatienceLost = [this](int presses) {
    // The operator presses stop: the waits without a limit end on it.
    if (form_ && form_->ui.Picture1->isEnabled() && form_->ui.Command7->isEnabled()) {
      Count("stop pressed while a wait went on");
      hands_.Click(form_->ui.Command7);
    }
    // A second time, the line is mended as well. A drive that answers later
    // than the exchange waits for an owed answer can still have its answers
    // taken for a later read's (the answer names no register), so the polled
    // speed may read as motion while the axis stands still, and the move's
    // wait for rest goes on for as long as the line stays so; it ends once
    // the line is sound.
    if (presses >= 2 && plan_->Active()) {
      Count("line mended while a wait went on");
      plan_->Clear();
      SetPhaseText("healthy (mended during a wait)");
    }
  };
  watchdog_->Start();
  NewWindow();
  return failures_.empty();
}

// --- the run ---

template <typename Body>
void Soak::Do(const char* name, Body&& body) {
  watchdog_->BeginAction(name);
  const auto began = Clock::now();
  body();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
  watchdog_->EndAction();
  if (options_.verbose) std::printf("  %s: %lld ms\n", name, static_cast<long long>(took.count()));
  if (took > longest_action_) {
    longest_action_ = took;
    longest_action_name_ = name;
  }
}

int Soak::Run() {
  std::printf("drive-soak: seed %llu, %lld s\n", static_cast<unsigned long long>(options_.seed),
              static_cast<long long>(options_.duration.count()));
  std::fflush(stdout);
  const auto start = Clock::now();
  end_ = start + options_.duration;
  warm_until_ = start + options_.duration / 4;
  if (!StartUp()) {
    std::fprintf(stderr, "drive-soak: could not start\n");
    return 2;
  }
  // Sensors of a flickering drive change while the window waits, too.
  QTimer flicker;
  flicker.setInterval(150);
  QObject::connect(&flicker, &QTimer::timeout, [this] { plan_->Flicker(); });
  flicker.start();
  // With --verbose, the state of a long action every 5 s.
  QTimer progress;
  progress.setInterval(5000);
  QObject::connect(&progress, &QTimer::timeout, [this] {
    const int slave = engine::Session().CurrentAxis.load();
    std::printf("    ... %s: %s, drive %d moving %d enabled %d at %d\n", watchdog_->action(), DescribeState().c_str(),
                slave, sim_->Moving(slave), sim_->MotorEnabled(slave), sim_->Position(slave));
  });
  if (options_.verbose) progress.start();

  while (Clock::now() < end_) {
    Phase();
    if (memory_start_kib_ < 0 && Clock::now() >= warm_until_) memory_start_kib_ = ResidentKiB();
  }
  flicker.stop();
  if (failures_.empty()) Finish();
  const auto ran = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start);

  // --- figures ---
  std::printf("drive-soak: seed %llu, ran %lld s (asked %lld s)\n", static_cast<unsigned long long>(options_.seed),
              static_cast<long long>(ran.count()), static_cast<long long>(options_.duration.count()));
  std::printf("actions:\n");
  for (const auto& [what, n] : done_) std::printf("  %-40s %llu\n", what.c_str(), static_cast<unsigned long long>(n));
  std::printf("messages (%llu):\n", static_cast<unsigned long long>(messages_.shown));
  for (const auto& [title, n] : messages_.byTitle) {
    std::printf("  %-40s %llu\n", qPrintable(title), static_cast<unsigned long long>(n));
  }
  std::printf("faults injected (%llu phases of %llu):\n", static_cast<unsigned long long>(fault_phases_),
              static_cast<unsigned long long>(phases_));
  for (const auto& [kind, n] : plan_->Injected()) {
    std::printf("  %-40s %llu\n", kind.c_str(), static_cast<unsigned long long>(n));
  }
  std::printf("checks: thread count %llu, axis at rest %llu, parameters %llu (values left by an undo lost to "
              "faults: %llu)\n",
              static_cast<unsigned long long>(thread_checks_), static_cast<unsigned long long>(stops_checked_),
              static_cast<unsigned long long>(parameter_checks_),
              static_cast<unsigned long long>(explained_parameters_));
  std::printf("longest action: %s, %lld ms\n", longest_action_name_, static_cast<long long>(longest_action_.count()));
  const auto gap = watchdog_->LargestGap();
  std::printf("largest gap of the window's thread: %lld ms (bound %lld ms)\n", static_cast<long long>(gap.count()),
              static_cast<long long>(kLargestGapBound.count()));
  if (gap > kLargestGapBound) {
    failures_.push_back("the window's thread stood still for " + std::to_string(gap.count()) + " ms");
  }
  std::printf("resident memory: %lld KiB after the warm-up, %lld KiB at the end", static_cast<long long>(memory_start_kib_),
              static_cast<long long>(memory_end_kib_));
#ifdef SOAK_UNDER_ASAN
  std::printf(" (not checked: the address sanitizer quarantines freed memory)\n");
#else
  std::printf(" (bound: growth of %lld KiB)\n", static_cast<long long>(kMemoryGrowthBoundKiB));
  if (memory_start_kib_ > 0 && memory_end_kib_ - memory_start_kib_ > kMemoryGrowthBoundKiB) {
    failures_.push_back("resident memory grew by " + std::to_string(memory_end_kib_ - memory_start_kib_) + " KiB");
  }
#endif
  if (failures_.empty()) {
    std::printf("result: PASSED\n");
    return 0;
  }
  std::printf("result: FAILED, %zu failure(s) (repeat with --seed %llu):\n", failures_.size(),
              static_cast<unsigned long long>(options_.seed));
  for (const std::string& failure : failures_) std::printf("  %s\n", failure.c_str());
  return 1;
}

void Soak::Phase() {
  ++phases_;
  if (phases_ > 1 && Chance(55)) {
    ++fault_phases_;
    const std::string told = plan_->BeginFaultPhase(engine::Session().CurrentAxis.load());
    if (options_.verbose) std::printf("faults:%s\n", told.c_str());
    SetPhaseText("faults:" + told);
  } else {
    plan_->Clear();
    SetPhaseText("healthy");
    if (options_.verbose) std::printf("healthy\n");
    Do("stop checks on a healthy line", [this] { PendingStopChecks(); });
  }
  const int actions = Pick(2, 6);
  for (int i = 0; i < actions && Clock::now() < end_; ++i) {
    Act();
    LookAtWrongWrites();
  }
}

void Soak::Act() {
  if (!form_) {
    Do("open the window", [this] { NewWindow(); });
    return;
  }
  if (!form_->communicationOpen()) {
    const int roll = Pick(1, 100);
    if (roll <= 85) {
      OpenCommunication();
    } else if (roll <= 95) {
      Do("choose an axis while closed", [this] {
        form_->ui.Combo6->setCurrentIndex(Pick(0, 5));
        Count("axis chosen while closed");
      });
    } else {
      ReopenWindow();
    }
    return;
  }
  if (!PanelsReady()) {
    // A handshake failed under faults: the operator chooses the axis again,
    // closes, or waits.
    const int roll = Pick(1, 100);
    if (roll <= 35) {
      ChangeAxis();
    } else if (roll <= 65) {
      CloseCommunication();
    } else if (roll <= 75) {
      ReopenWindow();
    } else {
      Do("wait", [this] {
        hands_.Pause(std::chrono::milliseconds(Pick(100, 800)));
        Count("waited with the panels disabled");
      });
    }
    return;
  }
  // Moves come often: a stopped move is where a stop that does not halt the
  // drive shows.
  const int roll = Pick(1, 100);
  if (roll <= 12) {
    Jog();
  } else if (roll <= 41) {
    Move();
  } else if (roll <= 53) {
    Homing();
  } else if (roll <= 58) {
    StopClick();
  } else if (roll <= 60) {
    EnableOrFree();
  } else if (roll <= 62) {
    ToggleTrendWindow();
  } else if (roll <= 65) {
    SetZero();
  } else if (roll <= 77) {
    Save();
  } else if (roll <= 87) {
    ChangeAxis();
  } else if (roll <= 94) {
    CloseCommunication();
  } else if (roll <= 98) {
    ReopenWindow();
  } else {
    CloseWindowDuringCycle();
  }
}

void Soak::Finish() {
  plan_->Clear();
  Do("finish", [this] {
    PendingStopChecks();
    if (form_ && form_->communicationOpen()) {
      // The stop also reaches every axis whose end the tool could not confirm.
      if ((!ToolIdle() || engine::AnyPossiblyMoving()) && form_->ui.Picture1->isEnabled()) {
        hands_.Click(form_->ui.Command7);
      }
      SettleTool();
      hands_.WaitFor([this] { return !form_->cycleControlsLocked() && !form_->Timer1.isActive(); }, kUnlimited);
      const int slave = engine::Session().CurrentAxis.load();
      hands_.Click(form_->ui.Command1);
      if (form_->communicationOpen()) {
        Fail("the communication did not close at the end (" + messages_.lastText.toStdString() + ")");
      }
      CheckThreadsEnded("the last close of the communication");
      AfterStop(slave);
    }
    // Not only the selected drive: a JOG or a stop that went to another axis
    // than the operator meant would leave that one running.
    for (int slave = 1; slave <= kDrives; ++slave) {
      if (sim_->Moving(slave)) {
        Fail("drive " + std::to_string(slave) + " still moves after the last close of the communication");
      }
    }
    for (int slave = 1; slave <= kDrives; ++slave) CheckParameters(slave, "at the end");
    // Its rings are bounded, and full after a long opening: measured closed.
    if (form_ && form_->trendWindow()) {
      form_->trendWindow()->close();
      hands_.Pause(std::chrono::milliseconds(100));
    }
    memory_end_kib_ = ResidentKiB();
    if (form_) CloseWindow("the last close of the window");
  });
}

// --- actions ---

void Soak::OpenCommunication() {
  Do("open the communication", [this] {
    Ui::Form1& ui = form_->ui;
    ui.Combo1->setCurrentIndex(ui.Combo1->findText(QStringLiteral("COM%1").arg(sim_->ComNumber())));
    static const char* const kBauds[] = {"115200", "57600", "19200"};
    // A paced line answers at its own rate: the window asks for that one.
    const QString baud = QString::fromUtf8(kBauds[Pick(0, 2)]);
    ui.Combo2->setCurrentIndex(
        ui.Combo2->findText(options_.line ? QString::number(options_.lineBaud) : baud));
    if (!ui.Command1->isEnabled()) {
      Fail("the open button is disabled with a port and a baud chosen");
      return;
    }
    hands_.Click(ui.Command1);
    hands_.WaitFor([this] { return !form_->Timer1.isActive() && !form_->cycleControlsLocked(); }, kUnlimited);
    Count(PanelsReady() ? "open the communication" : "open the communication (handshake failed)");
    WarmUpTrendWindow();
  });
}

void Soak::CloseCommunication() {
  Do("close the communication", [this] {
    const int slave = engine::Session().CurrentAxis.load();
    const bool busy = !(!engine::Session().MotionBusy.load() && engine::Session().HomingIdle.load());
    if (!form_->ui.Command1->isEnabled()) return;
    MeddleDuringWait();
    hands_.Click(form_->ui.Command1);
    if (form_->communicationOpen()) {
      Count(busy ? "close refused while busy" : "close refused");
      return;
    }
    Count("close the communication");
    CheckThreadsEnded("closing the communication");
    AfterStop(slave);
  });
}

void Soak::ChangeAxis() {
  Do("change the axis", [this] {
    if (!form_->ui.Combo6->isEnabled()) return;
    QComboBox* list = form_->ui.Combo6;
    const int busyBefore = !ToolIdle();
    MeddleDuringWait();
    list->setCurrentIndex(Pick(0, 5));
    hands_.WaitFor([this] { return !form_->Timer1.isActive() && !form_->cycleControlsLocked(); }, kUnlimited);
    Count(busyBefore ? "change the axis while busy" : "change the axis");
  });
}

void Soak::MeddleDuringWait() {
  if (!Chance(60)) return;
  const int what = Pick(1, 3);
  const auto delay = std::chrono::milliseconds(Pick(5, 400));
  // Timed on the window: gone with it, should it close meanwhile.
  QTimer::singleShot(delay, form_, [this, what] {
    Ui::Form1& ui = form_->ui;
    switch (what) {
      case 1: {
        QPushButton* button = form_->Command5[Pick(0, 1)];
        if (!button->isVisible() || !button->isEnabled()) return;
        Count("JOG pressed while the window waits");
        hands_.Press(button);
        QTimer::singleShot(std::chrono::milliseconds(Pick(20, 600)), button,
                           [this, button] { hands_.Release(button); });
        return;
      }
      case 2:
        Count("another axis picked while the window waits");
        ui.Combo6->setCurrentIndex(Pick(0, 5));
        return;
      default:
        if (!ui.Command7->isEnabled()) return;
        Count("stop clicked while the window waits");
        hands_.Click(ui.Command7);
        return;
    }
  });
}

void Soak::Jog() {
  Do("JOG", [this] {
    if (!MotionReady()) return;
    Ui::Form1& ui = form_->ui;
    if (ui.Command9->text() == QStringLiteral("使能")) {
      hands_.Click(ui.Command9);
      hands_.WaitFor([&] { return ui.Command9->text() != QStringLiteral("使能"); }, 1s);
    }
    const int slave = engine::Session().CurrentAxis.load();
    QPushButton* button = form_->Command5[Pick(0, 1)];
    hands_.Press(button);
    hands_.Pause(std::chrono::milliseconds(Pick(100, 900)));
    hands_.Release(button);
    Count("JOG");
    AfterStop(slave);
  });
}

void Soak::Move() {
  Do("move", [this] {
    if (!PanelsReady()) return;
    Ui::Form1& ui = form_->ui;
    const int slave = engine::Session().CurrentAxis.load();
    // Sometimes the operator saves or changes the axis while the move runs:
    // the window then waits, without a limit, for the axis to come to rest.
    const int busyAfter = Chance(20) ? Pick(1, 2) : 0;
    std::optional<SavePlan> plan;
    if (busyAfter == 1 && ui.Picture2->isEnabled() && engine::Session().HomingIdle.load()) plan = TypeSave();
    const bool stopped = !busyAfter && Chance(40);
    const bool relative = stopped || Chance(60);
    hands_.Click(relative ? ui.Option1 : ui.Option2);
    const bool revolutions = !stopped && Chance(40);
    ui.Combo5->setCurrentIndex(revolutions ? 1 : 0);
    // Toward the far end of the axis, as the window shows where it stands.
    const bool downward = ui.Text4->text().toDouble() > 0;
    QString text;
    if (stopped) {
      text = QString::number(kStoppedMoveDistance);
    } else if (revolutions) {
      const double turns = relative ? Pick(1, 5) * 0.5 : Pick(-5, 5) * 0.5;
      text = QString::number(turns);
    } else {
      text = QString::number(relative ? Pick(1000, 60000) : Pick(-60000, 60000));
    }
    if (!hands_.Type(ui.Text5, text)) {
      Count("move: the distance box did not get the focus");
      return;
    }
    QPushButton* button = stopped    ? form_->Command6[downward ? 0 : 1]
                          : relative ? form_->Command6[Pick(0, 1)]
                                     : ui.Command10;
    hands_.Click(button);
    if (plan) {
      Count("save while a move runs");
      RunSave(*plan);
    } else if (busyAfter == 2 && ui.Combo6->isEnabled()) {
      Count("axis change while a move runs");
      MeddleDuringWait();
      ui.Combo6->setCurrentIndex(Pick(0, 5));
      hands_.WaitFor([this] { return !form_->Timer1.isActive() && !form_->cycleControlsLocked(); }, kUnlimited);
    } else if (stopped) {
      hands_.Pause(std::chrono::milliseconds(Pick(50, 700)));
      hands_.Click(ui.Command7);
      Count("move stopped");
      AfterStop(slave);
    } else {
      SettleTool();
      Count(relative ? "move by a distance" : "move to a position");
    }
  });
}

void Soak::Homing() {
  Do("homing", [this] {
    if (!MotionReady()) return;
    static const char* const kModes[] = {"homing on the origin", "homing on the far limit",
                                         "homing on the near limit"};
    const int option = Pick(1, 3);
    if (!hands_.SetHoming(option, QString::number(Pick(0, 2)), Chance(10))) {
      Count("homing settings refused (busy)");
      return;
    }
    if (!MotionReady()) return;
    const int slave = engine::Session().CurrentAxis.load();
    hands_.Click(form_->ui.Command2);
    const std::string mode = kModes[option - 1];
    if (Chance(45)) {
      hands_.Pause(std::chrono::milliseconds(Pick(100, 3000)));
      hands_.Click(form_->ui.Command7);
      Count(mode + ", stopped");
      AfterStop(slave);
    } else {
      SettleTool();
      Count(mode);
    }
  });
}

void Soak::StopClick() {
  Do("stop", [this] {
    const int slave = engine::Session().CurrentAxis.load();
    hands_.Click(form_->ui.Command7);
    Count("stop");
    AfterStop(slave);
  });
}

void Soak::WarmUpTrendWindow() {
  if (trend_warmed_ || memory_start_kib_ >= 0 || !form_->ui.Command11->isEnabled()) return;
  hands_.Click(form_->ui.Command11);
  if (trend::TrendWindow* open = form_->trendWindow()) {
    hands_.Pause(std::chrono::milliseconds(300));
    open->close();
    trend_warmed_ = true;
  }
}

void Soak::ToggleTrendWindow() {
  Do("trend window", [this] {
    if (!trend_warmed_) return;
    if (trend::TrendWindow* open = form_->trendWindow()) {
      open->close();
      Count("trend window closed");
      return;
    }
    if (!form_->ui.Command11->isEnabled()) return;
    hands_.Click(form_->ui.Command11);
    Count(form_->trendWindow() ? "trend window opened" : "trend window did not open");
  });
}

void Soak::EnableOrFree() {
  Do("enable or free", [this] {
    hands_.Click(form_->ui.Command9);
    Count("enable or free");
  });
}

void Soak::SetZero() {
  Do("set zero", [this] {
    hands_.Click(form_->ui.Command4);
    Count("set zero");
  });
}

std::optional<Soak::SavePlan> Soak::TypeSave() {
  Form1& form = *form_;
  Ui::Form1& ui = form.ui;
  SavePlan plan;
  plan.slave = engine::Session().CurrentAxis.load();
  for (QCheckBox* check : {ui.Check1, ui.Check2, ui.Check3}) {
    if (Chance(30)) hands_.Click(check);
  }
  const std::uint32_t control = 0x0800 + (ui.Check2->isChecked() ? 32 : 0) + (ui.Check1->isChecked() ? 64 : 0) +
                                (ui.Check3->isChecked() ? 128 : 0);
  // The control word goes out low byte first.
  plan.expected["ControlWord"] = Swap16(control);
  if (ui.Combo3->isVisibleTo(&form) && ui.Combo7->isVisibleTo(&form)) {
    // The limits stay normally open: the simulated switches are, and limits
    // set normally closed read inactive past the switch, so an axis whose
    // stop the faults swallowed would run on without end.
    ui.Combo3->setCurrentIndex(Chance(20) ? 1 : 0);
    ui.Combo7->setCurrentIndex(0);
    plan.expected["SensorConfig"] = ui.Combo3->currentIndex() == 1 ? 524288u : 0u;
  }
  for (const BoxTable& entry : kBoxes) {
    QString text;
    if (entry.box == 14 && Chance(15)) {
      text = QString::fromUtf8(kSkippedBandwidth[Pick(0, 1)]);
      plan.skipped = true;
    } else {
      const Typed& typed = entry.values[Pick(0, static_cast<int>(entry.values.size()) - 1)];
      text = QString::fromUtf8(typed.text);
      plan.expected[entry.parameter] = typed.raw;
    }
    if (!hands_.Type(form.Text2[entry.box], text)) {
      if (options_.verbose) {
        QWidget* focus = QApplication::focusWidget();
        std::printf("    box %d did not get the focus (focus on %s, enabled %d)\n", entry.box,
                    focus ? qPrintable(focus->objectName()) : "nothing", form.Text2[entry.box]->isEnabled());
      }
      Count("save: a box did not get the focus");
      return std::nullopt;
    }
  }
  return plan;
}

void Soak::Save() {
  Do("save", [this] {
    Form1& form = *form_;
    Ui::Form1& ui = form.ui;
    // A save waits for a running motion; a homing's own writes of the speeds
    // would then mix with the save's, so the soak saves when no homing runs.
    if (!PanelsReady() || !ui.Picture2->isEnabled() || !engine::Session().HomingIdle.load()) return;
    std::optional<SavePlan> plan = TypeSave();
    if (!plan) return;
    if (Chance(10)) {
      // Out of range: the click on save is refused with a message, and nothing is written.
      const std::uint64_t refusedBefore = messages_.byTitle[QStringLiteral("不能输入")];
      const std::uint64_t storesBefore = ledger_.Stores();
      hands_.Type(form.Text2[1], QStringLiteral("101"));
      hands_.Click(ui.Command3);
      if (messages_.byTitle[QStringLiteral("不能输入")] != refusedBefore + 1 || form.cycleControlsLocked() ||
          ledger_.Stores() != storesBefore) {
        Fail("a current reduction of 101 did not stop the save with one message");
      }
      Count("save refused for a value out of range");
      const Typed& typed = kBoxes[1].values[0];
      hands_.Type(form.Text2[1], QString::fromUtf8(typed.text));
      plan->expected["CurrentReduction"] = typed.raw;
    }

    RunSave(*plan);
  });
}

void Soak::RunSave(const SavePlan& plan) {
  Form1& form = *form_;
  Ui::Form1& ui = form.ui;
  const std::uint64_t reportsBefore = messages_.skippedReports;
  const std::uint64_t storesBefore = ledger_.Stores();
  const bool healthy = !plan_->LineFaultOn(plan.slave);
  ledger_.BeginSave(plan.slave, plan.expected);
  MeddleDuringWait();
  hands_.Click(ui.Command3);
  hands_.WaitFor([this] { return !form_->Timer1.isActive() && !form_->cycleControlsLocked(); }, kUnlimited);
  ledger_.EndSave();
  LookAtWrongWrites();
  if (ledger_.Stores() == storesBefore) {
    Count("save that did not start");
    return;
  }
  const std::uint64_t reports = messages_.skippedReports - reportsBefore;
  if (reports != (plan.skipped ? 1u : 0u)) {
    Fail("a save with " + std::string(plan.skipped ? "a skipped box" : "no skipped box") + " showed " +
         std::to_string(reports) + " report(s) of skipped boxes");
  }
  const QString bandwidth = form.Label1[kBandwidthCaption]->text().remove(QChar(0xFF1A)).remove(u':').trimmed();
  if (plan.skipped && !messages_.lastSkippedReport.contains(bandwidth)) {
    Fail("the report of skipped boxes does not name the input bandwidth: " +
         messages_.lastSkippedReport.toStdString());
  }
  const ParameterLedger::SaveOutcome outcome = ledger_.LastSave();
  Count(outcome.unanswered == 0 ? "save" : "save with writes the drive never obeyed");
  if (healthy) {
    ++parameter_checks_;
    const ParameterLedger::Verdict verdict = ledger_.CheckLastSave(*sim_);
    explained_parameters_ += verdict.explained;
    for (const std::string& failure : verdict.failures) Fail(failure);
  }
}

void Soak::ReopenWindow() {
  Do("close and reopen the window", [this] {
    CloseWindow("closing the window");
    NewWindow();
    Count("close and reopen the window");
  });
}

void Soak::CloseWindowDuringCycle() {
  Do("close the window during a cycle", [this] {
    // The window closes inside the handler's wait; it is destroyed only
    // after the handler has returned.
    QPointer<Form1> window(form_);
    QTimer closer;
    closer.setSingleShot(true);
    QObject::connect(&closer, &QTimer::timeout, [window] {
      if (window) window->close();
    });
    if (Chance(50) && form_->ui.Combo6->isEnabled()) {
      closer.start(Pick(20, 2500));
      form_->ui.Combo6->setCurrentIndex(Pick(0, 5));
      Count("window closed during an axis change");
    } else if (form_->ui.Command3->isEnabled() && form_->ui.Picture2->isEnabled() && engine::Session().HomingIdle.load()) {
      if (std::optional<SavePlan> plan = TypeSave()) {
        ledger_.BeginSave(plan->slave, plan->expected);
        closer.start(Pick(20, 2500));
        hands_.Click(form_->ui.Command3);
        hands_.WaitFor([&] { return !window || !window->isVisible() || !window->cycleControlsLocked(); },
                       kUnlimited);
        ledger_.EndSave();
      }
      Count("window closed during a save");
    } else {
      closer.start(Pick(20, 500));
      Count("window closed");
    }
    if (!closer.isActive() && window && window->isVisible()) closer.start(0);
    hands_.WaitFor([&] { return !window || !window->isVisible(); }, kUnlimited);
    CloseWindow("closing the window during a cycle");
    NewWindow();
  });
}

}  // namespace soak
