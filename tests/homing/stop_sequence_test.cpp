// StopSequence as a procedure and as the stop button's thread, RestoreSpeeds,
// the 10-try writes and the bus waits of the homing bursts.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/bus_queue.h"
#include "engine/form_view.h"
#include "engine/homing.h"
#include "engine/polling_thread.h"
#include "engine/drive_session.h"
#include "protocol/drive_protocol.h"
#include "tests/homing/homing_rig.h"
#include "tests/support/wait_until.h"

namespace homing_test {
namespace {

using namespace std::chrono_literals;

TEST(StopSequence, StandingAxisGetsOnlyHoldAndEnable) {
  struct Case {
    const char* name;
    bool motorFree;
    bool asThread;
  };
  const Case cases[] = {
      {"procedure, motor enabled", false, false},
      {"procedure, motor free", true, false},
      {"stop button, motor free", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HomingRig rig;
    ASSERT_TRUE(rig.Ready());
    if (c.motorFree) {
      {
        auto bus = engine::LockBus();
        ASSERT_EQ(protocol::CommandFree(engine::Session().PortHandle.load(), kAxis), protocol::kOk);
      }
      engine::SetMotorEnabled(false);
    }
    ASSERT_TRUE(rig.Settle());
    ASSERT_EQ(engine::Session().LastPosition.load(), engine::Session().LastTarget.load());
    rig.Sim().ClearLog();
    const int captions = rig.View().CaptionWrites();

    if (c.asThread) {
      engine::RequestAbort();
      EXPECT_EQ(engine::Session().AbortCount.load(), 1u);
      ASSERT_TRUE(rig.WaitForEnd());
    } else {
      engine::Session().AbortRequested = true;
      engine::StopSequence(engine::Session().CurrentAxis.load());
    }
    EXPECT_EQ(rig.Writes(), (std::vector<std::string>{"CommandHold", "CommandEnable"}));
    EXPECT_FALSE(engine::Session().AbortRequested.load());
    EXPECT_EQ(engine::Session().MotorEnabled.load(), !c.motorFree);
    EXPECT_EQ(rig.View().CaptionWrites(), captions);
  }
}

TEST(StopSequence, TargetIsAlignedWithTheLastPolledPosition) {
  // No polling: the flags say what a poll during a move said, position 1000
  // with target 1200.
  HomingRig rig({.polling = false});
  ASSERT_TRUE(rig.Ready());
  engine::Session().LastPosition = 1000;
  engine::Session().LastTarget = 1200;
  engine::StopSequence(engine::Session().CurrentAxis.load());
  EXPECT_EQ(rig.Writes(), (std::vector<std::string>{"CommandHold", Target(1000), "CommandEnable"}));
  EXPECT_EQ(rig.Sim().Target(kAxis), 1000);
}

TEST(StopSequence, MovingAxisIsHaltedWhereItStands) {
  HomingRig rig({.timeScale = 1.0});
  ASSERT_TRUE(rig.Ready());
  {
    auto bus = engine::LockBus();
    const auto port = engine::Session().PortHandle.load();
    ASSERT_EQ(protocol::CommandHold(port, kAxis), protocol::kOk);
    ASSERT_EQ(protocol::WriteTargetPosition(port, kAxis, kStepsPerRev), protocol::kOk);
    ASSERT_EQ(protocol::CommandEnable(port, kAxis), protocol::kOk);
  }
  ASSERT_TRUE(testing_support::SimBus::WaitUntil([] { return engine::Session().MotionBusy.load(); }, 2s));
  rig.Sim().ClearLog();

  engine::StopSequence(engine::Session().CurrentAxis.load());
  // The drive takes its position as target when it halts, so the poll that
  // follows usually finds nothing to align; a late poll adds the target write.
  const std::vector<std::string> writes = rig.Writes();
  ASSERT_GE(writes.size(), 2u);
  EXPECT_EQ(writes.front(), "CommandHold");
  EXPECT_EQ(writes.back(), "CommandEnable");
  EXPECT_LE(writes.size(), 3u);
  ASSERT_TRUE(testing_support::SimBus::WaitUntil([&] { return !rig.Sim().Moving(kAxis); }, 2s));
  EXPECT_EQ(rig.Sim().Target(kAxis), rig.Sim().Position(kAxis));
  EXPECT_GT(rig.Sim().Position(kAxis), 0);
  EXPECT_LT(rig.Sim().Position(kAxis), kStepsPerRev);
}

// On a line that loses requests each step is tried as often as a JOG: the
// stop goes through behind 19 lost tries, and when all are lost the error box
// says that the drive does not answer (the axis may still be running).
TEST(StopSequence, EachStepOutlastsALossyLineAndAFailureIsReported) {
  struct Case {
    const char* lostStep;
    int lost;
    bool reported;
  };
  const Case cases[] = {
      {"CommandHold", 19, false},
      {"CommandEnable", 19, false},
      {"CommandHold", 20, true},
      {"CommandEnable", 20, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lostStep) + " lost " + std::to_string(c.lost));
    HomingRig rig({.polling = false});
    ASSERT_TRUE(rig.Ready());
    sim::Faults faults;
    faults.lostPrefix = c.lostStep;
    faults.lostCount = c.lost;
    rig.Sim().SetFaults(kAxis, faults);
    rig.View().Clear();
    engine::StopSequence(engine::Session().CurrentAxis.load());
    const std::vector<std::string> writes = rig.Writes();
    EXPECT_EQ(static_cast<int>(std::count(writes.begin(), writes.end(), c.lostStep)), std::min(c.lost + 1, 20));
    EXPECT_EQ((engine::MotionOf(engine::Session().CurrentAxis.load()) == engine::AxisMotion::kEndUnconfirmed), c.reported);
    EXPECT_EQ(rig.View().Text(engine::Readout::DriveStatus) == engine::kNoAnswerText, c.reported);
    EXPECT_FALSE(engine::Session().AbortRequested.load());
  }
}

TEST(RestoreSpeeds, WritesBackWhatTheHandshakeRead) {
  struct Case {
    const char* name;
    std::int32_t homingSpeedRpm;
    std::int32_t homingFilter;
    std::vector<std::string> writes;
  };
  const Case cases[] = {
      {"all three", 90, kHomingFilter, RestoredSpeeds(true)},
      {"no homing speed", 0, kHomingFilter, RestoredSpeeds(false)},
      {"no filter either", 0, 0, {RunSpeed(kRunRaw)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HomingRig rig;
    ASSERT_TRUE(rig.Ready());
    engine::Session().HomingSpeedRpm = c.homingSpeedRpm;
    engine::Session().HomingFilter = c.homingFilter;
    engine::RestoreSpeeds(engine::Session().CurrentAxis.load());
    EXPECT_EQ(rig.Writes(), c.writes);
  }
}

TEST(RestoreSpeeds, EachWriteIsTriedTenTimesWithPauses) {
  HomingRig rig;
  ASSERT_TRUE(rig.Ready());
  rig.Sim().SetFaults(kAxis, sim::Faults{.absent = true});
  rig.Sim().ClearLog();
  engine::RestoreSpeeds(engine::Session().CurrentAxis.load());

  std::vector<sim::Request> writes;
  for (const sim::Request& r : rig.Sim().Log()) {
    if (r.function == 6) writes.push_back(r);
  }
  std::vector<std::string> meanings;
  for (const sim::Request& r : writes) meanings.push_back(r.meaning);
  EXPECT_EQ(meanings,
            Joined({Repeated(RunSpeed(kRunRaw), 10), Repeated(HomingFilter(kHomingFilter), 10),
                    Repeated(HomingSpeed(kHomingRaw), 10)}));
  // The bus is held for the whole burst, so the tries follow each other, each
  // after the unanswered one and a pause of 5 ms.
  for (std::size_t i = 1; i < writes.size(); ++i) {
    EXPECT_GE(writes[i].at - writes[i - 1].at, 5ms) << i;
  }
}

TEST(HomingBusWait, OriginSkipsABurstAfterThreeSecondsLimitModesWait) {
  struct Case {
    std::int16_t mode;
    std::string firstWrite;
  };
  const Case cases[] = {
      {engine::kHomeOnOrigin, "CommandSeekToward"},  // the homing-speed burst was skipped
      {engine::kHomeOnNearLimit, RunSpeed(kHomingRaw)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode);
    HomingRig rig;
    ASSERT_TRUE(rig.Ready());
    const auto held = std::chrono::steady_clock::now();
    {
      const engine::BusGuard bus = engine::LockBusUnlimited();
      ASSERT_TRUE(engine::StartHoming(c.mode, 0));
      std::this_thread::sleep_until(held +
                                    3200ms);  // past the 3000 ms that the origin sequence waits
    }
    ASSERT_TRUE(rig.WaitForWrites({"Command"}));
    const std::vector<sim::Request> log = rig.Sim().Log();
    const auto first =
        std::find_if(log.begin(), log.end(), [](const sim::Request& r) { return r.function == 6; });
    ASSERT_NE(first, log.end());
    EXPECT_EQ(first->meaning, c.firstWrite);
    EXPECT_GE(first->at - held, 3200ms);
    PressStopWithoutStopSequence();
    ASSERT_TRUE(rig.WaitForEnd());
  }
}

// StopSequence waits for the bus as long as it takes, for every step: a hold
// dropped for a busy bus would leave the axis running, and a drive left holding
// with a stale target would jump on the next enable. RestoreSpeeds gives up
// after 3000 ms.
TEST(StopSequenceBusWait, EveryStepWaitsForTheBusRestoreSpeedsDoesNot) {
  struct Case {
    const char* name;
    void (*action)(engine::AxisId);
    std::vector<std::string> writes;
  };
  const Case cases[] = {
      {"stop sequence", engine::StopSequence, {"CommandHold", Target(1000), "CommandEnable"}},
      {"restore speeds", engine::RestoreSpeeds, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HomingRig rig({.polling = false});
    ASSERT_TRUE(rig.Ready());
    engine::Session().LastPosition = 1000;
    engine::Session().LastTarget = 1200;
    // Shared, and captured by value: a runner that hangs is left behind
    // detached and must not write into this frame.
    const auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread runner;
    const auto held = std::chrono::steady_clock::now();
    {
      const engine::BusGuard bus = engine::LockBusUnlimited();
      runner = std::thread([action = c.action, done] {
        action(engine::Session().CurrentAxis.load());
        done->store(true);
      });
      std::this_thread::sleep_until(held + 3200ms);  // past the 3000 ms limit
      EXPECT_TRUE(rig.Writes().empty());
    }
    const bool ended = testing_support::WaitUntil([&] { return done->load(); }, 5000ms);
    if (!ended) {
      runner.detach();  // a hang: report it rather than block the suite
      FAIL() << "did not end after the bus was free";
    }
    runner.join();
    EXPECT_EQ(rig.Writes(), c.writes);
    for (const sim::Request& r : rig.Sim().Log()) EXPECT_GE(r.at - held, 3200ms) << r.meaning;
  }
}

}  // namespace
}  // namespace homing_test
