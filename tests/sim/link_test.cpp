// Publishing the pseudo-terminal as COMn: the lowest number that no device
// resolves to or the one asked for, never someone else's link or a number that
// moves another device, stale links of dead simulators taken over, and the
// link gone after Stop. The machine's own serial devices take numbers too, so
// the expected numbers are worked out from the tool's resolution.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "serial/com_ports.h"
#include "tests/sim/sim_test_support.h"

namespace simtest {
namespace {

class Links : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    serial::SetPortFolder(folder_.path());
  }
  void TearDown() override {
    serial::SetPortFolder("");
    serial::SetSystemPortFolder("");
  }

  // The numbers that no device resolves to in `folder` now, lowest first.
  static std::vector<int> NumbersWithoutDevice(const std::string& folder) {
    const auto resolved = serial::ResolveComPorts(folder);
    std::vector<int> numbers;
    for (int n = serial::kFirstComNumber; n <= serial::kLastComNumber; ++n) {
      if (resolved[n - serial::kFirstComNumber].empty()) numbers.push_back(n);
    }
    return numbers;
  }

  std::unique_ptr<sim::Simulator> Started(int comNumber = 0) {
    sim::Options options;
    options.portFolder = folder_.path();
    options.comNumber = comNumber;
    auto s = std::make_unique<sim::Simulator>(options);
    std::string error;
    EXPECT_TRUE(s->Start(&error)) << error;
    return s;
  }
  std::string Com(int n) const { return folder_.path() + "/COM" + std::to_string(n); }
  static bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
  }

  TempFolder folder_;
};

TEST_F(Links, LowestFreeNumberAndRemovedOnStop) {
  const std::vector<int> free = NumbersWithoutDevice(folder_.path());
  ASSERT_GE(free.size(), 2u);
  auto first = Started();
  auto second = Started();
  EXPECT_EQ(first->ComNumber(), free[0]);
  EXPECT_EQ(second->ComNumber(), free[1]);
  EXPECT_EQ(first->LinkPath(), Com(free[0]));
  // The tool's own COM resolution finds the simulator's device.
  EXPECT_EQ(serial::ResolveComPort(free[1]), second->DevicePath());

  first->Stop();
  EXPECT_FALSE(Exists(Com(free[0])));
  EXPECT_EQ(first->ComNumber(), 0);
  EXPECT_EQ(first->LinkPath(), "");
  first->Stop();  // idempotent
  auto third = Started();
  EXPECT_EQ(third->ComNumber(), free[0]) << "the number is free again";
  second.reset();  // the destructor stops it
  EXPECT_FALSE(Exists(Com(free[1])));
}

// A udev link in the system folder (faked here), or the scan of /dev, gives a
// number to a device. Publishing there would push that device, and every
// scanned one after it, to another number: the simulator skips such numbers,
// and its start and stop leave every other number's device where it was.
TEST_F(Links, NumbersThatDevicesResolveToAreSkippedAndNothingMoves) {
  TempFolder system;
  ASSERT_FALSE(system.path().empty());
  serial::SetSystemPortFolder(system.path());
  for (const int n : {1, 3}) {
    const std::string link = system.path() + "/COM" + std::to_string(n);
    ASSERT_EQ(symlink(("/dev/ttyUSB9" + std::to_string(n)).c_str(), link.c_str()), 0);
  }
  const auto before = serial::ResolveComPorts();
  ASSERT_EQ(before[0], "/dev/ttyUSB91");
  ASSERT_EQ(before[2], "/dev/ttyUSB93");
  const std::vector<int> free = NumbersWithoutDevice(folder_.path());
  ASSERT_FALSE(free.empty());

  auto s = Started();
  EXPECT_EQ(s->ComNumber(), free[0]);
  const auto during = serial::ResolveComPorts();
  for (int n = serial::kFirstComNumber; n <= serial::kLastComNumber; ++n) {
    if (n == s->ComNumber()) continue;
    EXPECT_EQ(during[n - 1], before[n - 1]) << "COM" << n << " moved";
  }
  s->Stop();
  EXPECT_EQ(serial::ResolveComPorts(), before) << "stopping moved a device";
}

TEST_F(Links, LeavesOtherLinksAloneAndTakesOverStaleOnes) {
  ASSERT_EQ(symlink("/dev/null", Com(1).c_str()), 0);          // a user's own pin
  ASSERT_EQ(symlink("/dev/ttyUSB77", Com(2).c_str()), 0);      // an unplugged adapter
  ASSERT_EQ(symlink("/dev/pts/987654", Com(3).c_str()), 0);    // a killed simulator's
  auto s = Started();
  EXPECT_EQ(s->ComNumber(), 3) << "a stale link pins its number; taking it over moves nothing";
  s->Stop();
  EXPECT_TRUE(Exists(Com(1)));
  EXPECT_TRUE(Exists(Com(2)));
  EXPECT_FALSE(Exists(Com(3)));
}

TEST_F(Links, AGivenNumberIsUsedOrRefused) {
  auto s = Started(7);
  EXPECT_EQ(s->ComNumber(), 7);
  sim::Options options;
  options.portFolder = folder_.path();
  options.comNumber = 7;
  sim::Simulator clash(options);
  std::string error;
  EXPECT_FALSE(clash.Start(&error));
  EXPECT_NE(error.find("COM7"), std::string::npos) << error;
  EXPECT_EQ(clash.DevicePath(), "") << "a failed start leaves nothing open";
  options.comNumber = 33;
  sim::Simulator outOfRange(options);
  EXPECT_FALSE(outOfRange.Start(&error));
}

TEST_F(Links, StopLeavesALinkThatIsNoLongerItsOwn) {
  auto s = Started();
  const std::string link = s->LinkPath();
  ASSERT_EQ(unlink(link.c_str()), 0);
  ASSERT_EQ(symlink("/dev/null", link.c_str()), 0);
  s->Stop();
  EXPECT_TRUE(Exists(link));
}

TEST_F(Links, WithoutPublishingThereIsNoLink) {
  sim::Options options;
  options.portFolder = folder_.path();
  options.publishLink = false;
  sim::Simulator s(options);
  ASSERT_TRUE(s.Start());
  EXPECT_EQ(s.ComNumber(), 0);
  EXPECT_EQ(s.LinkPath(), "");
  EXPECT_EQ(s.DevicePath().rfind("/dev/pts/", 0), 0u) << s.DevicePath();
  for (int n = serial::kFirstComNumber; n <= serial::kLastComNumber; ++n) EXPECT_FALSE(Exists(Com(n))) << n;
}

TEST_F(Links, CreatesAMissingFolderPrivately) {
  sim::Options options;
  options.portFolder = folder_.path() + "/a/ports";
  const std::vector<int> free = NumbersWithoutDevice(options.portFolder);
  ASSERT_FALSE(free.empty());
  sim::Simulator s(options);
  std::string error;
  ASSERT_TRUE(s.Start(&error)) << error;
  struct stat st {};
  ASSERT_EQ(stat(options.portFolder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(s.LinkPath(), options.portFolder + "/COM" + std::to_string(free[0]));
}

}  // namespace
}  // namespace simtest
