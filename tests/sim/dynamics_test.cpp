// The dynamic motion of the drive model at chosen model times: ramps, lag,
// overshoot and settling, the deviation alarm, in-position timing and the
// current, sampled as a poller would sample the registers. Deterministic: the
// model integrates in fixed steps of model time.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "sim/drive_model.h"
#include "sim/drive_registers.h"
#include "sim/rtu_frame.h"
#include "tests/sim/sim_test_support.h"

namespace simtest {
namespace {

using sim::detail::Drive;
using sim::detail::Pdu;
using sim::detail::Table;

constexpr double kPoll = 0.001;  // a poller that looks every millisecond
constexpr std::uint16_t kIoInPosition = 1u << 9;

Pdu Command(std::uint16_t word) { return Pdu{1, 6, 0x0000, 1, 0, {word}}; }
Pdu WriteWord(std::uint16_t reg, std::uint16_t value) { return Pdu{1, 6, reg, 1, 0, {value}}; }
Pdu WriteTarget(std::int32_t target) {
  const auto v = static_cast<std::uint32_t>(target);
  return Pdu{1, 16, 0x002E, 2, 4, {static_cast<std::uint16_t>(v >> 16), static_cast<std::uint16_t>(v)}};
}

std::uint8_t Exec(Drive& d, const Pdu& pdu, double now) { return d.Execute(pdu, now).exception; }

std::int32_t Long(Drive& d, std::uint16_t reg, double now) {
  return static_cast<std::int32_t>((std::uint32_t{d.Register(Table::Long, reg, now)} << 16) |
                                   d.Register(Table::Long, static_cast<std::uint16_t>(reg + 1), now));
}
std::int32_t Speed(Drive& d, double now) { return Long(d, 0x0045, now); }
std::int32_t Deviation(Drive& d, double now) { return Long(d, 0x003C, now); }
std::uint16_t Word(Drive& d, std::uint16_t reg, double now) { return d.Register(Table::Word, reg, now); }

Drive Dynamic(int slave = 1) { return Drive(sim::Motion::kDynamic, slave); }

// A move as the tool makes one (hold, target, enable) at time 0, polled every
// millisecond until the speed has read 0 for quietFor (the model moves on
// only: what follows looks at later times).
struct MoveTrace {
  int motions = 0;  // runs of polls with a speed other than 0
  double restAt = -1;  // first poll of the last run of speed 0
  std::int32_t peakSpeed = 0;
  std::int32_t peakDeviation = 0;
  std::int32_t overshoot = 0;  // furthest beyond the target, in the direction of the move
  std::uint16_t peakCurrent = 0;
  int movingDisagrees = 0;  // polls where Moving() and the speed read disagreed
};

MoveTrace Move(Drive& d, std::int32_t distance, double quietFor = 1.0) {
  constexpr double limit = 10.0;
  const std::int32_t target = d.Position(0.0) + distance;
  const int dir = distance > 0 ? 1 : -1;
  EXPECT_EQ(Exec(d, Command(sim::detail::kCommandHold), 0.0), 0);
  EXPECT_EQ(Exec(d, WriteTarget(target), 0.0), 0);
  EXPECT_EQ(Exec(d, Command(sim::detail::kCommandEnable), 0.0), 0);
  MoveTrace trace;
  bool moving = false;
  double zeroSince = 0;
  for (double t = kPoll; t < limit; t += kPoll) {
    const std::int32_t speed = Speed(d, t);
    if (d.Moving(t) != (speed != 0)) ++trace.movingDisagrees;
    trace.peakSpeed = std::max(trace.peakSpeed, std::abs(speed));
    trace.peakDeviation = std::max(trace.peakDeviation, std::abs(Deviation(d, t)));
    trace.overshoot = std::max(trace.overshoot, dir * (d.Position(t) - target));
    trace.peakCurrent = std::max(trace.peakCurrent, Word(d, 0x0015, t));
    if (speed != 0 && !moving) ++trace.motions;
    if (speed == 0 && moving) zeroSince = t;
    moving = speed != 0;
    if (!moving && trace.motions > 0 && t - zeroSince >= quietFor) break;
  }
  trace.restAt = zeroSince;
  return trace;
}

std::string Axis(int slave) { return "axis " + std::to_string(slave); }

TEST(Dynamics, AMoveReachesItsDistanceExactlyAsOneMotion) {
  struct Case {
    const char* name;
    std::int32_t distance;
    bool reachesRunSpeed;
  };
  const Case cases[] = {
      {"two revolutions up", 38400, true},
      {"two revolutions down", -38400, true},
      {"short: a triangle", 500, false},
      {"a few units", -3, false},
      {"one unit", 1, false},
  };
  for (int slave = 1; slave <= 6; ++slave) {
    for (const Case& c : cases) {
      Drive d = Dynamic(slave);
      d.SetPosition(1000, 0.0);
      const MoveTrace trace = Move(d, c.distance);
      const std::string what = Axis(slave) + ", " + c.name;
      EXPECT_EQ(trace.motions, 1) << what << ": the speed read 0 before the axis came to rest";
      EXPECT_EQ(d.Position(20.0), 1000 + c.distance) << what;
      EXPECT_EQ(d.Target(20.0), 1000 + c.distance) << what;
      EXPECT_EQ(Deviation(d, 20.0), 0) << what;
      EXPECT_EQ(trace.movingDisagrees, 0) << what << ": moving exactly while the speed reads";
      EXPECT_EQ(trace.peakSpeed >= 7680, c.reachesRunSpeed) << what << ": peak " << trace.peakSpeed;
      // Ideal time plus two ramps, the smoothing and a settling of a few hundred ms.
      EXPECT_LT(trace.restAt, std::abs(c.distance) / 38400.0 + 0.6) << what;
    }
  }
}

TEST(Dynamics, ATargetWrittenDuringAMoveRedirectsIt) {
  struct Case {
    const char* name;
    std::int32_t target;
  };
  // At 0.5 s the axis runs up at the run speed near 15000.
  for (const Case& c : {Case{"further on", 60000}, Case{"behind: it turns back", 5000},
                        Case{"just ahead: it cannot stop there and comes back", 15500},
                        Case{"down past the start", -20000}}) {
    Drive d = Dynamic(2);
    ASSERT_EQ(Exec(d, Command(sim::detail::kCommandHold), 0.0), 0);
    ASSERT_EQ(Exec(d, WriteTarget(38400), 0.0), 0);
    ASSERT_EQ(Exec(d, Command(sim::detail::kCommandEnable), 0.0), 0);
    ASSERT_EQ(Exec(d, WriteTarget(c.target), 0.5), 0);
    int stillPolls = 0;
    int motions = 1;
    double t = 0.5;
    for (; t < 10.0 && stillPolls < 100; t += kPoll) {
      const bool still = Speed(d, t) == 0;
      if (!still && stillPolls > 0) ++motions;
      stillPolls = still ? stillPolls + 1 : 0;
    }
    ASSERT_LT(t, 10.0) << c.name;
    EXPECT_EQ(motions, 1) << c.name << ": turning back reads as motion too";
    EXPECT_EQ(d.Position(t), c.target) << c.name;
    EXPECT_EQ(d.Target(t), c.target) << c.name;
  }
}

TEST(Dynamics, TheMotorLagsDuringTheRampAndOvershootsTheTarget) {
  for (int slave = 1; slave <= 6; ++slave) {
    Drive d = Dynamic(slave);
    ASSERT_EQ(Exec(d, Command(sim::detail::kCommandHold), 0.0), 0);
    ASSERT_EQ(Exec(d, WriteTarget(-38400), 0.0), 0);
    ASSERT_EQ(Exec(d, Command(sim::detail::kCommandEnable), 0.0), 0);
    // Mid-ramp the command is ahead (downward): commanded - actual < 0.
    EXPECT_LT(Deviation(d, 0.1), -20) << Axis(slave);
    EXPECT_GT(Speed(d, 0.1), -7680) << Axis(slave) << ": still ramping";
    EXPECT_LT(Speed(d, 0.1), -640) << Axis(slave);
    std::int32_t lowest = 0;
    for (double t = 0.9; t < 2.0; t += kPoll) lowest = std::min(lowest, d.Position(t));
    EXPECT_LT(lowest, -38400 - 10) << Axis(slave) << ": overshoot";
    EXPECT_EQ(d.Position(2.0), -38400) << Axis(slave);
  }
}

TEST(Dynamics, TheAxesDiffer) {
  std::vector<std::int32_t> peaks;
  for (int slave = 1; slave <= 6; ++slave) {
    Drive d = Dynamic(slave);
    const std::int32_t peak = Move(d, 38400).peakDeviation;
    for (const std::int32_t other : peaks) EXPECT_NE(peak, other) << Axis(slave);
    peaks.push_back(peak);
  }
}

// Below the factory filter the ramp asks more than 3 A of every axis but the
// lightest, and the overshoot of a saturated loop takes longer to settle than
// the shorter ramp saves: the move is longer only from the factory filter up.
TEST(Dynamics, ASofterFilterGivesLessOvershootAndALongerMove) {
  for (int slave = 1; slave <= 6; ++slave) {
    MoveTrace previous;
    for (const int filter : {0, 5, 10, 20, 31}) {
      Drive d = Dynamic(slave);
      ASSERT_EQ(Exec(d, WriteWord(0x0044, static_cast<std::uint16_t>(filter)), 0.0), 0);
      const MoveTrace trace = Move(d, 38400);
      const std::string what = Axis(slave) + ", filter " + std::to_string(filter);
      EXPECT_EQ(d.Position(20.0), 38400) << what;
      if (filter > 0) {
        EXPECT_LT(trace.overshoot, previous.overshoot) << what;
        if (filter > 10) {
          EXPECT_GT(trace.restAt, previous.restAt + 0.05) << what;
        }
      }
      previous = trace;
    }
  }
}

TEST(Dynamics, ALowerCurrentGivesALargerPeakDeviation) {
  for (int slave = 1; slave <= 6; ++slave) {
    std::int32_t previous = 0;
    for (const std::uint16_t current : {300, 150, 100}) {
      Drive d = Dynamic(slave);
      ASSERT_EQ(Exec(d, WriteWord(0x0012, current), 0.0), 0);
      const MoveTrace trace = Move(d, 38400);
      const std::string what = Axis(slave) + ", " + std::to_string(current / 100.0) + " A";
      EXPECT_GT(trace.peakDeviation, previous * 3 / 2) << what;
      EXPECT_LE(trace.peakCurrent, current) << what;
      EXPECT_EQ(d.Position(20.0), 38400) << what << ": slower, but there";
      previous = trace.peakDeviation;
    }
  }
}

// Deviation alarm 0x0030 and the error code, as a drive reports them.
void SetAlarm(Drive& d, std::uint32_t units) {
  d.SetRegister(Table::Long, 0x0030, static_cast<std::uint16_t>(units >> 16), 0.0);
  d.SetRegister(Table::Long, 0x0031, static_cast<std::uint16_t>(units), 0.0);
}

TEST(Dynamics, ADeviationBeyondTheAlarmStopsTheOrderWithError535) {
  struct Case {
    const char* name;
    std::uint32_t alarm;
    bool trips;
  };
  // Filter 0 at 3 A lags a few hundred units on every axis.
  for (const Case& c : {Case{"alarm at 150 units", 150, true}, Case{"alarm 0: none", 0, false},
                        Case{"alarm at the factory 38400", 38400, false}}) {
    for (int slave = 1; slave <= 6; ++slave) {
      Drive d = Dynamic(slave);
      SetAlarm(d, c.alarm);
      ASSERT_EQ(Exec(d, WriteWord(0x0044, 0), 0.0), 0);
      Move(d, 38400);
      const std::string what = Axis(slave) + ", " + c.name;
      EXPECT_EQ(Word(d, 0x0002, 20.0), c.trips ? 535 : 0) << what;
      EXPECT_FALSE(d.Moving(20.0)) << what;
      EXPECT_EQ(Speed(d, 20.0), 0) << what;
      EXPECT_EQ(d.Target(20.0), 38400) << what << ": the move keeps its target";
      if (c.trips) {
        EXPECT_LT(d.Position(20.0), 10000) << what << ": stopped early in the ramp";
        EXPECT_EQ(Word(d, 0x0080, 20.0) & 0x0300, 0) << what << ": neither ready nor in position";
        d.Restart(21.0);
        EXPECT_EQ(Word(d, 0x0002, 21.0), 535) << what << ": an error code survives a restart";
        d.SetRegister(Table::Word, 0x0002, 0, 21.0);  // as Simulator::SetErrorCode clears it
        EXPECT_EQ(Word(d, 0x0080, 21.0) & 0x0300, 0x0100) << what << ": ready, the target still ahead";
      } else {
        EXPECT_EQ(d.Position(20.0), 38400) << what;
      }
    }
  }
}

TEST(Dynamics, FrictionBeyondTheCurrentHoldsTheAxisUntilTheAlarm) {
  struct Case {
    const char* name;
    std::uint16_t command;
  };
  for (const Case& c : {Case{"jog", sim::detail::kCommandJogToward}, Case{"move", 0}}) {
    for (int slave = 1; slave <= 6; ++slave) {
      Drive d = Dynamic(slave);
      ASSERT_EQ(Exec(d, WriteWord(0x0012, 1), 0.0), 0);  // 0.01 A: below every axis's friction
      if (c.command != 0) {
        ASSERT_EQ(Exec(d, Command(c.command), 0.0), 0);
      } else {
        ASSERT_EQ(Exec(d, Command(sim::detail::kCommandHold), 0.0), 0);
        ASSERT_EQ(Exec(d, WriteTarget(200000), 0.0), 0);
        ASSERT_EQ(Exec(d, Command(sim::detail::kCommandEnable), 0.0), 0);
      }
      const std::string what = Axis(slave) + ", " + c.name;
      double trippedAt = -1;
      for (double t = kPoll; t < 3.0 && trippedAt < 0; t += kPoll) {
        ASSERT_EQ(d.Position(t), 0) << what << " at " << t;
        if (Word(d, 0x0002, t) == 535) trippedAt = t;
        else EXPECT_NE(Speed(d, t), 0) << what << ": the order runs, the axis is not at rest";
      }
      // The command runs off at the run speed after its ramp; 38400 units
      // behind takes about a second.
      EXPECT_GT(trippedAt, 0.9) << what;
      EXPECT_LT(trippedAt, 1.3) << what;
      EXPECT_FALSE(d.Moving(trippedAt + 0.01)) << what;
      EXPECT_EQ(d.Position(5.0), 0) << what;
      EXPECT_EQ(Speed(d, 5.0), 0) << what;
    }
  }
}

TEST(Dynamics, InPositionFollowsItsWindowAndTime) {
  struct Case {
    const char* name;
    std::uint32_t window;
    std::uint16_t ms;
    // How much later than the window's time after the polled position entered
    // it the bit may come: the motor may enter up to half a unit later than
    // its rounded position says, and a wide window is entered before the
    // command is complete, which the bit waits for. nullopt: no bound.
    std::optional<double> slack;
  };
  const Case cases[] = {
      {"factory: 10 units for 20 ms", 10, 20, 0.001},
      {"10 units for 300 ms", 10, 300, 0.001},
      {"1 unit for 20 ms", 1, 20, 0.005},
      {"400 units for 50 ms", 400, 50, std::nullopt},
  };
  for (const Case& c : cases) {
    Drive d = Dynamic(1);
    d.SetRegister(Table::Long, 0x0033, static_cast<std::uint16_t>(c.window), 0.0);
    d.SetRegister(Table::Word, 0x0034, c.ms, 0.0);
    ASSERT_EQ(Exec(d, Command(sim::detail::kCommandHold), 0.0), 0);
    ASSERT_EQ(Exec(d, WriteTarget(38400), 0.0), 0);
    ASSERT_EQ(Exec(d, Command(sim::detail::kCommandEnable), 0.0), 0);
    double enteredAt = -1;  // since then within the window
    double setAt = -1;
    double restAt = -1;
    for (double t = kPoll; t < 3.0; t += kPoll) {
      const bool within = std::abs(38400 - d.Position(t)) <= static_cast<std::int32_t>(c.window);
      if (!within) enteredAt = -1;
      else if (enteredAt < 0) enteredAt = t;
      const bool inPosition = (Word(d, 0x0080, t) & kIoInPosition) != 0;
      if (restAt < 0 && Speed(d, t) == 0) restAt = t;
      if (inPosition && setAt < 0) setAt = t;
      if (setAt >= 0) {
        EXPECT_TRUE(inPosition) << c.name << ": cleared again at " << t;
        EXPECT_TRUE(within) << c.name << ": set outside the window at " << t;
      }
    }
    ASSERT_GT(setAt, 0) << c.name;
    // The first poll inside may come up to a poll after the motor entered it.
    EXPECT_GE(setAt - enteredAt, c.ms / 1000.0 - kPoll - 1e-6) << c.name;
    if (c.slack) {
      EXPECT_LE(setAt - enteredAt, c.ms / 1000.0 + *c.slack + 1e-6) << c.name;
    } else {
      EXPECT_LT(setAt, restAt) << c.name << ": in position while it still settles";
    }
  }
  // A target written without the hold takes the axis out of position at once.
  Drive d = Dynamic(2);
  EXPECT_NE(Word(d, 0x0080, 0.0) & kIoInPosition, 0);
  ASSERT_EQ(Exec(d, WriteTarget(50), 0.1), 0);
  EXPECT_EQ(Word(d, 0x0080, 0.5) & kIoInPosition, 0);
  ASSERT_EQ(Exec(d, WriteTarget(5), 0.5), 0);
  EXPECT_EQ(Word(d, 0x0080, 0.5195) & kIoInPosition, 0);
  EXPECT_NE(Word(d, 0x0080, 0.5205) & kIoInPosition, 0);
}

TEST(Dynamics, CurrentFollowsTheTorqueAndDropsAfterTheWait) {
  for (const std::uint16_t wait : {500, 100, 0}) {
    Drive d = Dynamic(3);
    ASSERT_EQ(Exec(d, WriteWord(0x0014, wait), 0.0), 0);
    ASSERT_EQ(Exec(d, WriteWord(0x0044, 0), 0.0), 0);  // the fastest ramp asks for all the current
    const MoveTrace trace = Move(d, 38400, 0.0);
    const std::string what = "wait " + std::to_string(wait) + " ms";
    EXPECT_EQ(trace.peakCurrent, 300) << what << ": bounded by the drive current";
    // Standing: the full current until the wait is over, then the reduction.
    if (wait > 0) {
      EXPECT_EQ(Word(d, 0x0015, trace.restAt + wait / 1000.0 - 2 * kPoll), 300) << what;
    }
    EXPECT_EQ(Word(d, 0x0015, trace.restAt + wait / 1000.0 + 1e-6), 150) << what;
  }
  // At the run speed the current is what the friction takes, far below the drive current.
  Drive d = Dynamic(3);
  ASSERT_EQ(Exec(d, Command(sim::detail::kCommandJogToward), 0.0), 0);
  const std::uint16_t running = Word(d, 0x0015, 1.0);
  EXPECT_GT(running, 0);
  EXPECT_LT(running, 100);
  ASSERT_EQ(Exec(d, Command(sim::detail::kCommandFree), 1.0), 0);
  EXPECT_EQ(Word(d, 0x0015, 1.0), 0) << "free";
}

TEST(Dynamics, EveryStopEndsAtRestWithTheTargetWhereTheAxisStands) {
  struct Case {
    const char* name;
    std::uint16_t command;
    std::int32_t minRunOn;  // units beyond the position at the stop command, at least
    std::int32_t maxRunOn;
  };
  // At the run speed the ramp down (150 ms) covers about 2900 units.
  const Case cases[] = {
      {"enable ends the JOG down its ramp", sim::detail::kCommandEnable, 2500, 4000},
      {"hold stops the command dead", sim::detail::kCommandHold, 1, 1500},
      {"free stops on the spot", sim::detail::kCommandFree, 0, 0},
      {"set zero stops on the spot", sim::detail::kCommandSetZero, 0, 0},
  };
  for (const Case& c : cases) {
    Drive d = Dynamic(4);
    ASSERT_EQ(Exec(d, Command(sim::detail::kCommandJogToward), 0.0), 0);
    const std::int64_t at = d.AxisPosition(1.0);
    ASSERT_EQ(Exec(d, Command(c.command), 1.0), 0);
    const std::int64_t end = d.AxisPosition(5.0);
    EXPECT_GE(end - at, c.minRunOn) << c.name;
    EXPECT_LE(end - at, c.maxRunOn) << c.name;
    EXPECT_FALSE(d.Moving(5.0)) << c.name;
    EXPECT_EQ(d.Target(5.0), d.Position(5.0)) << c.name;
    EXPECT_EQ(Speed(d, 5.0), 0) << c.name;
  }
}

TEST(Dynamics, SensorsStopTheRunWhereTheMotorMeetsThemAndItSettlesBackOntoTheEdge) {
  const sim::Layout layout;  // far -96000, origin 9600..11520, near 96000
  struct Case {
    const char* name;
    std::int32_t start;
    std::uint16_t command;
    std::int32_t edge;
    int dir;
  };
  const Case cases[] = {
      {"search toward the origin", 0, sim::detail::kCommandSeekToward, layout.originLow, +1},
      {"search away onto the origin", 40000, sim::detail::kCommandSeekAway, layout.originHigh, -1},
      {"JOG into the near limit", 80000, sim::detail::kCommandJogToward, layout.nearLimitAt, +1},
      {"JOG into the far limit", -80000, sim::detail::kCommandJogAway, layout.farLimitAt, -1},
  };
  for (const Case& c : cases) {
    Drive d = Dynamic(5);
    d.SetPosition(c.start, 0.0);
    ASSERT_EQ(Exec(d, Command(c.command), 0.0), 0);
    // Not before the motor itself reaches the edge.
    double reached = -1;
    for (double t = kPoll; t < 5.0 && reached < 0; t += kPoll) {
      if (c.dir * (d.Position(t) - c.edge) >= 0) reached = t;
    }
    ASSERT_GT(reached, 0) << c.name;
    EXPECT_TRUE(d.Moving(reached)) << c.name;
    // The motor brakes through its loop: past the edge for a while, then
    // back onto it, where the drive latched its command.
    std::int32_t furthest = 0;
    for (double t = reached; t < 10.0; t += kPoll) furthest = std::max(furthest, c.dir * (d.Position(t) - c.edge));
    EXPECT_GT(furthest, 10) << c.name << ": runs past";
    EXPECT_LT(furthest, 4000) << c.name;
    EXPECT_EQ(d.Position(10.0), c.edge) << c.name;
    EXPECT_EQ(d.Target(10.0), c.edge) << c.name;
    EXPECT_FALSE(d.Moving(10.0)) << c.name;
  }
  // Standing on an active limit, a JOG into it does not start.
  Drive d = Dynamic(5);
  d.SetPosition(layout.nearLimitAt + 10, 0.0);
  ASSERT_EQ(Exec(d, Command(sim::detail::kCommandJogToward), 0.0), 0);
  for (double t = kPoll; t < 0.2; t += kPoll) ASSERT_EQ(Speed(d, t), 0) << t;
  EXPECT_EQ(d.Position(1.0), layout.nearLimitAt + 10);
}

TEST(Dynamics, TotalsCountTheMotorsWayAndTime) {
  Drive d = Dynamic(6);
  d.SetTotals(100, 5, 0.0);
  const MoveTrace trace = Move(d, 38400);
  const auto longAt = [&](std::uint16_t reg, int words) {
    std::uint64_t v = 0;
    for (int i = 0; i < words; ++i) v = (v << 16) | d.Register(Table::Long, static_cast<std::uint16_t>(reg + i), 20.0);
    return v;
  };
  // Every unit the motor went, there and back while it settled, in pulses.
  const std::uint64_t travel = longAt(0x1008, 4) - 5;
  EXPECT_GE(travel, 38400u * 200 + 2u * trace.overshoot * 200);
  EXPECT_LE(travel, 38400u * 200 + 4u * trace.overshoot * 200);
  // The time away from rest, shown in whole seconds.
  EXPECT_EQ(longAt(0x1006, 2), 100u + static_cast<std::uint64_t>(trace.restAt));
}

TEST(Dynamics, TheIdealMotionStaysTheDefault) {
  EXPECT_EQ(sim::Options{}.motion, sim::Motion::kIdeal);
  for (int slave = 1; slave <= 6; ++slave) {
    Drive ideal(sim::Motion::kIdeal, slave);
    Drive dynamic = Dynamic(slave);
    for (Drive* d : {&ideal, &dynamic}) ASSERT_EQ(Exec(*d, Command(sim::detail::kCommandJogToward), 0.0), 0);
    // Ideal: the run speed at once, no lag; dynamic: still on its ramp.
    EXPECT_EQ(Speed(ideal, 0.01), 7680) << Axis(slave);
    EXPECT_EQ(ideal.Position(0.1), 3840) << Axis(slave);
    EXPECT_EQ(Deviation(ideal, 0.1), 0) << Axis(slave);
    EXPECT_LT(Speed(dynamic, 0.01), 7680) << Axis(slave);
    EXPECT_LT(dynamic.Position(0.1), 3840) << Axis(slave);
  }
}

TEST(Dynamics, TheSimulatorMovesItsAxesDynamicallyAtItsTimeScale) {
  constexpr double kScale = 4;
  StartedSim sim(sim::Options{.motion = sim::Motion::kDynamic, .timeScale = kScale});
  ASSERT_TRUE(sim.Ready());
  RawLine line(sim->DevicePath());
  ASSERT_TRUE(line.ok());
  const auto start = Clock::now();
  for (std::uint8_t slave = 1; slave <= 6; ++slave) {
    for (const std::vector<std::uint8_t>& request :
         {std::vector<std::uint8_t>{slave, 6, 0, 0, 0, 0x08},                // hold
          std::vector<std::uint8_t>{slave, 16, 0, 0x2E, 0, 2, 4, 0, 0, 0x96, 0},  // target 38400
          std::vector<std::uint8_t>{slave, 6, 0, 0, 0, 0}}) {              // enable
      line.Send(WithCrc(request));
      ASSERT_EQ(line.Receive(8, 1s).size(), 8u) << int{slave};
    }
  }
  // Each axis lags its command on the way.
  for (int slave = 1; slave <= 6; ++slave) EXPECT_TRUE(sim->Moving(slave)) << Axis(slave);
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (int slave = 1; slave <= 6; ++slave)
          if (sim->Moving(slave)) return false;
        return true;
      },
      10s));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // A second at the run speed plus the ramp, in model time.
  EXPECT_GT(seconds * kScale, 1.1);
  for (int slave = 1; slave <= 6; ++slave) {
    EXPECT_EQ(sim->Position(slave), 38400) << Axis(slave);
    EXPECT_EQ(sim->LongRegister(slave, 0x003C), 0u) << Axis(slave);
  }
}

}  // namespace
}  // namespace simtest
