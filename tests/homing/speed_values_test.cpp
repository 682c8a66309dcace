// The speed and distance quantities of homing, computed from the handshake
// values in the shared state: halves to even, and nothing for a zero divisor.

#include <gtest/gtest.h>

#include <optional>

#include "engine/homing.h"
#include "engine/drive_session.h"

namespace {

// The three drive values that the formulas use; a 0 stands for one that was not read.
struct HandshakeValues {
  std::int32_t speedFactor;
  double pulsesPerRev;
  double pulseLength;
};

// Resets the whole session first, so nothing from an earlier row or test carries over.
void Load(const HandshakeValues& v) {
  engine::ResetSession();
  engine::Session().SpeedFactor = v.speedFactor;
  engine::Session().PulsesPerRev = v.pulsesPerRev;
  engine::Session().PulseLength = v.pulseLength;
}

// Raw is rpm x pulses per revolution / (60000 x factor). At 6 rpm per unit, 15 rpm is 2.5 and goes
// to the even 2, while 21 rpm is 3.5 and goes to 4. In the last row 60000 x 40000 = 2400000000
// overflows 32 bits, so the product needs a wider type.
TEST(HomingSpeedValues, SpeedToRawRoundsHalvesToEven) {
  struct Row {
    const char* name;
    HandshakeValues drive;
    double rpm;
    std::int32_t raw;
  };
  // Factor 1 at 10000 pulses per revolution: 6 rpm per raw unit.
  const Row rows[] = {
      {"exact", {1, 10000, 1}, 600, 100},
      {"1.5 up to 2", {1, 10000, 1}, 9, 2},
      {"2.5 down to 2", {1, 10000, 1}, 15, 2},
      {"3.5 up to 4", {1, 10000, 1}, 21, 4},
      {"0.5 down to 0", {1, 10000, 1}, 3, 0},
      {"2.67 to 3", {1, 10000, 1}, 16, 3},
      {"zero rpm", {1, 10000, 1}, 0, 0},
      {"factor 10, 12800 ppr", {10, 12800, 1}, 4687.5, 100},
      {"factor beyond 32-bit product", {40000, 2400000000.0, 1}, 2, 2},
  };
  for (const Row& row : rows) {
    Load(row.drive);
    // The result is an optional; an empty one compares unequal to any number, so a missing value
    // fails too.
    EXPECT_EQ(engine::SpeedToRaw(row.rpm), row.raw) << row.name;
  }
}

// With 60 rpm put in, the formula shrinks to pulses per revolution / (1000 x factor): 12800 gives
// 12.8, hence 13.
TEST(HomingSpeedValues, CreepSpeedIsSixtyRpm) {
  struct Row {
    HandshakeValues drive;
    std::int32_t raw;
  };
  const Row rows[] = {
      {{1, 1000, 1}, 1},     // 60 rpm per unit
      {{1, 12800, 1}, 13},   // 12.8
      {{10, 12800, 1}, 1},   // 1.28
      {{1, 1500, 1}, 2},     // 1.5 -> 2
      {{1, 2500, 1}, 2},     // 2.5 -> 2
      {{1, 500, 1}, 0},      // 0.5 -> 0
      {{1, 60000, 1}, 60},
  };
  for (const Row& row : rows) {
    Load(row.drive);
    EXPECT_EQ(engine::CreepSpeed(), row.raw) << row.drive.speedFactor << " / " << row.drive.pulsesPerRev;
  }
}

TEST(HomingSpeedValues, StepsPerRevIsPulsesOverLength) {
  Load({1, 12800, 32});
  EXPECT_EQ(engine::StepsPerRev(), 400.0);
  Load({1, 10000, 3});
  // The quotient stays a fraction; rounding it here would shift every distance of several
  // revolutions.
  EXPECT_EQ(engine::StepsPerRev(), 10000.0 / 3);
  Load({0, 6400, 1});  // no speed factor: distances still known
  EXPECT_EQ(engine::StepsPerRev(), 6400.0);
}

// Zero pulses per revolution must give no distance either, although 0 / 32 could be computed: a
// step count of 0 would pass for a real one.
TEST(HomingSpeedValues, ZeroDivisorsGiveNothing) {
  struct Row {
    const char* name;
    HandshakeValues drive;
    bool speedKnown;
    bool stepsKnown;
  };
  const Row rows[] = {
      {"all read", {1, 12800, 32}, true, true},
      {"speed factor 0", {0, 12800, 32}, false, true},
      {"pulses per revolution 0", {1, 0, 32}, false, false},
      {"pulse length 0", {1, 12800, 0}, true, false},
      {"nothing read", {0, 0, 0}, false, false},
  };
  for (const Row& row : rows) {
    Load(row.drive);
    EXPECT_EQ(engine::SpeedToRaw(600).has_value(), row.speedKnown) << row.name;
    EXPECT_EQ(engine::CreepSpeed().has_value(), row.speedKnown) << row.name;
    EXPECT_EQ(engine::StepsPerRev().has_value(), row.stepsKnown) << row.name;
  }
}

// At 60000 pulses raw equals rpm, so the two inputs sit on either side of the largest signed
// 32-bit value.
TEST(HomingSpeedValues, SpeedBeyondThirtyTwoBitsGivesNothing) {
  Load({1, 60000, 1});  // 1 rpm per raw unit
  EXPECT_EQ(engine::SpeedToRaw(2147483647.0), 2147483647);
  EXPECT_EQ(engine::SpeedToRaw(2147483648.0), std::nullopt);
}

}  // namespace
