#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "protocol/drive_scaling.h"

namespace {

using namespace protocol;

TEST(Scaling, PulsesPerRevolutionTakesFiftyForAZeroFactor) {
  EXPECT_EQ(PulsesPerRevolution(128, 0), 6400);
  EXPECT_EQ(PulsesPerRevolution(128, 100), 12800);
  EXPECT_EQ(PulsesPerRevolution(128, 1), 128);
  EXPECT_EQ(PulsesPerRevolution(4294967295.0, 65535), 4294967295.0 * 65535);
}

TEST(Scaling, StepsPerRevolution) {
  EXPECT_EQ(StepsPerRevolution(12800, 2), 6400);
  EXPECT_EQ(StepsPerRevolution(10000, 3), 10000.0 / 3);
  EXPECT_EQ(StepsPerRevolution(12800, 0), std::nullopt);
}

TEST(Scaling, SpeedBothWays) {
  struct Row {
    double raw;
    std::int32_t factor;
    double ppr;
    double rpm;
  };
  for (const Row& r : {
           Row{100, 1, 10000, 600},
           Row{100, 10, 12800, 4687.5},
           Row{0, 1, 10000, 0},
           Row{-100, 1, 10000, -600},  // actual speed is signed
           Row{1, 1, 60000, 1},
       }) {
    SCOPED_TRACE(testing::Message() << r.raw << " x " << r.factor << " / " << r.ppr);
    EXPECT_EQ(RawToRpm(r.raw, r.factor, r.ppr), r.rpm);
    EXPECT_EQ(RpmToRaw(r.rpm, r.factor, r.ppr), static_cast<std::int32_t>(r.raw));
  }
}

// The rpm of one raw unit first, then times the raw value: at 11,200 pulses
// per revolution 91 raw units are just below 487.5 rpm this way (and round
// to 487), where a single division would give exactly 487.5 (and 488).
TEST(Scaling, RpmIsTheRpmOfOneUnitTimesTheRawValue) {
  const std::optional<double> rpm = RawToRpm(91, 1, 11200);
  ASSERT_TRUE(rpm.has_value());
  EXPECT_EQ(*rpm, 60000.0 / 11200.0 * 91.0);
  EXPECT_LT(*rpm, 487.5);
  EXPECT_EQ(RpmToRaw(*rpm, 1, 11200), 91);
}

TEST(Scaling, FactorTimesSixtyThousandDoesNotOverflowThirtyTwoBits) {
  // 40000 x 60000 = 2.4e9 is past the 32-bit range; the product must stay exact.
  EXPECT_EQ(RawToRpm(1, 40000, 2400000000.0), 1);
  EXPECT_EQ(RawToRpm(65535, 65535, 1), 65535.0 * 65535.0 * 60000.0);
  EXPECT_EQ(RpmToRaw(2, 40000, 2400000000.0), 2);
}

TEST(Scaling, RpmToRawRoundsHalvesToEven) {
  // Factor 1 and 10000 pulses per revolution: 6 rpm per raw unit.
  EXPECT_EQ(RpmToRaw(15, 1, 10000), 2);    // 2.5
  EXPECT_EQ(RpmToRaw(21, 1, 10000), 4);    // 3.5
  EXPECT_EQ(RpmToRaw(-15, 1, 10000), -2);  // -2.5
  EXPECT_EQ(RpmToRaw(16, 1, 10000), 3);    // 2.67
  EXPECT_EQ(RpmToRaw(60, 1, 12800), 13);   // creep speed: 12.8
}

TEST(Scaling, ZeroDivisorsAndOverflowGiveNoValue) {
  EXPECT_EQ(RawToRpm(100, 1, 0), std::nullopt);
  EXPECT_EQ(RpmToRaw(600, 1, 0), std::nullopt);
  EXPECT_EQ(RpmToRaw(600, 0, 10000), std::nullopt);
  EXPECT_EQ(RpmToRaw(1e12, 1, 10000), std::nullopt);  // past the 32-bit range
  EXPECT_EQ(RpmToRaw(std::numeric_limits<double>::quiet_NaN(), 1, 10000), std::nullopt);
  EXPECT_EQ(TravelRevolutions(12800, 0), std::nullopt);
}

TEST(Scaling, TravelInRevolutions) {
  EXPECT_EQ(TravelRevolutions(25600, 12800), 2);
  EXPECT_EQ(TravelRevolutions(6400, 12800), 0.5);
  EXPECT_EQ(TravelRevolutions(0, 12800), 0);
}

TEST(Scaling, Currents) {
  EXPECT_EQ(CurrentAmps(350), 3.5);
  EXPECT_EQ(CurrentAmps(0), 0);
  EXPECT_EQ(CurrentRaw(3.5), 350);
  EXPECT_EQ(CurrentRaw(3.51), 351);
  EXPECT_EQ(CurrentRaw(0.125), 12);  // 12.5, halves to even
  EXPECT_EQ(CurrentRaw(0.375), 38);  // 37.5
  EXPECT_EQ(CurrentRaw(std::numeric_limits<double>::infinity()), std::nullopt);
}

}  // namespace
