// Publishing the pseudo-terminal as COMn: the lowest free number or the one
// asked for, never someone else's link, stale links of dead simulators taken
// over, and the link gone after Stop.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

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
  void TearDown() override { serial::SetPortFolder(""); }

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
  auto first = Started();
  auto second = Started();
  EXPECT_EQ(first->ComNumber(), 1);
  EXPECT_EQ(second->ComNumber(), 2);
  EXPECT_EQ(first->LinkPath(), Com(1));
  // The tool's own COM resolution finds the simulator's device.
  EXPECT_EQ(serial::ResolveComPort(2), second->DevicePath());

  first->Stop();
  EXPECT_FALSE(Exists(Com(1)));
  EXPECT_EQ(first->ComNumber(), 0);
  EXPECT_EQ(first->LinkPath(), "");
  first->Stop();  // idempotent
  auto third = Started();
  EXPECT_EQ(third->ComNumber(), 1) << "the number is free again";
  second.reset();  // the destructor stops it
  EXPECT_FALSE(Exists(Com(2)));
}

TEST_F(Links, LeavesOtherLinksAloneAndTakesOverStaleOnes) {
  ASSERT_EQ(symlink("/dev/null", Com(1).c_str()), 0);          // a user's own pin
  ASSERT_EQ(symlink("/dev/ttyUSB77", Com(2).c_str()), 0);      // an unplugged adapter
  ASSERT_EQ(symlink("/dev/pts/987654", Com(3).c_str()), 0);    // a killed simulator's
  auto s = Started();
  EXPECT_EQ(s->ComNumber(), 3);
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
  ASSERT_EQ(unlink(Com(1).c_str()), 0);
  ASSERT_EQ(symlink("/dev/null", Com(1).c_str()), 0);
  s->Stop();
  EXPECT_TRUE(Exists(Com(1)));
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
  EXPECT_FALSE(Exists(Com(1)));
}

TEST_F(Links, CreatesAMissingFolderPrivately) {
  sim::Options options;
  options.portFolder = folder_.path() + "/a/ports";
  sim::Simulator s(options);
  std::string error;
  ASSERT_TRUE(s.Start(&error)) << error;
  struct stat st {};
  ASSERT_EQ(stat(options.portFolder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(s.LinkPath(), options.portFolder + "/COM1");
}

}  // namespace
}  // namespace simtest
