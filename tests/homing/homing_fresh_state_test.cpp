// A sequence must decide on what the drive does now: rest only from a reading
// made after the motion order, and no endless poll once the threads are stopped.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/homing.h"
#include "engine/homing_steps.h"
#include "engine/drive_session.h"
#include "engine/threads.h"
#include "tests/homing/homing_rig.h"

namespace {

using namespace std::chrono_literals;
using testing_support::SimBus;

TEST(HomingFreshState, RestWaitIgnoresARestReadingFromBeforeIt) {
  engine::ResetSession();
  engine::Session().MotionBusy = false;  // what the last poll before the order said
  const engine::homing_steps::AbortWatch abort(engine::Session().AbortCount.load());
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    EXPECT_TRUE(engine::homing_steps::WaitForRest(abort));
    done = true;
  });
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(done.load()) << "took a stale MotionBusy as rest";

  engine::Session().MotionReadings.fetch_add(1);  // a poll reads the speed: 0
  EXPECT_TRUE(SimBus::WaitUntil([&] { return done.load(); }, 2000ms));
  waiter.join();
}

TEST(HomingFreshState, StoppingTheThreadsEndsASearchThatWouldNeverFindItsSensor) {
  homing_test::RigSetup setup;
  setup.timeScale = 1;
  homing_test::HomingRig rig(setup);
  ASSERT_TRUE(rig.Ready());
  // No origin anywhere: the search toward the motor runs until a limit.
  rig.Sim().SetSensorMode(homing_test::kAxis, sim::Sensor::Origin, sim::SensorMode::StuckInactive);
  ASSERT_TRUE(engine::StartHoming(engine::kHomeOnOrigin, 1));
  ASSERT_TRUE(rig.WaitForWrites({"CommandSeekToward"}).has_value());

  // Closing the window while the drive reports a fault does not wait for the
  // homing: it stops the threads and waits for them.
  EXPECT_EQ(engine::StopThreads(5000ms), engine::StopOutcome::Ended);
  EXPECT_TRUE(engine::Session().HomingIdle.load());
  engine::LetThreadsRun();
}

}  // namespace
