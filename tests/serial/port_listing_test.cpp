// Which ttyS devices the port list offers: only those with a UART behind them,
// as sysfs tells, read from a fake sysfs folder.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "serial/port_listing.h"
#include "tests/support/temp_folder.h"

namespace serial {
namespace {

class FakeSysfs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.ok());
    SetSysfsFolder(temp_.path() + "/sys");
  }
  void TearDown() override { SetSysfsFolder(""); }

  // class/tty/<name>/type with `content`; as the kernel lays it out, the class
  // entry is a link to the device's own folder.
  void Type(const std::string& name, const std::string& content) const {
    const std::string device = temp_.path() + "/sys/devices/platform/serial8250/tty/" + name;
    std::filesystem::create_directories(device);
    std::filesystem::create_directories(temp_.path() + "/sys/class/tty");
    std::ofstream(device + "/type") << content;
    const std::string entry = temp_.path() + "/sys/class/tty/" + name;
    if (!std::filesystem::is_symlink(entry)) std::filesystem::create_symlink(device, entry);
  }

  testing_support::TempFolder temp_{"serial-test"};
};

TEST_F(FakeSysfs, LegacyPortsAreOfferedOnlyWithAUartBehindThem) {
  struct Row {
    const char* name;
    std::optional<std::string> type;  // nullopt: no entry in sysfs
    bool placeholder;
  };
  const Row rows[] = {
      {"ttyS0", "4\n", false},  // a 16550A
      {"ttyS1", "0\n", true},   // unknown: nothing answers at its address
      {"ttyS2", std::nullopt, true},
      {"ttyS3", "", true},
      {"ttyS4", "16550A\n", true},  // not a type number
      {"ttyS5", "4\n", false},
      {"ttyS51", std::nullopt, true},  // its own entry counts, not ttyS5's
      // Other devices exist only while their hardware does: no check.
      {"ttyUSB0", std::nullopt, false},
      {"ttyACM0", "0\n", false},
      {"ttySAC0", std::nullopt, false},
  };
  for (const Row& row : rows) {
    if (row.type) Type(row.name, *row.type);
  }
  for (const Row& row : rows) {
    EXPECT_EQ(IsPlaceholderPort(row.name), row.placeholder) << row.name;
  }
}

// The check in its place: a ttyS device node (made here, where this user may
// make nodes; it is never opened) is listed once sysfs shows its UART.
TEST_F(FakeSysfs, ListingAppliesTheUartCheckToTtySDevices) {
  constexpr unsigned kTtySMajor = 4;
  constexpr unsigned kTtyS0Minor = 64;
  const std::string node = temp_.path() + "/ttyS7";
  if (mknod(node.c_str(), S_IFCHR | 0600, makedev(kTtySMajor, kTtyS0Minor + 7)) != 0) {
    GTEST_SKIP() << "this user may not make device nodes";
  }
  EXPECT_FALSE(ListableDevice(node)) << "no sysfs entry";
  Type("ttyS7", "0\n");
  EXPECT_FALSE(ListableDevice(node)) << "type unknown";
  Type("ttyS7", "4\n");
  EXPECT_TRUE(ListableDevice(node)) << "a 16550A";
}

}  // namespace
}  // namespace serial
