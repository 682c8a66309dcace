// The stop button during homing: what the homing thread writes after a stop in
// each phase, and that no stop is ever missed, also when StopSequence has
// already cleared AbortRequested before the homing thread looked.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "engine/bus_queue.h"
#include "engine/homing.h"
#include "engine/drive_session.h"
#include "engine/threads.h"
#include "tests/homing/homing_rig.h"

namespace homing_test {
namespace {

using namespace std::chrono_literals;
using sim::Sensor;
using sim::SensorMode;

const std::vector<std::string> kStopBurst{"CommandEnable"};
// StopSequence during a move: halt and enable. The drive takes its position as
// target when it halts, so the alignment of the target is normally not needed
// (and is left out of the comparison below).
const std::vector<std::string> kStopSequence{"CommandHold", "CommandEnable"};
const std::vector<std::string> kNothing{};

struct SensorChange {
  std::vector<std::string> after;  // applied as soon as these writes are seen
  Sensor sensor;
  SensorMode mode;
};

struct AbortCase {
  const char* phase;
  std::int16_t mode;
  std::int32_t start;
  std::int32_t offset;
  std::vector<std::pair<Sensor, SensorMode>> sensors;
  std::optional<SensorChange> change;  // keeps a short phase going until the stop
  std::vector<std::string> pressAfter;
  std::vector<std::string> writesAfterPress;  // before the restored speeds
};

std::vector<AbortCase> AbortCases() {
  const sim::Layout layout = ShortLayout();
  const std::int32_t nearFarEnd = layout.farLimitAt + 100;
  const std::int32_t onNear = layout.nearLimitAt + 100;
  const std::vector<std::string> creep{HomingSpeed(kCreepRaw)};
  const std::vector<std::string> lastCreep{HomingSpeed(kCreepRaw), HomingFilter(12)};
  const std::vector<std::string> move{"CommandHold", "WriteTargetPosition", "CommandEnable"};
  const auto origin = engine::kHomeOnOrigin;
  const auto nearMode = engine::kHomeOnNearLimit;
  const auto farMode = engine::kHomeOnFarLimit;
  return {
      {"origin: search", origin, nearFarEnd, 1, {}, {}, {"CommandSeekToward"}, kStopBurst},
      {"origin: search away", origin, onNear, 1, {{Sensor::Origin, SensorMode::StuckInactive}}, {},
       {"CommandSeekToward", "CommandSeekAway"}, kStopBurst},
      {"origin: leaving the origin", origin, 0, 1,
       {{Sensor::Origin, SensorMode::StuckActive},
        {Sensor::NearLimit, SensorMode::StuckInactive},
        {Sensor::FarLimit, SensorMode::StuckInactive}},
       {}, {"CommandJogAway"}, kStopBurst},
      {"origin: first slow approach", origin, 0, 1, {},
       SensorChange{{"CommandJogAway", "CommandEnable"}, Sensor::Origin, SensorMode::StuckInactive},
       Joined({{"CommandJogAway", "CommandEnable"}, creep, {"CommandSeekToward"}}), kStopBurst},
      {"origin: back-off", origin, 0, 1, {}, {}, Joined({{"CommandJogAway"}, creep, move}), kStopSequence},
      {"origin: last slow approach", origin, 0, 1, {}, {},
       Joined({{"CommandJogAway"}, creep, move, lastCreep, {"CommandSeekToward"}}), kNothing},
      {"origin: offset move", origin, 0, 2, {}, {},
       Joined({{"CommandJogAway"}, creep, move, lastCreep, {"CommandSeekToward"}, move}), kStopSequence},

      {"near: reaching the limit", nearMode, nearFarEnd, 1, {}, {}, {"CommandJogToward"}, kStopBurst},
      {"near: leaving the limit", nearMode, 0, 1,
       {{Sensor::NearLimit, SensorMode::StuckActive}, {Sensor::FarLimit, SensorMode::StuckInactive}}, {},
       {"CommandJogAway"}, kStopBurst},
      {"near: first slow approach", nearMode, 0, 1, {},
       SensorChange{{"CommandJogAway", "CommandEnable"}, Sensor::NearLimit, SensorMode::StuckInactive},
       Joined({{"CommandJogAway", "CommandEnable"}, creep, {"CommandJogToward"}}), kStopBurst},
      {"near: back-off", nearMode, 0, 1, {}, {}, Joined({{"CommandJogAway"}, creep, move}), kStopSequence},
      {"near: last slow approach", nearMode, 0, 1, {}, {},
       Joined({{"CommandJogAway"}, creep, move, lastCreep, {"CommandJogToward"}}), kStopBurst},
      {"near: offset move", nearMode, 0, 2, {}, {},
       Joined({{"CommandJogAway"}, creep, move, lastCreep, {"CommandJogToward"}, move}), kStopSequence},

      {"far: reaching the limit", farMode, onNear, 1, {}, {}, {"CommandJogAway"}, kStopBurst},
      {"far: first slow approach", farMode, 0, 1, {},
       SensorChange{{"CommandJogToward", "CommandEnable"}, Sensor::FarLimit, SensorMode::StuckInactive},
       Joined({{"CommandJogToward", "CommandEnable"}, creep, {"CommandJogAway"}}), kStopBurst},
      {"far: last slow approach", farMode, 0, 1, {}, {},
       Joined({{"CommandJogToward"}, creep, move, lastCreep, {"CommandJogAway"}}), kStopBurst},
  };
}

// The writes after the press, without StopSequence's alignment of the target
// (made only when a poll still showed the axis short of its target).
std::vector<std::string> AfterPress(const std::vector<std::string>& writes, std::size_t from) {
  std::vector<std::string> after;
  for (std::size_t i = from; i < writes.size(); ++i) {
    const bool alignment = writes[i].rfind("WriteTargetPosition", 0) == 0 && i > 0 && writes[i - 1] == "CommandHold";
    if (!alignment) after.push_back(writes[i]);
  }
  return after;
}

// Sets the case's sensors, starts its homing and waits until the sequence is in
// the case's phase; `reached` is then the number of writes made so far.
::testing::AssertionResult ReachPhase(HomingRig& rig, const AbortCase& c, std::size_t& reached) {
  if (auto ready = rig.Ready(); !ready) return ready;
  for (const auto& [sensor, mode] : c.sensors) rig.Sim().SetSensorMode(kAxis, sensor, mode);
  if (!rig.Settle()) return ::testing::AssertionFailure() << "the polling thread published nothing";
  rig.Sim().ClearLog();
  if (!engine::StartHoming(c.mode, c.offset)) return ::testing::AssertionFailure() << "StartHoming refused";
  if (c.change) {
    if (!rig.WaitForWrites(c.change->after)) return ::testing::AssertionFailure() << "no sensor change point";
    rig.Sim().SetSensorMode(kAxis, c.change->sensor, c.change->mode);
  }
  const auto at = rig.WaitForWrites(c.pressAfter);
  if (!at) return ::testing::AssertionFailure() << "the phase was never reached";
  reached = *at;
  return ::testing::AssertionSuccess();
}

TEST(HomingAbort, EachPhaseEndsWithItsOwnWrites) {
  for (const AbortCase& c : AbortCases()) {
    SCOPED_TRACE(c.phase);
    HomingRig rig({.timeScale = 2.0, .start = c.start});
    std::size_t pressed = 0;
    ASSERT_TRUE(ReachPhase(rig, c, pressed));
    PressStopWithoutStopSequence();
    ASSERT_TRUE(rig.WaitForEnd());

    EXPECT_EQ(AfterPress(rig.Writes(), pressed), Joined({c.writesAfterPress, RestoredSpeeds(true)}));
    EXPECT_TRUE(rig.View().Reports().empty());
    EXPECT_FALSE(rig.View().HomingButtonRed());
    EXPECT_TRUE(rig.Settle());
    if (c.writesAfterPress != kNothing) {
      EXPECT_FALSE(rig.Sim().Moving(kAxis));  // stopped, not left running
    }
  }
}

// Closing communication, an axis change, saving or closing the window stop the
// threads in whatever phase the homing is. No stop button runs StopSequence
// then, and the polling thread ends too: the sequence itself must halt the
// drive, with a target it read after the halt, before it writes the speeds back
// (the homing speed written into a running search would speed it up).
TEST(HomingAbort, StoppingTheThreadsInEachPhaseLeavesTheAxisAtRest) {
  for (const AbortCase& c : AbortCases()) {
    SCOPED_TRACE(c.phase);
    HomingRig rig({.timeScale = 2.0, .start = c.start});
    std::size_t stopped = 0;
    ASSERT_TRUE(ReachPhase(rig, c, stopped));
    ASSERT_EQ(engine::StopThreads(20s), engine::StopOutcome::Ended);
    // The homing marks itself idle as its thread's last act.
    ASSERT_TRUE(testing_support::SimBus::WaitUntil([] { return engine::Session().HomingIdle.load(); }, 20s));
    engine::LetThreadsRun();

    // The drive halts at once, so nothing may be running when the tool has let go.
    EXPECT_FALSE(rig.Sim().Moving(kAxis));
    EXPECT_EQ(rig.Sim().LongRegister(kAxis, 0x0045), 0u) << "actual speed";
    const std::vector<std::string> writes = rig.Writes();
    const std::vector<std::string> restored = RestoredSpeeds(true);
    ASSERT_GE(writes.size(), stopped + restored.size());
    const std::vector<std::string> tail(writes.end() - static_cast<long>(restored.size()), writes.end());
    EXPECT_EQ(tail, restored);
    // Between the stop and the restored speeds: the halt, a target where the
    // drive stands and the enable, in that order.
    const std::vector<std::string> beforeRestore(writes.begin() + static_cast<long>(stopped),
                                                 writes.end() - static_cast<long>(restored.size()));
    const auto hold = std::find(beforeRestore.begin(), beforeRestore.end(), "CommandHold");
    ASSERT_NE(hold, beforeRestore.end()) << "no halt";
    ASSERT_GE(beforeRestore.end() - hold, 3);
    EXPECT_EQ(*(hold + 1), Target(rig.Sim().Position(kAxis)));
    EXPECT_EQ(beforeRestore.back(), "CommandEnable");
    EXPECT_EQ(rig.Sim().Target(kAxis), rig.Sim().Position(kAxis));
    EXPECT_TRUE(rig.View().Reports().empty());
  }
}

// A drive that stops answering during a homing: the sequence ends as on the
// stop of the threads, instead of waiting for ever for a sensor or for rest
// that no reading will show.
TEST(HomingAbort, DriveThatStopsAnsweringEndsTheHoming) {
  HomingRig rig({.timeScale = 1.0, .start = ShortLayout().farLimitAt + 100});
  ASSERT_TRUE(rig.Ready());
  ASSERT_TRUE(engine::StartHoming(engine::kHomeOnOrigin, 1));
  ASSERT_TRUE(rig.WaitForWrites({"CommandSeekToward"}));
  rig.Sim().SetPresent(kAxis, false);
  ASSERT_TRUE(rig.WaitForEnd(10s));
  EXPECT_TRUE(engine::Session().DriveUnreachable.load());
  EXPECT_TRUE(rig.View().Reports().empty());
  EXPECT_FALSE(rig.View().HomingButtonRed());
}

// Holds the bus, so that the homing thread waits for it at its first burst.
class BusHeld {
 public:
  BusHeld() : lock_(engine::LockBusUnlimited()) {}
  void Release() { lock_.unlock(); }

 private:
  engine::BusGuard lock_;
};

TEST(HomingAbort, StopClearedBeforeTheSequenceLookedIsStillHonoured) {
  struct Case {
    std::int16_t mode;
    std::vector<std::string> writes;
  };
  const Case cases[] = {
      // The press is seen before the first motion command, which is left out.
      {engine::kHomeOnOrigin, Joined({Repeated(RunSpeed(kHomingRaw), 10), {"CommandEnable"}, RestoredSpeeds(true)})},
      {engine::kHomeOnNearLimit, Joined({{RunSpeed(kHomingRaw), "CommandEnable"}, RestoredSpeeds(true)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode);
    HomingRig rig({.start = ShortLayout().farLimitAt + 100});
    ASSERT_TRUE(rig.Ready());
    BusHeld bus;
    ASSERT_TRUE(engine::StartHoming(c.mode, 1));
    ASSERT_TRUE(rig.View().WaitFor([&] { return rig.View().HomingButtonRed(); }, 2s));
    // The stop button was pressed and its StopSequence has already finished:
    // the flag is clear again, only the press count tells.
    PressStopWithoutStopSequence();
    engine::Session().AbortRequested = false;
    bus.Release();

    ASSERT_TRUE(rig.WaitForEnd());
    EXPECT_EQ(rig.Writes(), c.writes);
    EXPECT_TRUE(rig.View().Reports().empty());
    EXPECT_TRUE(rig.Settle());
    EXPECT_FALSE(rig.Sim().Moving(kAxis));
  }
}

TEST(HomingAbort, StopGivenWhileTheSequenceWaitsForTheBus) {
  // Whoever gets the bus first, the homing ends aborted, the drive stands
  // still, and the flag is clear for the next command.
  for (const std::int16_t mode : {engine::kHomeOnOrigin, engine::kHomeOnNearLimit, engine::kHomeOnFarLimit}) {
    SCOPED_TRACE(testing::Message() << "mode " << mode);
    HomingRig rig;
    ASSERT_TRUE(rig.Ready());
    BusHeld bus;
    ASSERT_TRUE(engine::StartHoming(mode, 1));
    ASSERT_TRUE(rig.View().WaitFor([&] { return rig.View().HomingButtonRed(); }, 2s));
    engine::RequestAbort();
    bus.Release();

    ASSERT_TRUE(rig.WaitForEnd());
    const std::vector<std::string> writes = rig.Writes();
    EXPECT_EQ(std::count(writes.begin(), writes.end(), "CommandSetZero"), 0);
    EXPECT_GE(std::count(writes.begin(), writes.end(), "CommandHold"), 1);
    EXPECT_FALSE(engine::Session().AbortRequested.load());
    EXPECT_TRUE(rig.Settle());
    EXPECT_FALSE(rig.Sim().Moving(kAxis));
    EXPECT_EQ(rig.Sim().Position(kAxis), rig.Sim().Target(kAxis));
  }
}

TEST(HomingAbort, SecondStartIsRefusedWhileHoming) {
  HomingRig rig({.timeScale = 1.0, .start = ShortLayout().farLimitAt + 100});
  ASSERT_TRUE(rig.Ready());
  ASSERT_TRUE(engine::StartHoming(engine::kHomeOnNearLimit, 1));
  EXPECT_FALSE(engine::StartHoming(engine::kHomeOnNearLimit, 1));
  EXPECT_FALSE(engine::StartHoming(engine::kHomeOnOrigin, 1));
  ASSERT_TRUE(rig.WaitForWrites({"CommandJogToward"}));
  engine::RequestAbort();
  ASSERT_TRUE(rig.WaitForEnd());
  const std::vector<std::string> writes = rig.Writes();
  EXPECT_EQ(std::count(writes.begin(), writes.end(), "CommandJogToward"), 1);
  EXPECT_FALSE(engine::StartHoming(7, 1));  // no such mode
  EXPECT_TRUE(engine::Session().HomingIdle.load());
}

}  // namespace
}  // namespace homing_test
