// The drive side of a save against the simulated drives: the writes in the
// order given, a failing write's tries, the store command only after the
// last write, what a failed store reports, and the window closing midway.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "engine/drive_save.h"
#include "engine/drive_session.h"
#include "tests/engine/bus_helpers.h"

namespace {

using engine::DriveSave;
using engine::ParameterId;
using engine::SavedWord;
using engine::SaveWrite;
using engine_tests::WriteMeanings;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Every register a save writes, each with a value the factory drive does not
// hold, and the request the drive sees for it.
struct Written {
  SaveWrite write;
  const char* meaning;
};
const std::vector<Written> kAllWrites = {
    // The control word is handed in as it goes on the wire: its bytes swapped.
    {{SavedWord::kControlWord, 0x0900}, "WriteControlWord 9"},
    {{ParameterId::kInputBandwidth, 600}, "WriteInputBandwidth 600"},
    {{ParameterId::kCurrentReduction, 60}, "WriteCurrentReduction 60"},
    {{ParameterId::kReductionWait, 700}, "WriteReductionWait 700"},
    {{ParameterId::kDriveCurrent, 350}, "WriteDriveCurrent 350"},
    {{ParameterId::kRunSpeed, 9600}, "WriteRunSpeed 9600"},
    {{ParameterId::kHomingSpeed, 6400}, "WriteHomingSpeed 6400"},
    {{ParameterId::kStartSpeed, 96}, "WriteStartSpeed 96"},
    {{ParameterId::kSpeedFilter, 12}, "WriteSpeedFilter 12"},
    {{ParameterId::kHomingFilter, 7}, "WriteHomingFilter 7"},
    {{ParameterId::kPulseLength, 400}, "WritePulseLength 400"},
    {{SavedWord::kSensorConfig, 524288}, "WriteSensorConfig 524288"},
};

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

TEST(DriveSave, WritesInTheGivenOrderThenStoresAndGivesTheDriveItsPause) {
  testing_support::SimBus bus;
  ASSERT_TRUE(engine_tests::Ready(bus));
  sim::Simulator& drive = bus.Sim();
  // The order is the caller's, not the registers': the same writes backwards.
  const std::vector<Written> backwards(kAllWrites.rbegin(), kAllWrites.rend());
  for (const auto& table : {kAllWrites, backwards}) {
    drive.ClearLog();
    std::vector<SaveWrite> writes;
    std::vector<std::string> expected;
    for (const Written& w : table) {
      writes.push_back(w.write);
      expected.push_back(w.meaning);
    }
    expected.push_back("CommandSaveParameters");
    DriveSave save(writes, [] { return false; });

    ASSERT_TRUE(save.Write());
    EXPECT_EQ(WriteMeanings(drive).size(), writes.size()) << "the store went out with the writes";
    const auto start = Clock::now();
    ASSERT_TRUE(save.Store());
    const long long paused = MsSince(start);

    EXPECT_EQ(WriteMeanings(drive), expected);
    EXPECT_TRUE(save.outcome().failed.empty());
    EXPECT_EQ(save.outcome().store, protocol::kOk);
    EXPECT_FALSE(save.outcome().closing);
    EXPECT_GE(paused, engine::kStorePauseMs);
    EXPECT_LT(paused, engine::kStorePauseMs + 5000);
  }
  EXPECT_EQ(drive.WordRegister(1, 0x0012), 350);
  EXPECT_EQ(drive.LongRegister(1, 0x002A), 400u);
  EXPECT_EQ(drive.LongRegister(1, 0x0090), 600u);
}

TEST(DriveSave, AFailingWriteIsTriedElevenTimesFiftyMsApartAndTheOthersGoOn) {
  struct Case {
    int lost;  // tries of the drive current that the line loses
    bool failed;
  };
  for (const Case c : {Case{10, false}, Case{11, true}}) {
    SCOPED_TRACE(testing::Message() << c.lost << " tries lost");
    testing_support::SimBus bus;
    ASSERT_TRUE(engine_tests::Ready(bus));
    sim::Simulator& drive = bus.Sim();
    drive.SetFaults(1, sim::Faults{.lostPrefix = "WriteDriveCurrent", .lostCount = c.lost});
    DriveSave save({{ParameterId::kReductionWait, 700},
                    {ParameterId::kDriveCurrent, 425},
                    {ParameterId::kRunSpeed, 9600}},
                   [] { return false; });

    ASSERT_TRUE(save.Write());
    ASSERT_TRUE(save.Store());

    const int tries = std::min(c.lost + 1, engine::kSaveTries);
    std::vector<std::string> expected = {"WriteReductionWait 700"};
    for (int i = 0; i < tries; ++i) expected.push_back("WriteDriveCurrent 425");
    expected.push_back("WriteRunSpeed 9600");
    expected.push_back("CommandSaveParameters");
    EXPECT_EQ(WriteMeanings(drive), expected);
    // At least the pause between two tries of the same write.
    const auto log = drive.Log();
    for (std::size_t i = 1; i < log.size(); ++i) {
      if (log[i].meaning != "WriteDriveCurrent 425" || log[i - 1].meaning != log[i].meaning) continue;
      EXPECT_GE(log[i].at - log[i - 1].at, milliseconds(engine::kSaveRetryPauseMs));
    }
    const std::vector<engine::SaveTarget> failed =
        c.failed ? std::vector<engine::SaveTarget>{ParameterId::kDriveCurrent}
                 : std::vector<engine::SaveTarget>{};
    EXPECT_EQ(save.outcome().failed, failed);
    EXPECT_EQ(drive.WordRegister(1, 0x0012), c.failed ? 300 : 425);
    EXPECT_EQ(save.outcome().store, protocol::kOk);
  }
}

TEST(DriveSave, AStoreTheDriveDoesNotConfirmIsSentOnceAndReportedWithItsResult) {
  struct Case {
    const char* name;
    sim::Faults faults;
    protocol::Result result;
  };
  const Case cases[] = {
      {"lost", sim::Faults{.lostPrefix = "CommandSaveParameters", .lostCount = 1}, protocol::kNoAnswer},
      {"refused", sim::Faults{.exception = true}, protocol::kWrongAnswer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::SimBus bus;
    ASSERT_TRUE(engine_tests::Ready(bus));
    sim::Simulator& drive = bus.Sim();
    DriveSave save({{ParameterId::kReductionWait, 700}}, [] { return false; });
    ASSERT_TRUE(save.Write());
    drive.SetFaults(1, c.faults);
    const auto start = Clock::now();

    EXPECT_TRUE(save.Store());

    EXPECT_GE(MsSince(start), engine::kStorePauseMs) << "the pause is made all the same";
    EXPECT_EQ(WriteMeanings(drive), (std::vector<std::string>{"WriteReductionWait 700", "CommandSaveParameters"}));
    EXPECT_EQ(save.outcome().store, c.result);
    EXPECT_TRUE(save.outcome().failed.empty());
    EXPECT_FALSE(save.outcome().closing);
  }
}

// The window closing during a pause: nothing more goes out, and the outcome says why.
TEST(DriveSave, TheWindowClosingEndsTheSaveAtThePauseItHappensIn) {
  testing_support::SimBus bus;
  ASSERT_TRUE(engine_tests::Ready(bus));
  sim::Simulator& drive = bus.Sim();

  // During the pause after a failed try.
  drive.SetFaults(1, sim::Faults{.lostPrefix = "WriteDriveCurrent", .lostCount = 30});
  bool closing = false;
  int asked = 0;
  DriveSave save({{ParameterId::kDriveCurrent, 425}, {ParameterId::kRunSpeed, 9600}}, [&] {
    closing = ++asked == 3;
    return closing;
  });
  EXPECT_FALSE(save.Write());
  EXPECT_EQ(WriteMeanings(drive), std::vector<std::string>(3, "WriteDriveCurrent 425"));
  EXPECT_TRUE(save.outcome().closing);
  EXPECT_FALSE(save.outcome().store.has_value());

  // During what the window shows before the store's pause: no pause follows.
  drive.SetFaults(1, {});
  drive.ClearLog();
  closing = false;
  DriveSave stored({{ParameterId::kRunSpeed, 9600}}, [&] { return closing; });
  ASSERT_TRUE(stored.Write());
  const auto start = Clock::now();
  EXPECT_FALSE(stored.Store([&] { closing = true; }));
  EXPECT_LT(MsSince(start), engine::kStorePauseMs);
  EXPECT_EQ(WriteMeanings(drive), (std::vector<std::string>{"WriteRunSpeed 9600", "CommandSaveParameters"}));
  EXPECT_TRUE(stored.outcome().closing);
  EXPECT_EQ(stored.outcome().store, protocol::kOk);
}

}  // namespace
