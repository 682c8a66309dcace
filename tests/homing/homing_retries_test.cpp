// Writes of a homing sequence that get lost on the line: the start's speed
// write is retried as each sequence requires, a write that never gets through
// is given up after its tries, and the sequence goes on to its proper end.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/homing.h"
#include "engine/drive_session.h"
#include "tests/homing/homing_rig.h"

namespace homing_test {
namespace {

constexpr int kBurstTries = 10;

// How many writes the log starts with that are all `write`.
std::size_t LeadingCount(const std::vector<std::string>& writes, const std::string& write) {
  return static_cast<std::size_t>(
      std::find_if(writes.begin(), writes.end(), [&](const std::string& w) { return w != write; }) -
      writes.begin());
}

// The origin sequence writes its homing speed ten times whatever the results;
// the limit sequences stop at the first write that gets through, or after ten.
TEST(HomingRetries, TheStartsSpeedWrite) {
  struct Case {
    const char* name;
    std::int16_t mode;
    int lost;
    std::size_t writes;
  };
  const Case cases[] = {
      {"origin, 3 lost", engine::kHomeOnOrigin, 3, kBurstTries},
      {"near limit, none lost", engine::kHomeOnNearLimit, 0, 1},
      {"near limit, 3 lost", engine::kHomeOnNearLimit, 3, 4},
      {"far limit, all lost", engine::kHomeOnFarLimit, kBurstTries, kBurstTries},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HomingRig rig;
    ASSERT_TRUE(rig.Ready());
    rig.Sim().SetFaults(kAxis, {.lostPrefix = RunSpeed(kHomingRaw), .lostCount = c.lost});
    ASSERT_TRUE(rig.Home(c.mode, 0));
    EXPECT_EQ(LeadingCount(rig.Writes(), RunSpeed(kHomingRaw)), c.writes);
    // The sequence went on and homed the axis.
    EXPECT_TRUE(rig.View().Reports().empty());
    EXPECT_EQ(rig.Sim().Position(kAxis), 0);
    EXPECT_EQ(rig.Sim().WordRegister(kAxis, 0x0040), kRunRaw) << "run speed restored";
  }
}

// The zero write at the end: nine lost and the tenth try sets zero; ten lost
// and it is given up silently, the speeds are still restored and the sequence
// ends as it would have.
TEST(HomingRetries, AWriteThatNeverGetsThroughIsGivenUpAfterTenTries) {
  for (const int lost : {kBurstTries - 1, kBurstTries}) {
    SCOPED_TRACE(testing::Message() << lost << " zero writes lost");
    HomingRig rig;
    ASSERT_TRUE(rig.Ready());
    rig.Sim().SetFaults(kAxis, {.lostPrefix = "CommandSetZero", .lostCount = lost});
    ASSERT_TRUE(rig.Home(engine::kHomeOnOrigin, 0));

    const std::vector<std::string> writes = rig.Writes();
    const std::vector<std::string> restored = RestoredSpeeds(true);
    ASSERT_GE(writes.size(), restored.size() + kBurstTries);
    EXPECT_EQ(std::vector<std::string>(writes.end() - static_cast<std::ptrdiff_t>(restored.size()),
                                       writes.end()),
              restored);
    EXPECT_EQ(std::count(writes.begin(), writes.end(), "CommandSetZero"), kBurstTries);
    EXPECT_TRUE(rig.View().Reports().empty());
    EXPECT_TRUE(engine::Session().HomingIdle.load());
    EXPECT_FALSE(rig.View().HomingButtonRed());
    if (lost < kBurstTries) {
      EXPECT_EQ(rig.Sim().Position(kAxis), 0);
    } else {
      EXPECT_EQ(rig.Sim().Position(kAxis), ShortLayout().originLow)
          << "zero never reached the drive";
    }
  }
}

}  // namespace
}  // namespace homing_test
