// The drive model on its own, at chosen model times: exact stop points,
// scalings, command words, sensors, the parameter shadow and the register
// tables, with no line and no clock in between.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sim/drive_model.h"
#include "sim/drive_registers.h"
#include "sim/rtu_frame.h"

namespace simtest {
namespace {

using sim::detail::Drive;
using sim::detail::Pdu;
using sim::detail::Table;

// Factory values: run speed 7680 and homing speed 5760 with speed factor 1 and
// pulse length 200 are 38400 and 28800 position units per second.
constexpr double kRunUnitsPerS = 38400;
// 5760 is three quarters of 7680, so searches cover 28800 units per second: from 0 to the origin
// edge at 9600 takes a third of a second.
constexpr double kSeekUnitsPerS = 28800;
const sim::Layout kLayout;  // far -96000, origin 9600..11520, near 96000

// A command is a function 6 write of one word to register 0x0000. The byte count stays 0 because
// only function 16 requests carry one.
Pdu Command(std::uint16_t word) { return Pdu{1, 6, 0x0000, 1, 0, {word}}; }
Pdu WriteWord(std::uint16_t reg, std::uint16_t value) { return Pdu{1, 6, reg, 1, 0, {value}}; }
// The count is taken before the vector is moved from, and the byte count is derived from it, two
// per register. A request with a deliberately wrong byte count has to be built by hand, as the
// refusal table does.
Pdu WriteLongs(std::uint16_t reg, std::vector<std::uint16_t> values) {
  const auto n = static_cast<std::uint16_t>(values.size());
  return Pdu{1, 16, reg, n, static_cast<std::uint8_t>(2 * n), std::move(values)};
}
// The high word goes first: -3840 is 0xFFFFF100 and is sent as 0xFFFF, 0xF100.
Pdu WriteTarget(std::int32_t target) {
  const auto v = static_cast<std::uint32_t>(target);
  return WriteLongs(0x002E, {static_cast<std::uint16_t>(v >> 16), static_cast<std::uint16_t>(v)});
}
// Function 3 reads the 32-bit table and function 4 the 16-bit one, so the function code decides
// what an address such as 0x0046 means.
Pdu Read(std::uint8_t function, std::uint16_t reg, std::uint16_t count) {
  return Pdu{1, function, reg, count, 0, {}};
}

// Returns the exception code alone, 0 meaning accepted; tests that need the words read call
// Execute themselves. The times given to one drive never decrease within a test, so a new check
// belongs at its place in time order.
std::uint8_t Exec(Drive& d, const Pdu& pdu, double now) { return d.Execute(pdu, now).exception; }

// Joins the two halves, high word first, and reads them as signed, so a run away gives a negative
// speed. The scale is that of the run speed register: 7680 at the factory setting.
std::int32_t ActualSpeed(Drive& d, double now) {
  return static_cast<std::int32_t>((std::uint32_t{d.Register(Table::Long, 0x0045, now)} << 16) |
                                   d.Register(Table::Long, 0x0046, now));
}

// Bits used here: 0 far limit, 1 near limit, 2 or 3 origin depending on the identification, 8
// ready, 9 in position, 10 brake.
std::uint16_t Io(Drive& d, double now) { return d.Register(Table::Word, 0x0080, now); }

TEST(DriveModel, JogRunsAtTheRunSpeedUntilEnable) {
  struct Case {
    const char* name;
    std::uint16_t command;
    int dir;
  };
  for (const Case& c : {Case{"toward", sim::detail::kCommandJogToward, +1},
                        Case{"away", sim::detail::kCommandJogAway, -1}}) {
    Drive d;
    ASSERT_EQ(Exec(d, Command(c.command), 0.0), 0) << c.name;
    EXPECT_TRUE(d.Moving(0.1)) << c.name;
    EXPECT_EQ(d.Position(0.1), c.dir * static_cast<std::int32_t>(kRunUnitsPerS * 0.1)) << c.name;
    EXPECT_EQ(d.Target(0.1), d.Position(0.1)) << c.name << ": the target follows a jog";
    EXPECT_EQ(ActualSpeed(d, 0.1), c.dir * 7680) << c.name;
    ASSERT_EQ(Exec(d, Command(sim::detail::kCommandEnable), 0.2), 0);
    EXPECT_FALSE(d.Moving(0.2)) << c.name;
    EXPECT_EQ(ActualSpeed(d, 0.3), 0) << c.name;
    // Read long after the stop, so any creep would show. The 0.2 s of jog cover 7680 units, which
    // only happens to be the same figure as the raw speed.
    EXPECT_EQ(d.Position(5.0), c.dir * static_cast<std::int32_t>(kRunUnitsPerS * 0.2)) << c.name;
    EXPECT_EQ(d.Target(5.0), d.Position(5.0)) << c.name;
  }
}

TEST(DriveModel, SpeedFollowsTheRegistersAndTheirScaling) {
  Drive d;
  // 3840 raw = 60 rpm = 1 revolution (19200 units) per second.
  ASSERT_EQ(Exec(d, WriteWord(0x0040, 3840), 0.0), 0);
  ASSERT_EQ(Exec(d, Command(sim::detail::kCommandJogToward), 0.0), 0);
  // Half a second at 19200 units per second.
  EXPECT_EQ(d.Position(0.5), 9600);
  // A new pulse length halves the units per second from the moment it is written.
  ASSERT_EQ(Exec(d, WriteLongs(0x002A, {0, 400}), 0.5), 0);
  // With pulse length 400 the same raw speed gives 9600 units per second, so one second adds 9600.
  // The first 9600 stay as they were: the new scaling must not be applied to distance already
  // covered.
  EXPECT_EQ(d.Position(1.5), 9600 + 9600);
  // Changing the run speed while running takes effect at once too.
  ASSERT_EQ(Exec(d, WriteWord(0x0040, 7680), 1.5), 0);
  // 7680 raw at pulse length 400 is 19200 units per second again, and half a second of it adds
  // 9600.
  EXPECT_EQ(d.Position(2.0), 19200 + 9600);
}

// Each poll covers 14.208 units. A model that dropped the fraction at every request would lose
// 0.208 units each time, 416 over the 2000 polls, and end at 28000 instead of about 28416.
TEST(DriveModel, FrequentRequestsDoNotSlowTheAxis) {
  Drive d;
  ASSERT_EQ(Exec(d, Command(sim::detail::kCommandJogToward), 0.0), 0);
  // A poll every 0.37 ms, each ending between two whole units.
  double now = 0;
  for (int i = 0; i < 2000; ++i) {
    now += 0.00037;
    Exec(d, Read(3, 0x002C, 2), now);
  }
  // The expected value uses the same summed time as the drive. The ideal result, 28416, is a whole
  // number, so a tiny rounding difference in the time could tip the truncation to 28415.
  EXPECT_EQ(d.Position(now), static_cast<std::int32_t>(kRunUnitsPerS * now));
}

TEST(DriveModel, OriginSearchStopsExactlyWhereTheOriginBecomesActive) {
  struct Case {
    const char* name;
    std::int32_t start;
    std::uint16_t command;
    std::int32_t stop;
  };
  // The direction decides which edge counts: toward meets the low edge, away the high one. A
  // search that starts on the far side of the origin never meets it and ends on a limit. One that
  // starts on the origin has nothing to travel.
  const Case cases[] = {
      {"toward from below", 0, sim::detail::kCommandSeekToward, kLayout.originLow},
      {"away from above", 40000, sim::detail::kCommandSeekAway, kLayout.originHigh},
      {"toward from above ends on the near limit", 40000, sim::detail::kCommandSeekToward, kLayout.nearLimitAt},
      {"away from below ends on the far limit", 0, sim::detail::kCommandSeekAway, kLayout.farLimitAt},
      {"already on the origin", 10000, sim::detail::kCommandSeekToward, 10000},
  };
  for (const Case& c : cases) {
    Drive d;
    d.SetPosition(c.start, 0.0);
    ASSERT_EQ(Exec(d, Command(c.command), 0.0), 0) << c.name;
    // For example, 40000 down to 11520 is 28480 units, about 0.989 s at the homing speed.
    const double arrival = std::abs(c.stop - c.start) / kSeekUnitsPerS;
    // Starting on the origin makes the arrival time 0, so there is no moment before it at which
    // motion could be seen.
    if (c.stop != c.start) {
      EXPECT_TRUE(d.Moving(arrival * 0.99)) << c.name;
      EXPECT_NE(d.Position(arrival * 0.99), c.stop) << c.name;
    }
    EXPECT_FALSE(d.Moving(arrival + 0.001)) << c.name;
    EXPECT_EQ(d.Position(arrival + 10), c.stop) << c.name;
    EXPECT_EQ(d.Target(arrival + 10), c.stop) << c.name;
  }
}

TEST(DriveModel, SearchUsesTheRunSpeedWhenTheHomingSpeedIsZero) {
  Drive d;
  ASSERT_EQ(Exec(d, WriteWord(0x0046, 0), 0.0), 0);
  ASSERT_EQ(Exec(d, Command(sim::detail::kCommandSeekToward), 0.0), 0);
  // 3840 units after 0.1 s; at the factory homing speed it would be 2880.
  EXPECT_EQ(d.Position(0.1), static_cast<std::int32_t>(kRunUnitsPerS * 0.1));
}

TEST(DriveModel, MoveRunsToTheTargetAfterHoldTargetEnable) {
  Drive d;
  ASSERT_EQ(Exec(d, Command(sim::detail::kCommandHold), 0.0), 0);
  ASSERT_EQ(Exec(d, WriteTarget(-3840), 0.0), 0);
  EXPECT_FALSE(d.Moving(0.05)) << "the target alone does not start the drive";
  // Times a binary fraction apart, so that the expected positions are exact.
  ASSERT_EQ(Exec(d, Command(sim::detail::kCommandEnable), 0.125), 0);
  // Enable came at 0.125, so 0.0625 s have passed, which is 2400 units at 38400 per second. The
  // whole 3840 take 0.1 s and end at 0.225, just before the next check of Moving.
  EXPECT_EQ(d.Position(0.1875), -2400);
  EXPECT_EQ(ActualSpeed(d, 0.1875), -7680);
  // Unlike in a jog, the target does not follow the axis here: it holds the ordered end
  // throughout.
  EXPECT_EQ(d.Target(0.1875), -3840);
  EXPECT_FALSE(d.Moving(0.2251));
  EXPECT_EQ(d.Position(1.0), -3840);
}

// Hold is what arms a move. Without it Enable is accepted and the target is stored, but the axis
// stays at 0.
TEST(DriveModel, NoMoveWithoutHoldBeforeEnable) {
  Drive d;
  ASSERT_EQ(Exec(d, WriteTarget(5000), 0.0), 0);
  ASSERT_EQ(Exec(d, Command(sim::detail::kCommandEnable), 0.0), 0);
  EXPECT_FALSE(d.Moving(0.01));
  EXPECT_EQ(d.Position(1.0), 0);
  EXPECT_EQ(d.Target(1.0), 5000);
}

TEST(DriveModel, MoveStoppedByALimitKeepsItsTarget) {
  struct Case {
    const char* name;
    std::int32_t target;
    std::int32_t stop;
  };
  for (const Case& c : {Case{"near", 200000, kLayout.nearLimitAt}, Case{"far", -200000, kLayout.farLimitAt}}) {
    Drive d;
    ASSERT_EQ(Exec(d, Command(sim::detail::kCommandHold), 0.0), 0);
    ASSERT_EQ(Exec(d, WriteTarget(c.target), 0.0), 0);
    ASSERT_EQ(Exec(d, Command(sim::detail::kCommandEnable), 0.0), 0);
    // The limits are 2.5 s away and the targets about 5.2 s, so by 10 s a drive that ignored the
    // limit would be standing on its target.
    EXPECT_FALSE(d.Moving(10.0)) << c.name;
    EXPECT_EQ(d.Position(10.0), c.stop) << c.name;
    EXPECT_EQ(d.Target(10.0), c.target) << c.name;
    EXPECT_EQ(ActualSpeed(d, 10.0), 0) << c.name;
  }
}

TEST(DriveModel, ALimitBlocksOnlyItsOwnDirection) {
  Drive d;
  d.SetPosition(kLayout.farLimitAt, 0.0);
  // The command is accepted with exception 0 although the limit blocks it; only the missing motion
  // shows the block.
  ASSERT_EQ(Exec(d, Command(sim::detail::kCommandJogAway), 0.0), 0);
  EXPECT_FALSE(d.Moving(0.1));
  EXPECT_EQ(d.Position(0.1), kLayout.farLimitAt);
  ASSERT_EQ(Exec(d, Command(sim::detail::kCommandJogToward), 0.1), 0);
  EXPECT_TRUE(d.Moving(0.2));
  EXPECT_GT(d.Position(0.2), kLayout.farLimitAt);
}

TEST(DriveModel, ASensorThatTurnsActiveStopsTheRunAtOnce) {
  Drive d;
  ASSERT_EQ(Exec(d, Command(sim::detail::kCommandJogToward), 0.0), 0);
  // The axis is at 3840, far from the real switch at 96000, so only the changed sensor mode can
  // have stopped it.
  d.SetSensorMode(sim::Sensor::NearLimit, sim::SensorMode::StuckActive, 0.1);
  EXPECT_FALSE(d.Moving(0.1));
  EXPECT_EQ(d.Position(1.0), 3840);
  // The limit stuck active holds the way toward shut, the other way stays open.
  ASSERT_EQ(Exec(d, Command(sim::detail::kCommandJogToward), 1.0), 0);
  EXPECT_FALSE(d.Moving(1.1));
  ASSERT_EQ(Exec(d, Command(sim::detail::kCommandJogAway), 1.1), 0);
  EXPECT_TRUE(d.Moving(1.2));
}

TEST(DriveModel, HoldEnablesAFreeMotorAndAFreeMotorIgnoresMotion) {
  Drive d;
  ASSERT_EQ(Exec(d, Command(sim::detail::kCommandFree), 0.0), 0);
  // Bit 2 of register 0x0000 reads back as the free state, and Hold clears it again.
  EXPECT_EQ(d.Register(Table::Word, 0x0000, 0.0) & 0x0004, 0x0004);
  EXPECT_FALSE(d.MotorEnabled());
  ASSERT_EQ(Exec(d, Command(sim::detail::kCommandJogToward), 0.0), 0);
  EXPECT_FALSE(d.Moving(0.1));
  ASSERT_EQ(Exec(d, Command(sim::detail::kCommandHold), 0.1), 0);
  EXPECT_TRUE(d.MotorEnabled());
  EXPECT_EQ(d.Register(Table::Word, 0x0000, 0.1) & 0x0004, 0);
  // Free again; Enable brings it back without moving.
  ASSERT_EQ(Exec(d, Command(sim::detail::kCommandFree), 0.1), 0);
  ASSERT_EQ(Exec(d, Command(sim::detail::kCommandEnable), 0.1), 0);
  EXPECT_TRUE(d.MotorEnabled());
  EXPECT_FALSE(d.Moving(0.2));
}

TEST(DriveModel, FreeAndHoldStopARunningAxis) {
  for (const std::uint16_t stop : {sim::detail::kCommandFree, sim::detail::kCommandHold}) {
    Drive d;
    ASSERT_EQ(Exec(d, Command(sim::detail::kCommandJogToward), 0.0), 0);
    ASSERT_EQ(Exec(d, Command(stop), 0.1), 0);
    EXPECT_FALSE(d.Moving(0.1)) << stop;
    EXPECT_EQ(d.Position(1.0), 3840) << stop;
    // Both commands leave the target where the axis stopped, so no distance remains to be run
    // later.
    EXPECT_EQ(d.Target(1.0), 3840) << stop;
  }
}

TEST(DriveModel, SetZeroMovesTheCoordinatesNotTheSensors) {
  Drive d;
  d.SetPosition(10000, 0.0);  // on the origin
  ASSERT_EQ(Exec(d, Command(sim::detail::kCommandSetZero), 0.0), 0);
  EXPECT_EQ(d.Position(0.0), 0);
  EXPECT_EQ(d.Target(0.0), 0);
  EXPECT_EQ(d.AxisPosition(0.0), 10000);
  EXPECT_TRUE(d.SensorActive(sim::Sensor::Origin, 0.0));
  // A zero set elsewhere shifts the coordinates only: the search from below
  // still ends on the origin's edge, now reported as 0.
  d.SetPosition(0, 0.0);
  ASSERT_EQ(Exec(d, Command(sim::detail::kCommandSetZero), 0.0), 0);
  d.SetPosition(0, 0.0);
  ASSERT_EQ(Exec(d, Command(sim::detail::kCommandJogToward), 0.0), 0);
  // A quarter of a second at the run speed is 9600 units, which ends the jog exactly on the
  // origin's low edge. The zero is then set there, and the assertion on AxisPosition guards this
  // setup.
  ASSERT_EQ(Exec(d, Command(sim::detail::kCommandEnable), 0.25), 0);
  ASSERT_EQ(Exec(d, Command(sim::detail::kCommandSetZero), 0.25), 0);
  ASSERT_EQ(d.AxisPosition(0.25), 9600);
  ASSERT_EQ(Exec(d, Command(sim::detail::kCommandJogAway), 0.25), 0);
  // The same time in the other direction brings the axis back to 0, which now reads -9600. The
  // search needs a third of a second from there, so it is long over at 5.0.
  ASSERT_EQ(Exec(d, Command(sim::detail::kCommandEnable), 0.5), 0);
  ASSERT_EQ(Exec(d, Command(sim::detail::kCommandSeekToward), 0.5), 0);
  EXPECT_EQ(d.Position(5.0), 0);
  EXPECT_EQ(d.AxisPosition(5.0), kLayout.originLow);
}

TEST(DriveModel, InputsFollowModeAndPolarity) {
  struct Case {
    const char* name;
    sim::SensorMode mode;
    std::uint32_t polarity;
    bool onSensor;
    bool active;
  };
  using M = sim::SensorMode;
  // Polarity inverts a working sensor. The stuck modes override both position and polarity, while
  // an unwired input reads as an open circuit: inactive when normally open, active when normally
  // closed.
  const Case cases[] = {
      {"normal open, on", M::Normal, 0, true, true},
      {"normal open, off", M::Normal, 0, false, false},
      {"normal closed, on", M::Normal, 0x300B0000, true, false},
      {"normal closed, off", M::Normal, 0x300B0000, false, true},
      {"stuck active", M::StuckActive, 0x300B0000, false, true},
      {"stuck inactive", M::StuckInactive, 0, true, false},
      {"unwired, open", M::Unwired, 0, true, false},
      {"unwired, closed", M::Unwired, 0x300B0000, false, true},
  };
  for (const Case& c : cases) {
    struct Input {
      sim::Sensor sensor;
      std::int32_t on;
      std::int32_t off;
      std::uint16_t bit;
    };
    // Each "on" position lies beyond its limit or within the origin's range, and 0 is clear of all
    // three.
    for (const Input in : {Input{sim::Sensor::FarLimit, -100000, 0, 1u << 0},
                           Input{sim::Sensor::NearLimit, 100000, 0, 1u << 1},
                           Input{sim::Sensor::Origin, 10000, 0, 1u << 3}}) {
      Drive d;
      // Writing the high word is enough, because every polarity in the table has a low half of
      // zero.
      d.SetRegister(Table::Long, 0x0086, static_cast<std::uint16_t>(c.polarity >> 16), 0.0);
      d.SetSensorMode(in.sensor, c.mode, 0.0);
      d.SetPosition(c.onSensor ? in.on : in.off, 0.0);
      EXPECT_EQ(d.SensorActive(in.sensor, 0.0), c.active) << c.name << " sensor " << int(in.sensor);
      EXPECT_EQ((Io(d, 0.0) & in.bit) != 0, c.active) << c.name << " sensor " << int(in.sensor);
    }
  }
}

// The axis stands at 0, off the far switch, so the input can read active only if it is taken as
// normally closed.
TEST(DriveModel, OnlyBothLimitBitsMakeTheLimitsNormallyClosed) {
  Drive d;
  d.SetRegister(Table::Long, 0x0086, 0x1000, 0.0);  // bit 28 alone
  EXPECT_FALSE(d.SensorActive(sim::Sensor::FarLimit, 0.0));
  d.SetRegister(Table::Long, 0x0086, 0x3003, 0.0);
  EXPECT_TRUE(d.SensorActive(sim::Sensor::FarLimit, 0.0));
}

TEST(DriveModel, OriginBitFollowsTheIdentification) {
  struct Case {
    std::uint32_t id;
    std::uint16_t bit;
  };
  // Of these values only 11000000 moves the origin to bit 2. It is 0x00A7D8C0, written as 0x00A7
  // and 0xD8C0.
  for (const Case c : {Case{13240501, 1u << 3}, Case{11000000, 1u << 2}, Case{10000000, 1u << 3},
                       Case{0, 1u << 3}, Case{7, 1u << 3}}) {
    Drive d;
    d.SetRegister(Table::Long, 0x0004, static_cast<std::uint16_t>(c.id >> 16), 0.0);
    d.SetRegister(Table::Long, 0x0005, static_cast<std::uint16_t>(c.id), 0.0);
    d.SetPosition(10000, 0.0);
    // The mask covers both candidate bits, so the test also proves that the other one is clear.
    EXPECT_EQ(Io(d, 0.0) & 0x000C, c.bit) << c.id;
  }
}

TEST(DriveModel, OtherIoBits) {
  Drive d;
  EXPECT_EQ(Io(d, 0.0), 0x0300) << "ready and in position";
  d.SetRegister(Table::Word, 0x0002, 535, 0.0);
  EXPECT_EQ(Io(d, 0.0), 0x0200) << "an error code clears ready";
  // The error code is still set, so ready would be off in any case; what the free motor takes away
  // here is in position.
  Exec(d, Command(sim::detail::kCommandFree), 0.0);
  EXPECT_EQ(Io(d, 0.0), 0x0400) << "a free motor shows the brake";
}

TEST(DriveModel, DropsTheOriginPolarityBitWhenItDoesNotKeepIt) {
  struct Case {
    bool keeps;
    std::uint32_t written;
    std::uint32_t read;
  };
  for (const Case c : {Case{true, 0x80000, 0x80000}, Case{false, 0x80000, 0}, Case{false, 0x300B0000, 0x30030000},
                       Case{true, 0x300B0000, 0x300B0000}}) {
    Drive d;
    d.SetKeepsOriginPolarityBit(c.keeps, 0.0);
    // The write starts at 0x0084 with two zero words, so the polarity lands on 0x0086 and 0x0087.
    // It is accepted even when bit 19 is dropped: 0x300B0000 then reads back as 0x30030000, and
    // only reading back reveals it.
    ASSERT_EQ(Exec(d, WriteLongs(0x0084, {0, 0, static_cast<std::uint16_t>(c.written >> 16),
                                          static_cast<std::uint16_t>(c.written)}),
                  0.0),
              0);
    const std::uint32_t read =
        (std::uint32_t{d.Register(Table::Long, 0x0086, 0.0)} << 16) | d.Register(Table::Long, 0x0087, 0.0);
    EXPECT_EQ(read, c.read) << c.keeps << " " << c.written;
  }
}

TEST(DriveModel, SaveStoresAndRestartReloads) {
  Drive d;
  ASSERT_EQ(Exec(d, WriteWord(0x0040, 1000), 0.0), 0);
  d.Restart(0.0);
  EXPECT_EQ(d.Register(Table::Word, 0x0040, 0.0), 7680) << "not saved: the factory value comes back";

  ASSERT_EQ(Exec(d, WriteWord(0x0040, 1000), 0.0), 0);
  ASSERT_EQ(Exec(d, WriteWord(0x0008, 0x2008), 0.0), 0);  // motor initially free
  ASSERT_EQ(Exec(d, WriteLongs(0x002A, {0, 64}), 0.0), 0);
  ASSERT_EQ(Exec(d, Command(sim::detail::kCommandSaveParameters), 0.0), 0);
  // Both values are changed again after the save, so the restart has to bring back the stored
  // ones, not the last ones written.
  ASSERT_EQ(Exec(d, WriteWord(0x0040, 2000), 0.0), 0);
  ASSERT_EQ(Exec(d, WriteLongs(0x002A, {0, 100}), 0.0), 0);
  EXPECT_EQ(d.Register(Table::Word, 0x0040, 0.0), 2000);
  // The control word just written acts at power-up only; the running motor stays enabled.
  EXPECT_TRUE(d.MotorEnabled());

  // Restarting in mid-jog checks as well that a restart ends the motion and leaves no distance to
  // run.
  ASSERT_EQ(Exec(d, Command(sim::detail::kCommandJogToward), 0.0), 0);
  d.Restart(0.1);
  EXPECT_EQ(d.Register(Table::Word, 0x0040, 0.1), 1000);
  EXPECT_EQ(d.Register(Table::Long, 0x002B, 0.1), 64);
  EXPECT_FALSE(d.MotorEnabled()) << "stored control word says free at power-up";
  EXPECT_FALSE(d.Moving(0.2));
  EXPECT_EQ(d.Target(0.2), d.Position(0.2));
}

TEST(DriveModel, TotalsCountTimeAndTravelWhileMoving) {
  Drive d;
  // Starting values other than 0 show that motion is added to the totals. The jog's 2.5 s take the
  // axis from 0 to exactly 96000, the near limit, so a longer run would count no more.
  d.SetTotals(100, 5, 0.0);
  ASSERT_EQ(Exec(d, Command(sim::detail::kCommandJogToward), 1.0), 0);
  ASSERT_EQ(Exec(d, Command(sim::detail::kCommandEnable), 3.5), 0);
  // Joins consecutive words, high word first: two for the time, four for the travel. Reading at
  // 9.0 shows that standing still after 3.5 adds nothing.
  const auto longAt = [&](std::uint16_t reg, int words) {
    std::uint64_t v = 0;
    for (int i = 0; i < words; ++i) v = (v << 16) | d.Register(Table::Long, static_cast<std::uint16_t>(reg + i), 9.0);
    return v;
  };
  EXPECT_EQ(longAt(0x1006, 2), 102u) << "2.5 s of motion on top of 100";
  // 2.5 s x 38400 units x pulse length 200.
  EXPECT_EQ(longAt(0x1008, 4), 5u + 96000u * 200u);
}

TEST(DriveModel, ActualCurrentFollowsTheMotorState) {
  Drive d;
  EXPECT_EQ(d.Register(Table::Word, 0x0015, 0.0), 150) << "standing: reduced to 50 % of 3.00 A";
  Exec(d, Command(sim::detail::kCommandJogToward), 0.0);
  EXPECT_EQ(d.Register(Table::Word, 0x0015, 0.1), 300);
  Exec(d, Command(sim::detail::kCommandFree), 0.1);
  EXPECT_EQ(d.Register(Table::Word, 0x0015, 0.1), 0);
}

TEST(DriveModel, RequestsTheDriveRefuses) {
  struct Case {
    const char* name;
    Pdu pdu;
    std::uint8_t exception;
  };
  // Exception 1 is for an unsupported function, 2 for an address the request may not use, 3 for a
  // bad value or count. The count is checked before the addresses: 126 registers from 0x002C would
  // also cross the gap at 0x0034, yet the answer is 3.
  const Case cases[] = {
      {"no 16-bit register 0x0001", Read(4, 0x0001, 1), 2},
      {"16-bit 0x0045 is not the actual speed", Read(4, 0x0045, 1), 2},
      {"no 32-bit register 0x0040", Read(3, 0x0040, 2), 2},
      {"read running into a gap", Read(3, 0x0032, 3), 2},
      {"read of 0 registers", Read(3, 0x002C, 0), 3},
      {"read of 126 registers", Read(3, 0x002C, 126), 3},
      {"write to a read-only register", WriteWord(0x0002, 1), 2},
      {"write to the actual position", WriteLongs(0x002C, {0, 1}), 2},
      {"write into the 16-bit table with function 16", WriteLongs(0x0040, {1}), 2},
      {"unknown command word", Command(0x0200), 3},
      {"byte count not twice the count", Pdu{1, 16, 0x002E, 2, 2, {0, 1}}, 3},
      {"coil read", Pdu{1, 1, 0, 1, 0, {}}, 1},
  };
  for (const Case& c : cases) {
    Drive d;
    EXPECT_EQ(Exec(d, c.pdu, 0.0), c.exception) << c.name;
  }
}

TEST(DriveModel, TheTwoTablesAreSeparate) {
  Drive d;
  ASSERT_EQ(Exec(d, Command(sim::detail::kCommandJogAway), 0.0), 0);
  // Address 0x0046 is in both reads: in the 32-bit table it is the low half of the speed, in the
  // 16-bit table the homing speed. -7680 is 0xFFFFE200, hence the 0xFFFF in front.
  const Drive::Reply speed = d.Execute(Read(3, 0x0045, 2), 0.1);
  const Drive::Reply homing = d.Execute(Read(4, 0x0046, 1), 0.1);
  ASSERT_EQ(speed.exception, 0);
  ASSERT_EQ(homing.exception, 0);
  EXPECT_EQ(speed.words, (std::vector<std::uint16_t>{0xFFFF, static_cast<std::uint16_t>(-7680)}));
  EXPECT_EQ(homing.words, (std::vector<std::uint16_t>{5760}));
}

TEST(DriveModel, PartialWritesOfALongQuantityMerge) {
  Drive d;
  ASSERT_EQ(Exec(d, WriteLongs(0x002F, {1000}), 0.0), 0);
  EXPECT_EQ(d.Target(0.0), 1000);
  ASSERT_EQ(Exec(d, WriteLongs(0x002E, {0xFFFF}), 0.0), 0);
  // Each half keeps the other: 1000 is 0x03E8 in the low word, and 0xFFFF above it makes -64536.
  EXPECT_EQ(d.Target(0.0), static_cast<std::int32_t>(0xFFFF03E8u));
  // A refused write changes nothing, not even its valid part.
  EXPECT_EQ(Exec(d, WriteLongs(0x002E, {0, 5, 0}), 0.0), 2);
  // Had the first two words been applied before the refusal, the target would read 5.
  EXPECT_EQ(d.Target(0.0), static_cast<std::int32_t>(0xFFFF03E8u));
}

}  // namespace
}  // namespace simtest
