// The connection cycle on the form's controls alone, without the window: the
// lock of Combo6 and Command1, the order of an axis change's or a save's
// steps, and closing ending its waits.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <thread>

#include "engine/drive_session.h"
#include "engine/threads.h"
#include "engine/wait.h"
#include "ui/main_window/connection_cycle.h"
#include "ui/main_window/form_controls.h"
#include "ui/main_window/qt_form_view.h"
#include "ui/main_window/window_waits.h"

namespace {

using namespace std::chrono_literals;

// A thread that ends only when told, whatever StopRequested says.
std::atomic<bool> release_stubborn{false};

class CycleRig {
 public:
  CycleRig() : controls_(window_), view_(controls_, [](engine::Report) {}), cycle_(controls_, view_) {
    engine::ResetSession();
    engine::Session().HomingIdle = true;
    release_stubborn = false;
    controls_.SetUp();
    cycle_.SetHandshake([this] { ++handshakes; });
    engine::SetThreadEventPump(&pump_);
  }
  // The order matters. The stubborn thread is released first, or StopThreads would wait out its 10
  // s; LetThreadsRun follows once the threads have ended; the pump is detached last, while pump_
  // still exists.
  ~CycleRig() {
    release_stubborn = true;
    EXPECT_EQ(engine::StopThreads(10s), engine::StopOutcome::Ended);
    engine::LetThreadsRun();
    engine::SetThreadEventPump(nullptr);
  }

  FormControls& controls() { return controls_; }
  ConnectionCycle& cycle() { return cycle_; }
  Ui::Form1& ui() { return controls_.ui; }

  // ASSERT_TRUE returns only from this helper, so a thread that fails to start is recorded as a
  // failure but the calling test goes on.
  void StartObedientThread() {
    ASSERT_TRUE(engine::StartThread([] {
      while (!engine::Session().StopRequested.load()) std::this_thread::sleep_for(1ms);
    }));
  }
  void StartStubbornThread() {
    ASSERT_TRUE(engine::StartThread([] {
      while (!release_stubborn.load()) std::this_thread::sleep_for(1ms);
    }));
  }

  int handshakes = 0;

 private:
  // Declaration order is construction order: the controls need the window, the view needs the
  // controls, and the cycle needs both.
  QWidget window_;
  FormControls controls_;
  QtFormView view_;
  ConnectionCycle cycle_;
  QtEventPump pump_;
};

// Locks nest, and each locked control carries a wish that is applied at the outermost unlock.
// Combo6 starts enabled and Command1 disabled, so the end shows both cases: Combo6 returns to its
// state at the lock, Command1 takes the later wish.
TEST(ConnectionCycleAlone, ALockedControlKeepsTheLastWishUntilTheLastUnlock) {
  CycleRig rig;
  QWidget* combo6 = rig.ui().Combo6;
  QWidget* command1 = rig.ui().Command1;
  combo6->setEnabled(true);
  command1->setEnabled(false);

  rig.cycle().LockCycleControls();
  EXPECT_FALSE(combo6->isEnabled());
  rig.cycle().SetCycleControlEnabled(command1, true);
  EXPECT_FALSE(command1->isEnabled()) << "remembered, not applied, while locked";
  rig.cycle().SetCycleControlEnabled(rig.ui().Combo5, false);
  EXPECT_FALSE(rig.ui().Combo5->isEnabled()) << "a control the cycle does not lock changes at once";

  rig.cycle().LockCycleControls();
  rig.cycle().UnlockCycleControls();
  EXPECT_TRUE(rig.cycle().cycleControlsLocked()) << "the inner unlock leaves the outer lock";
  EXPECT_FALSE(command1->isEnabled());

  rig.cycle().UnlockCycleControls();
  EXPECT_FALSE(rig.cycle().cycleControlsLocked());
  EXPECT_TRUE(combo6->isEnabled()) << "as it was at the lock";
  EXPECT_TRUE(command1->isEnabled()) << "the wish made while locked";

  // A window that closes while locked applies no wish any more.
  rig.cycle().LockCycleControls();
  rig.cycle().SetCycleControlEnabled(command1, true);
  // Both controls have a pending wish to be enabled at this point, so their staying disabled after
  // the unlock comes from the closing alone.
  ASSERT_TRUE(rig.cycle().BeginClosing());
  EXPECT_FALSE(rig.cycle().BeginClosing()) << "closing begins once";
  rig.cycle().UnlockCycleControls();
  EXPECT_FALSE(command1->isEnabled());
  EXPECT_FALSE(combo6->isEnabled());
}

TEST(ConnectionCycleAlone, ARunStopsTheThreadsBeforeItsStepsAndStartsTheHandshakeLast) {
  CycleRig rig;
  rig.StartObedientThread();
  rig.ui().Text1->setText(QStringLiteral("123"));
  bool stoppedFirst = false;
  bool notClearedYet = false;
  bool clearedThenLocked = false;
  // The first step runs with the threads stopped and the fields still filled, the second after the
  // clearing. Each records what it sees at that moment, since Run changes the state again before
  // it returns.
  rig.cycle().Run(
      [&] {
        stoppedFirst = engine::Session().ActiveThreadCount.load() == 0 && engine::Session().StopRequested.load();
        notClearedYet = !rig.ui().Text1->text().isEmpty();
        return true;
      },
      [&] {
        clearedThenLocked = rig.ui().Text1->text().isEmpty() && rig.cycle().cycleControlsLocked() &&
                            !rig.ui().Picture1->isEnabled();
        return true;
      });
  EXPECT_TRUE(stoppedFirst);
  EXPECT_TRUE(notClearedYet);
  EXPECT_TRUE(clearedThenLocked);
  EXPECT_FALSE(engine::Session().StopRequested.load()) << "threads may run again";
  EXPECT_TRUE(rig.controls().Timer1.isActive());
  EXPECT_TRUE(rig.cycle().cycleControlsLocked()) << "held until the handshake's tick";
  // Run only starts Timer1. No event loop runs between here and the direct HandshakeTick call, so
  // the count goes from 0 to 1 by that call.
  EXPECT_EQ(rig.handshakes, 0);

  rig.cycle().HandshakeTick();
  EXPECT_EQ(rig.handshakes, 1);
  EXPECT_FALSE(rig.controls().Timer1.isActive());
  EXPECT_FALSE(rig.cycle().cycleControlsLocked());
}

TEST(ConnectionCycleAlone, AStepThatFailsEndsTheRunWithoutAHandshake) {
  struct Row {
    const char* name;
    bool whileStopped;
    bool whenCleared;
    bool cleared;
  };
  // A false first step must leave "123" in Text1 and the second step uncalled; a false second step
  // comes too late to keep the text.
  const Row rows[] = {
      {"the step with the threads stopped fails", false, true, false},
      {"the step after the clearing fails", true, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CycleRig rig;
    rig.ui().Text1->setText(QStringLiteral("123"));
    bool reachedSecond = false;
    rig.cycle().Run([&] { return row.whileStopped; },
                    [&] {
                      reachedSecond = true;
                      return row.whenCleared;
                    });
    EXPECT_EQ(reachedSecond, row.whileStopped);
    EXPECT_EQ(rig.ui().Text1->text().isEmpty(), row.cleared);
    EXPECT_FALSE(rig.controls().Timer1.isActive());
    EXPECT_FALSE(rig.cycle().cycleControlsLocked());
    // The stop request stays set after a failed step; the rig's destructor withdraws it before the
    // next row.
    EXPECT_TRUE(engine::Session().StopRequested.load()) << "no thread is let run without a handshake";
  }
}

// Closing the window ends the wait for a motion and the wait for the threads,
// however long they would last; nothing of the cycle runs after it.
TEST(ConnectionCycleAlone, ClosingEndsEveryWaitOfARun) {
  struct Row {
    const char* name;
    bool motionBusy;
    bool stubbornThread;
  };
  const Row rows[] = {
      {"waiting for a motion to end", true, false},
      {"waiting for a thread to end", false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CycleRig rig;
    // The motion row relies on a drive that counts as healthy, because a drive at fault may not be
    // worth waiting for.
    engine::Session().DriveHealthy = true;
    engine::Session().MotionBusy = row.motionBusy;
    if (row.stubbornThread) rig.StartStubbornThread();
    // Fires from the events that Run handles while it waits; nothing else in the test would end
    // either wait.
    QTimer::singleShot(20ms, [&] { rig.cycle().BeginClosing(); });
    bool stepRan = false;
    const auto start = std::chrono::steady_clock::now();
    // The second step is left out, and the first must not run either, since both waits come before
    // it.
    rig.cycle().Run([&] {
      stepRan = true;
      return true;
    });
    // The stubborn thread is released only by the rig's destructor, after this check, so a return
    // within 5 s cannot come from the thread ending.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_TRUE(rig.cycle().closing());
    EXPECT_FALSE(stepRan);
    EXPECT_FALSE(rig.controls().Timer1.isActive());
    engine::Session().MotionBusy = false;
  }
}

}  // namespace
