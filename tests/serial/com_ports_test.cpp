// COM numbers: the mapping from links and devices to numbers (as data), and
// the port folder's privacy rules on a real temporary folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "serial/com_map.h"
#include "serial/com_ports.h"
#include "tests/support/temp_folder.h"

namespace serial {
namespace {

struct MapRow {
  const char* name;
  std::map<int, std::string> links;  // COM number -> link target
  std::vector<std::string> linkedDevices;
  std::vector<std::string> deviceNames;
  std::map<int, std::string> expected;  // COM number -> path; every other number ""
};
void PrintTo(const MapRow& row, std::ostream* os) { *os << row.name; }

class ComMapTest : public ::testing::TestWithParam<MapRow> {};

TEST_P(ComMapTest, NumbersGoToLinksThenDevicesInOrder) {
  const MapRow& row = GetParam();
  PortInventory inventory;
  for (const auto& [n, target] : row.links) inventory.links[n - 1] = target;
  inventory.linkedDevices = row.linkedDevices;
  inventory.deviceNames = row.deviceNames;
  const auto paths = MapComNumbers(inventory);
  for (int n = kFirstComNumber; n <= kLastComNumber; ++n) {
    const auto it = row.expected.find(n);
    EXPECT_EQ(paths[n - 1], it == row.expected.end() ? "" : it->second) << "COM" << n;
  }
}

std::vector<std::string> ManySerialPorts(int count) {
  std::vector<std::string> names;
  for (int i = count - 1; i >= 0; --i) names.push_back("ttyS" + std::to_string(i));
  return names;
}

std::map<int, std::string> FirstSerialPorts(int first, int last) {
  std::map<int, std::string> paths;
  for (int n = first; n <= last; ++n) paths[n] = "/dev/ttyS" + std::to_string(n - first);
  return paths;
}

INSTANTIATE_TEST_SUITE_P(
    Inventories, ComMapTest,
    ::testing::Values(
        MapRow{"Nothing", {}, {}, {}, {}},
        MapRow{"FamiliesInOrderEachNumeric",
               {},
               {},
               {"ttyS10", "ttyS9", "ttyUSB1", "ttyACM0", "ttyUSB0", "ttyS0", "ttyUSB10", "ttyUSB2"},
               {{1, "/dev/ttyUSB0"},
                {2, "/dev/ttyUSB1"},
                {3, "/dev/ttyUSB2"},
                {4, "/dev/ttyUSB10"},
                {5, "/dev/ttyACM0"},
                {6, "/dev/ttyS0"},
                {7, "/dev/ttyS9"},
                {8, "/dev/ttyS10"}}},
        MapRow{"LinksPinTheirNumbers",
               {{1, "/dev/pts/7"}, {3, "/dev/pts/9"}},
               {"/dev/pts/7", "/dev/pts/9"},
               {"ttyS1", "ttyS0", "ttyUSB0"},
               {{1, "/dev/pts/7"}, {2, "/dev/ttyUSB0"}, {3, "/dev/pts/9"}, {4, "/dev/ttyS0"}, {5, "/dev/ttyS1"}}},
        MapRow{"LinkedDeviceNotHandedOutTwice",
               {{12, "/dev/serial/by-id/usb-adapter"}},
               {"/dev/ttyUSB1"},
               {"ttyUSB0", "ttyUSB1", "ttyUSB2"},
               {{1, "/dev/ttyUSB0"}, {2, "/dev/ttyUSB2"}, {12, "/dev/serial/by-id/usb-adapter"}}},
        MapRow{"DanglingLinkStillPinsItsNumber",
               {{1, "/tmp/gone/pts"}},
               {},
               {"ttyACM0"},
               {{1, "/tmp/gone/pts"}, {2, "/dev/ttyACM0"}}},
        MapRow{"OtherNamesIgnored",
               {},
               {},
               {"ttyS", "ttySAC0", "ttyUSB0a", "ttyS-1", "ttyAMA0", "tty0", "ttyACM", "ttyS+1", "ttyS3"},
               {{1, "/dev/ttyS3"}}},
        MapRow{"OnlyThirtyTwoNumbers", {}, {}, ManySerialPorts(40), FirstSerialPorts(1, 32)},
        MapRow{"LastNumberLinked",
               {{32, "/dev/pts/1"}},
               {"/dev/pts/1"},
               ManySerialPorts(40),
               [] {
                 auto paths = FirstSerialPorts(1, 31);
                 paths[32] = "/dev/pts/1";
                 return paths;
               }()}),
    [](const auto& info) { return std::string(info.param.name); });

class PortFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.ok());
    folder_ = temp_.path() + "/ports";
    SetPortFolder(folder_);
    // Never the machine's own /dev/drive-setup: missing until a test makes it.
    systemFolder_ = temp_.path() + "/system";
    SetSystemPortFolder(systemFolder_);
    // Nor the machine's serial devices: the scan sees only what a test makes.
    // Canonical, as the links' targets are compared in their canonical form.
    ASSERT_EQ(mkdir((temp_.path() + "/dev").c_str(), 0700), 0);
    deviceFolder_ = CanonicalPath(temp_.path() + "/dev");
    SetDeviceFolder(deviceFolder_);
  }
  void TearDown() override {
    SetPortFolder("");
    SetSystemPortFolder("");
    SetDeviceFolder("");
  }

  // A character device `name` in the test's device folder, with the major and
  // minor numbers of /dev/null (mknod needs CAP_MKNOD); its path, or "" when
  // it was refused.
  std::string MakeDevice(const std::string& name) {
    const std::string path = deviceFolder_ + "/" + name;
    return mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0 ? path : "";
  }

  void Link(const std::string& name, const std::string& target) {
    ASSERT_EQ(symlink(target.c_str(), (folder_ + "/" + name).c_str()), 0) << name;
  }

  void SystemLink(const std::string& name, const std::string& target) {
    mkdir(systemFolder_.c_str(), 0755);
    ASSERT_EQ(symlink(target.c_str(), (systemFolder_ + "/" + name).c_str()), 0) << name;
  }

  testing_support::TempFolder temp_{"serial-test"};
  std::string folder_;
  std::string systemFolder_;
  std::string deviceFolder_;
};

TEST_F(PortFolderTest, CreatedPrivateAndLinksResolved) {
  ASSERT_EQ(PortFolder(), folder_);
  std::string error;
  ASSERT_TRUE(EnsurePortFolder(&error)) << error;
  struct stat st {};
  ASSERT_EQ(lstat(folder_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(EnsurePortFolder(&error)) << "an existing private folder is fine: " << error;

  Link("COM12", "/dev/pts/12345");
  Link("COM7", "relative/dev");                 // relative to the folder
  Link("COM40", "/dev/pts/1");                  // beyond the numbers
  Link("com5", "/dev/pts/1");                   // names are exact
  std::ofstream(folder_ + "/COM3") << "x";      // a file, not a link
  EXPECT_EQ(ResolveComPort(12), "/dev/pts/12345");
  EXPECT_EQ(ResolveComPort(7), folder_ + "/relative/dev");
  const auto all = ResolveComPorts();
  EXPECT_EQ(all[11], "/dev/pts/12345");
  for (const std::string& path : all) EXPECT_NE(path, "/dev/pts/1");
  EXPECT_NE(all[2], folder_ + "/COM3");
  EXPECT_EQ(ResolveComPort(0), "");
  EXPECT_EQ(ResolveComPort(33), "");
}

TEST_F(PortFolderTest, CreatesOnlyWhatIsMissing) {
  SetPortFolder(temp_.path() + "/missing/ports");
  std::string error;
  EXPECT_FALSE(EnsurePortFolder(&error)) << "a chosen folder's parent is not ours to create";
  EXPECT_FALSE(error.empty());
}

// Links that udev rules make in the system folder pin numbers that the user's
// own folder leaves free; the user's link of the same number wins.
TEST_F(PortFolderTest, SystemLinksFillTheNumbersThatTheUsersLinksLeave) {
  ASSERT_TRUE(EnsurePortFolder());
  Link("COM3", "/dev/pts/3001");
  SystemLink("COM3", "/dev/pts/3002");
  SystemLink("COM4", "/dev/pts/4002");
  SystemLink("COM6", "../ttyUSB7");  // as udev writes them: relative to the folder
  const auto all = ResolveComPorts();
  EXPECT_EQ(all[2], "/dev/pts/3001");
  EXPECT_EQ(all[3], "/dev/pts/4002");
  EXPECT_EQ(all[5], systemFolder_ + "/../ttyUSB7");
  for (const std::string& path : all) EXPECT_NE(path, "/dev/pts/3002");
}

// The scan numbers the devices of its folder: ttyUSB*, ttyACM*, then ttyS*,
// each in numeric order; a name of that shape that is no character device is
// passed over.
TEST_F(PortFolderTest, TheScanNumbersTheCharacterDevicesOfItsFolderByFamily) {
  if (MakeDevice("ttyS10").empty()) GTEST_SKIP() << "this process may not make character devices";
  for (const char* name : {"ttyS9", "ttyACM0", "ttyUSB1", "ttyUSB0", "ttySAC0"}) ASSERT_NE(MakeDevice(name), "");
  std::ofstream(deviceFolder_ + "/ttyUSB2") << "a plain file";
  const auto all = ResolveComPorts();
  const std::vector<std::string> want = {"ttyUSB0", "ttyUSB1", "ttyACM0", "ttyS9", "ttyS10"};
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(all[i], deviceFolder_ + "/" + want[i]) << i;
  for (std::size_t i = want.size(); i < all.size(); ++i) EXPECT_EQ(all[i], "") << i;
}

// A serial device that a system link names keeps that number only: the scan
// does not hand it out again under the first free number.
TEST_F(PortFolderTest, ADeviceThatASystemLinkNamesIsNotScannedAgain) {
  std::string device = MakeDevice("ttyUSB0");
  if (device.empty()) {
    // Without the right to make a device, the machine's own serial device.
    SetDeviceFolder("");
    for (const char* candidate : {"/dev/ttyS0", "/dev/ttyUSB0", "/dev/ttyACM0"}) {
      struct stat st {};
      if (stat(candidate, &st) == 0 && S_ISCHR(st.st_mode)) device = candidate;
    }
  }
  if (device.empty()) GTEST_SKIP() << "no character device may be made, and the machine has no serial device";
  const auto scanned = ResolveComPorts();
  ASSERT_EQ(std::count(scanned.begin(), scanned.end(), device), 1)
      << "the scan gives " << device << " a number without any link";
  SystemLink("COM30", device);
  const auto all = ResolveComPorts();
  EXPECT_EQ(all[29], device);
  EXPECT_EQ(std::count(all.begin(), all.end(), device), 1);
}

// A system folder that others than root and this user may write is not
// followed: anyone could point a COM number anywhere.
TEST_F(PortFolderTest, AWritableSystemFolderIsIgnored) {
  SystemLink("COM8", "/dev/pts/8008");
  ASSERT_EQ(ResolveComPort(8), "/dev/pts/8008");
  for (const mode_t mode : {0775, 0757}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(chmod(systemFolder_.c_str(), mode), 0);
    EXPECT_NE(ResolveComPort(8), "/dev/pts/8008");
  }
}

// A folder that is not private to this user is refused, and its links are not
// followed: anyone who may write there could point a COM number anywhere.
struct UnsafeRow {
  const char* name;
  bool needsRoot;
  void (*spoil)(const std::string& folder, const std::string& parent);
};
void PrintTo(const UnsafeRow& row, std::ostream* os) { *os << row.name; }

class UnsafePortFolderTest : public PortFolderTest, public ::testing::WithParamInterface<UnsafeRow> {};

TEST_P(UnsafePortFolderTest, RefusedAndLinksIgnored) {
  if (GetParam().needsRoot && geteuid() != 0) GTEST_SKIP() << "only root can give a folder away";
  std::string error;
  ASSERT_TRUE(EnsurePortFolder(&error)) << error;
  Link("COM9", "/dev/pts/4242");
  ASSERT_EQ(ResolveComPort(9), "/dev/pts/4242");

  GetParam().spoil(folder_, temp_.path());
  error.clear();
  EXPECT_FALSE(EnsurePortFolder(&error));
  EXPECT_FALSE(error.empty());
  EXPECT_NE(ResolveComPort(9), "/dev/pts/4242");
}

INSTANTIATE_TEST_SUITE_P(
    Folders, UnsafePortFolderTest,
    ::testing::Values(
        UnsafeRow{"WritableByAll", false, [](const std::string& f, const std::string&) { chmod(f.c_str(), 0777); }},
        UnsafeRow{"WritableByGroup", false, [](const std::string& f, const std::string&) { chmod(f.c_str(), 0770); }},
        UnsafeRow{"OwnedByAnotherUser", true,
                  [](const std::string& f, const std::string&) {
                    ASSERT_EQ(chown(f.c_str(), 65534, 65534), 0);
                  }},
        UnsafeRow{"SymlinkToAPrivateFolder", false,
                  [](const std::string& f, const std::string& parent) {
                    const std::string real = parent + "/real";
                    ASSERT_EQ(rename(f.c_str(), real.c_str()), 0);
                    ASSERT_EQ(symlink(real.c_str(), f.c_str()), 0);
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace serial
