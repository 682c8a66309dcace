// Failed homing: each report from the sensor situation that raises it, with
// exactly the writes the sequence makes before it gives up, and the speeds
// restored at every end.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "engine/homing.h"
#include "engine/drive_session.h"
#include "tests/homing/homing_rig.h"

namespace homing_test {
namespace {

using namespace std::chrono_literals;
using engine::Report;
using sim::Sensor;
using sim::SensorMode;

// One sensor pinned to a state for the whole run. Sensors that a case does not list stay on the
// layout, so the axis can still run into them.
struct SensorSetting {
  Sensor sensor;
  SensorMode mode;
};

// One failing run: the sensors pinned before the start, the single report expected, and the writes
// made up to the point where the sequence gives up.
struct ReportCase {
  const char* name;
  std::int16_t mode;
  std::vector<SensorSetting> sensors;
  Report report;
  // Holds nothing of the speed restore, which the test appends itself. When timesOut is set, the
  // last two entries must be the jog off the sensor and the CommandEnable that ends it, because
  // the timing check picks the jog by its place from the end.
  std::vector<std::string> writesBeforeRestore;
  bool timesOut;  // ends 3 s after leaving began
};

// Ten equal entries because the origin sequence repeats its start speed whatever the results,
// while a limit sequence stops after the first write that gets through. No write is lost in these
// tests, so one entry is enough for the limits.
const std::vector<std::string> kOriginStart = Repeated(RunSpeed(kHomingRaw), 10);
const std::vector<std::string> kLimitStart = {RunSpeed(kHomingRaw)};

// A reference sensor stuck on at the start needs no search, so the jog off it follows the speed
// writes directly. Since it never releases, the run ends at the opposite limit or at the 3 s
// timeout. The timeout cases therefore also pin the limits off: the far limit lies 1.5 revolutions
// from the start, one second's travel at 90 rpm, and would otherwise end the jog first.
std::vector<ReportCase> ReportCases() {
  const SensorSetting nearOn{Sensor::NearLimit, SensorMode::StuckActive};
  const SensorSetting farOn{Sensor::FarLimit, SensorMode::StuckActive};
  const SensorSetting originOn{Sensor::Origin, SensorMode::StuckActive};
  const SensorSetting nearOff{Sensor::NearLimit, SensorMode::StuckInactive};
  const SensorSetting farOff{Sensor::FarLimit, SensorMode::StuckInactive};
  const SensorSetting originOff{Sensor::Origin, SensorMode::StuckInactive};
  // An empty write list means that the sequence gave up before its first speed write. With the
  // origin stuck off, the search toward meets the near limit, turns, and raises OriginNotFound
  // when the far limit ends the second pass.
  return {
      {"both limits, origin mode", engine::kHomeOnOrigin, {nearOn, farOn}, Report::BothLimitsActive, {}, false},
      {"both limits, near mode", engine::kHomeOnNearLimit, {nearOn, farOn}, Report::BothLimitsActive, {}, false},
      {"both limits, far mode", engine::kHomeOnFarLimit, {nearOn, farOn}, Report::BothLimitsActive, {}, false},
      {"near limit and origin", engine::kHomeOnOrigin, {nearOn, originOn}, Report::LimitAndOriginActive, {}, false},
      {"far limit and origin", engine::kHomeOnOrigin, {farOn, originOn}, Report::LimitAndOriginActive, {}, false},
      {"no origin between the limits", engine::kHomeOnOrigin, {originOff}, Report::OriginNotFound,
       Joined({kOriginStart, {"CommandSeekToward", "CommandSeekAway"}}), false},
      {"limit while still on the origin", engine::kHomeOnOrigin, {originOn}, Report::OriginStuckAtLimit,
       Joined({kOriginStart, {"CommandJogAway"}}), false},
      {"origin still active after 3 s", engine::kHomeOnOrigin, {originOn, nearOff, farOff}, Report::OriginNotLeftInTime,
       Joined({kOriginStart, {"CommandJogAway", "CommandEnable"}}), true},
      {"far limit while still on the near limit", engine::kHomeOnNearLimit, {nearOn}, Report::NearLimitStuckAtFarLimit,
       Joined({kLimitStart, {"CommandJogAway"}}), false},
      {"near limit still active after 3 s", engine::kHomeOnNearLimit, {nearOn, farOff}, Report::NearLimitNotLeftInTime,
       Joined({kLimitStart, {"CommandJogAway", "CommandEnable"}}), true},
      {"near limit while still on the far limit", engine::kHomeOnFarLimit, {farOn}, Report::FarLimitStuckAtNearLimit,
       Joined({kLimitStart, {"CommandJogToward"}}), false},
      {"far limit still active after 3 s", engine::kHomeOnFarLimit, {farOn, nearOff}, Report::FarLimitNotLeftInTime,
       Joined({kLimitStart, {"CommandJogToward", "CommandEnable"}}), true},
  };
}

// Time of the first request with this meaning that is not earlier than `after`; the default
// searches the whole log. With no match it returns the clock's epoch, so a missing stop makes the
// measured span negative and fails the lower bound.
std::chrono::steady_clock::time_point FirstAt(const std::vector<sim::Request>& log, const std::string& meaning,
                                              std::chrono::steady_clock::time_point after = {}) {
  for (const sim::Request& request : log) {
    if (request.meaning == meaning && request.at >= after) return request.at;
  }
  return {};
}

// Runs every table row on its own rig and compares the whole write list, so an extra, missing or
// reordered write fails the case as surely as a wrong report.
TEST(HomingReports, EachSensorSituationRaisesItsReport) {
  for (const ReportCase& c : ReportCases()) {
    SCOPED_TRACE(c.name);
    HomingRig rig;
    ASSERT_TRUE(rig.Ready());
    for (const SensorSetting& s : c.sensors) rig.Sim().SetSensorMode(kAxis, s.sensor, s.mode);
    // The homing works from the flags that the polling thread publishes. Without this wait it
    // could start on sensor states read before the modes were pinned, and take another path.
    ASSERT_TRUE(rig.Settle());
    rig.Sim().ClearLog();

    ASSERT_TRUE(rig.Home(c.mode, 1));
    // The restore is expected even where the sequence wrote no speed at all, so a run that is
    // refused at the start still ends with these three writes.
    EXPECT_EQ(rig.Writes(), Joined({c.writesBeforeRestore, RestoredSpeeds(true)}));
    EXPECT_EQ(rig.View().Reports(), std::vector<Report>{c.report});
    EXPECT_FALSE(rig.View().HomingButtonRed());

    if (c.timesOut) {
      // Measured from the jog off the sensor to the stop that ends it.
      const auto log = rig.Sim().Log();
      // For the origin the list has ten speed writes, the jog and the stop, so index 12 - 2 = 10
      // is the jog; for a limit it has three entries, and index 1 is the jog.
      const std::string& leave = c.writesBeforeRestore[c.writesBeforeRestore.size() - 2];
      const auto jogged = FirstAt(log, leave);
      // Searching from the jog onward keeps an earlier CommandEnable from being taken for the
      // stop.
      const auto stopped = FirstAt(log, "CommandEnable", jogged);
      EXPECT_GE(stopped - jogged, 3000ms);
      // The 800 ms above the timeout leave room for noticing it and getting the stop onto the
      // line.
      EXPECT_LE(stopped - jogged, 3800ms);
    }
  }
}

// With homing speed 0 in the drive there is nothing to write back for it, so only run speed 7680
// and filter 5 are restored.
TEST(HomingReports, BothLimitsWithoutHomingSpeedWriteOnlyTheRestoredSpeeds) {
  HomingRig rig({.homingSpeed = false});
  ASSERT_TRUE(rig.Ready());
  rig.Sim().SetSensorMode(kAxis, Sensor::NearLimit, SensorMode::StuckActive);
  rig.Sim().SetSensorMode(kAxis, Sensor::FarLimit, SensorMode::StuckActive);
  ASSERT_TRUE(rig.Settle());
  rig.Sim().ClearLog();
  ASSERT_TRUE(rig.Home(engine::kHomeOnOrigin, 1));
  EXPECT_EQ(rig.Writes(), RestoredSpeeds(false));
  EXPECT_EQ(rig.View().Reports(), std::vector<Report>{Report::BothLimitsActive});
}

TEST(HomingReports, ZeroDriveValueEndsAtOnceWithoutMotion) {
  struct Missing {
    const char* name;
    std::atomic<double>* value;  // nullptr: the speed factor
    // Without the speed factor or the pulses per revolution no rpm value converts to raw, so only
    // the filter, a plain number, can be written. The pulse length enters distances alone, so with
    // it at 0 all three writes remain.
    std::vector<std::string> restored;
  };
  const Missing missing[] = {
      {"speed factor", nullptr, {HomingFilter(kHomingFilter)}},
      {"pulses per revolution", &engine::Session().PulsesPerRev, {HomingFilter(kHomingFilter)}},
      {"pulse length", &engine::Session().PulseLength, RestoredSpeeds(true)},
  };
  for (const Missing& m : missing) {
    for (const std::int16_t mode : {engine::kHomeOnOrigin, engine::kHomeOnNearLimit, engine::kHomeOnFarLimit}) {
      SCOPED_TRACE(testing::Message() << m.name << " 0, mode " << mode);
      HomingRig rig;
      ASSERT_TRUE(rig.Ready());
      // The zero has to be set after the rig is up, since its constructor loads the handshake
      // values and would overwrite it.
      if (m.value) {
        *m.value = 0;
      } else {
        engine::Session().SpeedFactor = 0;
      }
      ASSERT_TRUE(rig.Home(mode, 1));
      EXPECT_EQ(rig.Writes(), m.restored);
      EXPECT_EQ(rig.View().Reports(), std::vector<Report>{Report::DriveValuesMissing});
      EXPECT_FALSE(rig.View().HomingButtonRed());
      // The axis starts at 0, so any motion command that slipped through would show here.
      EXPECT_EQ(rig.Sim().Position(kAxis), 0);
    }
  }
}

// A creep or homing speed that the drive's 16-bit register cannot hold would be
// refused on every try and never sent: the "slow" approach would run at
// whatever the register held. Such a run ends at the start, like one without
// its drive values.
TEST(HomingReports, SpeedBeyondItsRegisterEndsLikeAMissingValue) {
  struct Case {
    const char* name;
    double pulsesPerRev;
    // Zero makes the creep speed the value that decides: 60 x 70e6 / 60000 = 70000, above the
    // 65535 that 16 bits hold. At 3840000 pulses the creep is raw 3840 and fits, so there the
    // homing speed decides; 1024 rpm gives 65536, the first value too large.
    std::int32_t homingRpm;
    // At 3840000 pulses the run speed of 120 rpm is still raw 7680 and is written back, unlike the
    // homing speed. At 70e6 it would be raw 140000, which leaves only the filter.
    std::vector<std::string> restored;  // the speeds written back that the drive can take
  };
  // Speed factor 1: raw = rpm x pulses per revolution / 60000.
  const Case cases[] = {
      {"homing speed 1100 rpm, raw 70400", 3840000, 1100, {RunSpeed(kRunRaw), HomingFilter(kHomingFilter)}},
      {"homing speed 1024 rpm, raw 65536", 3840000, 1024, {RunSpeed(kRunRaw), HomingFilter(kHomingFilter)}},
      {"creep raw 70000, no homing speed", 70e6, 0, {HomingFilter(kHomingFilter)}},
  };
  for (const Case& c : cases) {
    for (const std::int16_t mode : {engine::kHomeOnOrigin, engine::kHomeOnNearLimit, engine::kHomeOnFarLimit}) {
      SCOPED_TRACE(testing::Message() << c.name << ", mode " << mode);
      HomingRig rig;
      ASSERT_TRUE(rig.Ready());
      engine::Session().PulsesPerRev = c.pulsesPerRev;
      engine::Session().HomingSpeedRpm = c.homingRpm;
      ASSERT_TRUE(rig.Home(mode, 1));
      EXPECT_EQ(rig.Writes(), c.restored);
      EXPECT_EQ(rig.View().Reports(), std::vector<Report>{Report::DriveValuesMissing});
      EXPECT_FALSE(rig.View().HomingButtonRed());
      EXPECT_EQ(rig.Sim().Position(kAxis), 0);
    }
  }
}

// The limit modes' last approach is a JOG onto the limit, which only the next
// command word ends: the report must not leave the drive jogging. The origin
// search stops by itself.
TEST(HomingReports, OffsetBeyondThePositionRangeLeavesTheAxisAtTheSensor) {
  struct Case {
    std::int16_t mode;
    // Compared with the tail of the log only; the search and the first approach before it are left
    // to other tests.
    std::vector<std::string> lastWrites;  // before the restored speeds
    Sensor sensor;
  };
  const std::vector<std::string> lastCreep{HomingSpeed(kCreepRaw), HomingFilter(12)};
  const Case cases[] = {
      {engine::kHomeOnNearLimit, Joined({lastCreep, {"CommandJogToward", "CommandEnable"}}), Sensor::NearLimit},
      {engine::kHomeOnFarLimit, Joined({lastCreep, {"CommandJogAway", "CommandEnable"}}), Sensor::FarLimit},
      {engine::kHomeOnOrigin, Joined({lastCreep, {"CommandSeekToward"}}), Sensor::Origin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode);
    // 200000 revolutions of 19200 units lie beyond a 32-bit position.
    HomingRig rig;
    ASSERT_TRUE(rig.Ready());
    // 200000 x 19200 = 3840000000, above the 2147483647 that a signed 32-bit position can hold.
    ASSERT_TRUE(rig.Home(c.mode, 200000));
    const std::vector<std::string> writes = rig.Writes();
    const std::vector<std::string> end = Joined({c.lastWrites, RestoredSpeeds(true)});
    // Stops the case on a short log, where the iterator arithmetic below would step before the
    // first write.
    ASSERT_GE(writes.size(), end.size());
    EXPECT_EQ(std::vector<std::string>(writes.end() - static_cast<long>(end.size()), writes.end()), end);
    // The offset move comes before the zero write, so a refused target must also leave the drive's
    // zero where it was.
    EXPECT_EQ(std::count(writes.begin(), writes.end(), "CommandSetZero"), 0);
    EXPECT_EQ(rig.View().Reports(), std::vector<Report>{Report::HomingTargetOutOfRange});
    EXPECT_TRUE(rig.Sim().SensorActive(kAxis, c.sensor));
    EXPECT_FALSE(rig.Sim().Moving(kAxis));
  }
}

}  // namespace
}  // namespace homing_test
