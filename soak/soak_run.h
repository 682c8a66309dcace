#pragma once
// One soak run: the tool's window against six simulated drives, driven by a
// random operator through phases with and without faults, and the checks
// that the run must pass (soak/README.md).

#include <QObject>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "sim/drive_sim.h"
#include "soak/fault_plan.h"
#include "soak/parameter_ledger.h"
#include "soak/soak_messages.h"
#include "soak/watchdog.h"
#include "soak/window_operator.h"

class Form1;

namespace soak {

struct SoakOptions {
  std::uint64_t seed = 0;
  std::chrono::seconds duration{60};
  bool verbose = false;
  // How the simulated line hands answers on (sim/README.md); at once unless
  // given, then paced at lineBaud.
  std::optional<sim::Delivery> line;
  int lineBaud = 115200;
};

// Sees every tick of a window's handshake timer before the window does: the
// handshake may only begin once every thread of the engine has ended.
class HandshakeWatch final : public QObject {
 public:
  std::function<void()> onTick;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

class Soak {
 public:
  explicit Soak(SoakOptions options);
  ~Soak();
  int Run();

 private:
  // --- the window ---
  bool StartUp();
  void NewWindow();
  // Closes and destroys the window; the closing waits for every thread.
  void CloseWindow(const char* why);

  // --- the run ---
  void Phase();
  void Act();
  void Finish();
  template <typename Body>
  void Do(const char* name, Body&& body);
  void Count(const std::string& what) { ++done_[what]; }

  // --- actions ---
  void OpenCommunication();
  void CloseCommunication();
  void ChangeAxis();
  // The impatient operator: while the window waits in what comes next (an
  // axis change, a save, closing the communication), presses a JOG button,
  // picks another axis or clicks stop, once, a little later.
  void MeddleDuringWait();
  void Jog();
  void Move();
  void Homing();
  void StopClick();
  // Opens the trend window, or closes it when it is open: it reads the
  // polling's records while everything else goes on.
  void ToggleTrendWindow();
  // Once, before the memory baseline is taken: the trend window's first
  // opening allocates its rings, which every later opening reuses.
  void WarmUpTrendWindow();
  void EnableOrFree();
  void SetZero();
  void Save();
  // Types a value into every written box (the bandwidth box sometimes empty
  // or beyond 32 bits: skipped) and sets the check boxes and lists.
  struct SavePlan {
    int slave = 0;
    std::map<std::string, std::uint32_t> expected;
    bool skipped = false;
  };
  std::optional<SavePlan> TypeSave();
  // Clicks save, waits for its cycle, and checks its writes, its report of
  // skipped boxes and, on a healthy line, what the drive holds.
  void RunSave(const SavePlan& plan);
  void ReopenWindow();
  void CloseWindowDuringCycle();

  // --- checks ---
  void Fail(const std::string& what);
  void CheckThreadsEnded(const char* after);
  // After a stop reached the drive: the axis stands within a bound.
  void AfterStop(int slave);
  void PendingStopChecks();
  void CheckParameters(int slave, const char* when);
  void LookAtWrongWrites();
  // Runs the window until the tool is idle (no motion, no homing), pressing
  // stop once when it takes longer than an operator would wait.
  void SettleTool();
  bool ToolIdle() const;
  bool PanelsReady() const;
  bool MotionReady() const;
  std::string DescribeState() const;
  // The state, the selected drive's motion and the phase's faults, for a failure.
  std::string DescribeFailure() const;
  void SetPhaseText(std::string text);
  static std::int64_t ResidentKiB();

  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  bool Chance(int percent) { return Pick(1, 100) <= percent; }

  SoakOptions options_;
  std::mt19937_64 random_;
  std::string folder_;
  std::unique_ptr<sim::Simulator> sim_;
  mutable std::mutex phase_mutex_;
  std::string phase_text_ = "start";  // what the phase under way injected
  ParameterLedger ledger_;
  std::unique_ptr<FaultPlan> plan_;
  SoakMessages messages_;
  std::unique_ptr<Watchdog> watchdog_;
  Form1* form_ = nullptr;
  WindowOperator hands_{form_};
  HandshakeWatch handshake_watch_;

  std::chrono::steady_clock::time_point end_;
  std::map<std::string, std::uint64_t> done_;
  std::vector<std::string> failures_;
  struct PendingStop {
    int slave;
  };
  std::vector<PendingStop> pending_stops_;
  std::uint64_t stops_checked_ = 0;
  std::uint64_t thread_checks_ = 0;
  std::uint64_t parameter_checks_ = 0;
  std::uint64_t explained_parameters_ = 0;
  std::uint64_t phases_ = 0;
  std::uint64_t fault_phases_ = 0;
  std::int64_t memory_start_kib_ = -1;
  bool trend_warmed_ = false;  // the trend window was opened before the baseline
  std::int64_t memory_end_kib_ = -1;
  std::chrono::steady_clock::time_point warm_until_;
  std::chrono::milliseconds longest_action_{0};
  const char* longest_action_name_ = "none";
};

}  // namespace soak
