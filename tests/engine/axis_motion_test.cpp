// What each axis is doing when the tool cannot see it: an end of motion that
// failed every try leaves its own axis possibly moving, whatever axis the
// window shows afterwards, until that axis is read at rest or stopped.

#include "engine/axis_motion.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "engine/homing_steps.h"
#include "engine/polling_thread.h"
#include "engine/drive_session.h"
#include "engine/stop_and_restore.h"
#include "engine/threads.h"
#include "engine/workers.h"
#include "tests/engine/bus_helpers.h"
#include "tests/support/sim_bus.h"

namespace {

using engine::AxisMotion;
using engine::MotionOf;
using engine_tests::AllThreadsEnded;
using engine_tests::Ready;
using std::chrono::milliseconds;
using testing_support::SimBus;

sim::Faults Losing(const char* prefix, int count) {
  sim::Faults faults;
  faults.lostPrefix = prefix;
  faults.lostCount = count;
  return faults;
}

int CountTo(const sim::Simulator& sim, const std::string& meaning, int slave) {
  int count = 0;
  for (const sim::Request& request : sim.Log()) {
    if (request.meaning == meaning && request.slave == slave) ++count;
  }
  return count;
}

TEST(AxisMotion, TheWarningNamesEveryAxisLeftPossiblyMoving) {
  struct Case {
    std::vector<engine::AxisId> axes;
    std::string text;
  };
  const Case cases[] = {
      {{}, ""},
      {{1}, "轴1的停止未得到驱动器确认，电机可能仍在运动，请检查！"},
      {{2, 5}, "轴2、轴5的停止未得到驱动器确认，电机可能仍在运动，请检查！"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(engine::PossiblyMovingText(c.axes), c.text);
  }
}

// The JOG of axis 2 cannot be ended; the operator turns to axis 1. Axis 1's
// rest readings say nothing of axis 2, which stays possibly moving, and the
// stop button, pressed on axis 1, reaches axis 2 as well.
TEST(AxisMotion, ALostEndStaysWithItsAxisUntilThatAxisIsStopped) {
  SimBus bus;
  ASSERT_TRUE(Ready(bus));
  engine::SetMotorEnabled(true);
  engine::Session().CurrentAxis = 2;
  ASSERT_TRUE(engine::StartBusWorker(engine::JogTowardThread, 2));
  ASSERT_TRUE(AllThreadsEnded());
  ASSERT_TRUE(bus.Sim().Moving(2));

  bus.Sim().SetFaults(2, Losing("CommandEnable", 1000));
  ASSERT_TRUE(engine::StartEndOfMotion(engine::EndJogThread, 2));
  EXPECT_TRUE(engine::EndsPending() || MotionOf(2) == AxisMotion::kEndUnconfirmed);
  ASSERT_TRUE(AllThreadsEnded());
  EXPECT_FALSE(engine::EndsPending());
  EXPECT_EQ(MotionOf(2), AxisMotion::kEndUnconfirmed);
  EXPECT_EQ(engine::PossiblyMovingAxes(), std::vector<engine::AxisId>{2});

  engine::Session().CurrentAxis = 1;
  bus.StartPolling();
  const std::uint64_t reads = engine::Session().MotionReadings.load();
  ASSERT_TRUE(SimBus::WaitUntil([&] { return engine::Session().MotionReadings.load() >= reads + 3; }, milliseconds(3000)));
  EXPECT_EQ(MotionOf(1), AxisMotion::kAtRest);
  EXPECT_EQ(MotionOf(2), AxisMotion::kEndUnconfirmed) << "a reading of axis 1 cleared axis 2";

  bus.Sim().SetFaults(2, {});
  bus.Sim().ClearLog();
  engine::RequestAbort();
  EXPECT_TRUE(SimBus::WaitUntil([&] { return MotionOf(2) == AxisMotion::kAtRest; }, milliseconds(5000)));
  EXPECT_TRUE(SimBus::WaitUntil([&] { return !bus.Sim().Moving(2); }, milliseconds(3000)));
  EXPECT_EQ(CountTo(bus.Sim(), "CommandHold", 1), 1) << "the selected axis is stopped";
  EXPECT_EQ(CountTo(bus.Sim(), "CommandHold", 2), 1) << "and so is the axis left moving";
  EXPECT_TRUE(bus.StopThreads());
}

// A homing's own stop burst is tried as often as the stop sequence's steps;
// when every try is lost the axis is possibly moving, not at rest.
TEST(AxisMotion, AHomingsStopBurstOutlastsALossyLineAndOtherwiseLeavesItsAxisPossiblyMoving) {
  struct Case {
    int lost;
    AxisMotion after;
  };
  for (const Case c : {Case{engine::kStopTries - 1, AxisMotion::kAtRest},
                       Case{engine::kStopTries, AxisMotion::kEndUnconfirmed}}) {
    SCOPED_TRACE(c.lost);
    SimBus bus;
    ASSERT_TRUE(Ready(bus));
    bus.Sim().SetFaults(3, Losing("CommandEnable", c.lost));
    const engine::homing_steps::HomingRun run(3, engine::homing_steps::RunValues{}, engine::Session().AbortCount.load());
    run.StopBurst();
    EXPECT_EQ(engine_tests::CountOf(bus.Sim(), "CommandEnable"), std::min(c.lost + 1, engine::kStopTries));
    EXPECT_EQ(MotionOf(3), c.after);
  }
}

}  // namespace
