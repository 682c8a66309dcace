// What a move is tied to: the parameters the drive holds, as each handshake
// reads them back, per axis.

#include <gtest/gtest.h>

#include <optional>

#include "engine/drive_handshake.h"
#include "engine/drive_session.h"
#include "engine/parameters_in_effect.h"
#include "sim/drive_sim.h"
#include "tests/support/sim_bus.h"

namespace {

using engine::ParameterId;

constexpr std::uint16_t kDriveCurrentRegister = 0x0012;
constexpr std::uint16_t kSpeedFilterRegister = 0x0044;

// One handshake of CurrentAxis, one try per read. True when it completed.
bool Handshake() {
  engine::DriveHandshake handshake(
      [](int, std::int32_t, const engine::HandshakeExchange& exchange) -> std::optional<protocol::Result> {
        return exchange(engine::Session().PortHandle.load(), engine::Session().CurrentAxis.load());
      });
  return handshake.ReadScalings() == engine::HandshakeStage::kDone &&
         handshake.ReadParameters() == engine::HandshakeStage::kDone;
}

TEST(ParametersInEffect, EachHandshakeRecordsWhatTheDriveHoldsAndTheChangeShows) {
  testing_support::SimBus bus;
  ASSERT_TRUE(bus.ok()) << bus.error();
  engine::Session().CurrentAxis = 1;
  ASSERT_TRUE(Handshake());
  const engine::ParameterSet before = engine::ParametersInEffect(1);
  EXPECT_EQ(before[ParameterId::kDriveCurrent], 3.0);  // 300 x 0.01 A
  EXPECT_TRUE(before[ParameterId::kSpeedFilter].has_value());
  // A reading, not a setting: never part of what produced a move.
  EXPECT_FALSE(before[ParameterId::kCpuTemperature].has_value());
  EXPECT_NE(engine::ParameterSetText(before).find("驱动电流：3.00 A"), std::string::npos);

  // Stored on the drive (as a save does) and read back by the next handshake.
  bus.Sim().SetWordRegister(1, kDriveCurrentRegister, 250);
  bus.Sim().SetWordRegister(1, kSpeedFilterRegister, 7);
  ASSERT_TRUE(Handshake());
  const auto changes = engine::ChangedParameters(before, engine::ParametersInEffect(1));
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(engine::ChangeText(changes[0]), "驱动电流 3.00 → 2.50");
  EXPECT_EQ(changes[1].id, ParameterId::kSpeedFilter);
  EXPECT_EQ(changes[1].to, 7.0);
  EXPECT_TRUE(engine::ChangedParameters(before, before).empty());
}

TEST(ParametersInEffect, AFailedHandshakeLeavesNothingOfAnEarlierOneAndOtherAxesAlone) {
  testing_support::SimBus bus;
  ASSERT_TRUE(bus.ok()) << bus.error();
  for (const std::int16_t axis : {1, 2}) {
    engine::Session().CurrentAxis = axis;
    ASSERT_TRUE(Handshake());
  }
  const engine::ParameterSet second = engine::ParametersInEffect(2);
  bus.Sim().SetPresent(1, false);
  engine::Session().CurrentAxis = 1;
  EXPECT_FALSE(Handshake());
  // Another drive may answer at this address next: what the old one held is no guide.
  EXPECT_EQ(engine::ParametersInEffect(1), engine::ParameterSet{});
  EXPECT_EQ(engine::ParametersInEffect(2), second);
}

TEST(ParametersInEffect, ChangeTextSaysWhatIsNotKnown) {
  EXPECT_EQ(engine::ChangeText({ParameterId::kSpeedFilter, std::nullopt, 12.0}), "速度滤波 — → 12");
  EXPECT_EQ(engine::ChangeText({ParameterId::kReductionWait, 1500.0, 200.0}), "下降等待 1,500 → 200");
}

}  // namespace
