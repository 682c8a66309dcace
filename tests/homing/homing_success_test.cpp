// Successful homing in each mode, against the simulated drive and the real
// polling thread: the exact writes, the final position at the sensor edge moved
// by the offset, zero set there, and the speeds and filter written back.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/homing.h"
#include "engine/drive_session.h"
#include "tests/homing/homing_rig.h"

namespace homing_test {
namespace {

// How far a target may lie from the ideal point: the polling thread reads the
// position a little before it reads the speed, so the position it publishes
// with "at rest" may trail the stop by the travel of a few milliseconds.
constexpr std::int32_t kTargetTolerance = kStepsPerRev / 4;

constexpr const char* kTarget = "WriteTargetPosition";

struct Mode {
  const char* name;
  std::int16_t mode;
  sim::Sensor reference;
  std::int32_t edge;  // where the last approach stops
  int away;           // direction of the back-off and the offset
  const char* reach;
  const char* leave;
  const char* approach;
  int startSpeedWrites;  // the origin sequence writes its homing speed 10 times
};

std::vector<Mode> Modes() {
  const sim::Layout layout = ShortLayout();
  return {
      {"origin", engine::kHomeOnOrigin, sim::Sensor::Origin, layout.originLow, -1, "CommandSeekToward",
       "CommandJogAway", "CommandSeekToward", 10},
      {"near limit", engine::kHomeOnNearLimit, sim::Sensor::NearLimit, layout.nearLimitAt, -1,
       "CommandJogToward", "CommandJogAway", "CommandJogToward", 1},
      {"far limit", engine::kHomeOnFarLimit, sim::Sensor::FarLimit, layout.farLimitAt, +1, "CommandJogAway",
       "CommandJogToward", "CommandJogAway", 1},
  };
}

// The writes of a run from position 0 (no sensor active), targets without their value.
std::vector<std::string> ExpectedWrites(const Mode& m, bool homingSpeed, std::int32_t offset) {
  const std::vector<std::string> creep =
      homingSpeed ? std::vector<std::string>{HomingSpeed(kCreepRaw)} : std::vector<std::string>{RunSpeed(kCreepRaw)};
  const std::vector<std::string> lastCreep =
      homingSpeed ? std::vector<std::string>{HomingSpeed(kCreepRaw), HomingFilter(12)}
                  : std::vector<std::string>{RunSpeed(kCreepRaw)};
  std::vector<std::string> move{"CommandHold", kTarget, "CommandEnable"};
  if (!homingSpeed) move.insert(move.begin(), RunSpeed(kRunRaw));
  return Joined({
      homingSpeed ? Repeated(RunSpeed(kHomingRaw), m.startSpeedWrites) : std::vector<std::string>{},
      {m.reach, m.leave, "CommandEnable"},
      creep,
      {m.approach},
      move,
      lastCreep,
      {m.approach},
      offset != 0 ? move : std::vector<std::string>{},
      {"CommandSetZero"},
      RestoredSpeeds(homingSpeed),
  });
}

// Splits the target values off the writes.
std::vector<std::int32_t> TakeTargets(std::vector<std::string>& writes) {
  std::vector<std::int32_t> targets;
  const std::string prefix = std::string(kTarget) + " ";
  for (std::string& write : writes) {
    if (write.rfind(prefix, 0) == 0) {
      targets.push_back(std::atoi(write.c_str() + prefix.size()));
      write = kTarget;
    }
  }
  return targets;
}

TEST(HomingSuccess, EachModeOffsetAndHomingSpeed) {
  for (const Mode& m : Modes()) {
    for (const bool homingSpeed : {true, false}) {
      for (const std::int32_t offset : {0, 1, 2}) {
        SCOPED_TRACE(testing::Message() << m.name << ", homing speed " << (homingSpeed ? "set" : "0")
                                        << ", offset " << offset);
        HomingRig rig({.homingSpeed = homingSpeed});
        ASSERT_TRUE(rig.Ready());
        ASSERT_TRUE(rig.Home(m.mode, offset));

        std::vector<std::string> writes = rig.Writes();
        const std::vector<std::int32_t> targets = TakeTargets(writes);
        EXPECT_EQ(writes, ExpectedWrites(m, homingSpeed, offset));
        ASSERT_EQ(targets.size(), offset != 0 ? 2u : 1u);
        EXPECT_NEAR(targets[0], m.edge + m.away * kStepsPerRev, kTargetTolerance) << "back-off";
        if (offset != 0) {
          EXPECT_NEAR(targets[1], m.edge + m.away * offset * kStepsPerRev, kTargetTolerance) << "offset";
        }

        // Zero is where the axis stands: on the edge itself without an offset.
        EXPECT_EQ(rig.Sim().Position(kAxis), 0);
        EXPECT_FALSE(rig.Sim().Moving(kAxis));
        EXPECT_EQ(rig.Sim().SensorActive(kAxis, m.reference), offset == 0);

        EXPECT_EQ(rig.Sim().WordRegister(kAxis, 0x0040), kRunRaw);
        EXPECT_EQ(rig.Sim().WordRegister(kAxis, 0x0046), homingSpeed ? kHomingRaw : 0);
        EXPECT_EQ(rig.Sim().WordRegister(kAxis, 0x0047), kHomingFilter);
        EXPECT_TRUE(rig.View().Reports().empty());
        EXPECT_FALSE(rig.View().HomingButtonRed());
        EXPECT_FALSE(engine::Session().AbortRequested.load());
      }
    }
  }
}

TEST(HomingSuccess, LimitModesNeverSearchForTheOrigin) {
  // Already covered write by write above; this also holds when the origin
  // sensor is active all along, which the limit sequences must ignore.
  for (const std::int16_t mode : {engine::kHomeOnNearLimit, engine::kHomeOnFarLimit}) {
    HomingRig rig;
    ASSERT_TRUE(rig.Ready());
    rig.Sim().SetSensorMode(kAxis, sim::Sensor::Origin, sim::SensorMode::StuckActive);
    ASSERT_TRUE(rig.Settle());
    ASSERT_TRUE(rig.Home(mode, 1));
    for (const std::string& write : rig.Writes()) {
      EXPECT_EQ(write.find("CommandSeek"), std::string::npos) << "mode " << mode << ": " << write;
    }
    EXPECT_TRUE(rig.View().Reports().empty());
    EXPECT_EQ(rig.Sim().Position(kAxis), 0);
  }
}

TEST(HomingSuccess, StartingOnASensor) {
  struct Case {
    const char* name;
    std::int16_t mode;
    std::int32_t start;
    int startSpeedWrites;
    std::vector<std::string> firstMotion;  // the writes after the homing-speed writes
  };
  const sim::Layout layout = ShortLayout();
  const Case cases[] = {
      // No search: the first motion leaves the origin.
      {"origin already active", engine::kHomeOnOrigin, layout.originLow + 100, 10,
       {"CommandJogAway", "CommandEnable", HomingSpeed(kCreepRaw), "CommandSeekToward", "CommandHold"}},
      // The search toward the motor meets the limit at its first poll and turns.
      {"origin mode on the near limit", engine::kHomeOnOrigin, layout.nearLimitAt + 100, 10,
       {"CommandSeekToward", "CommandSeekAway", "CommandJogAway"}},
      // The far sequence ignores the other limit and reaches its own first.
      {"far mode on the near limit", engine::kHomeOnFarLimit, layout.nearLimitAt + 100, 1,
       {"CommandJogAway", "CommandJogToward"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HomingRig rig({.start = c.start});
    ASSERT_TRUE(rig.Ready());
    ASSERT_TRUE(rig.Home(c.mode, 1));
    std::vector<std::string> writes = rig.Writes();
    (void)TakeTargets(writes);
    ASSERT_GE(writes.size(), c.startSpeedWrites + c.firstMotion.size());
    const auto motion = writes.begin() + c.startSpeedWrites;
    EXPECT_EQ(std::vector<std::string>(motion, motion + static_cast<long>(c.firstMotion.size())), c.firstMotion);
    EXPECT_EQ(writes.back(), HomingSpeed(kHomingRaw));
    EXPECT_TRUE(rig.View().Reports().empty());
    EXPECT_EQ(rig.Sim().Position(kAxis), 0);
  }
}

}  // namespace
}  // namespace homing_test
