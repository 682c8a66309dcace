// How the tool tells the kind of line behind a device (from a fake sysfs and
// device nodes of its own) and what read limits each kind gets.
#include <pty.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "serial/line_kind.h"
#include "serial/port_listing.h"
#include "tests/support/temp_folder.h"

namespace serial {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// Every figure of the line's limits, as the README's table gives them: a
// read of an 8-byte answer (the polled reads) at the tool's 2 ms time-out.
// The gap is the delivery's and 10 ms of the kernel's hand-over.
TEST(LineReadLimits, FollowTheDeliveryWithTheFirstLimitsAsTheFloor) {
  struct Row {
    const char* name;
    LineKind kind;
    std::uint32_t baud;
    microseconds gap;
    microseconds total;
  };
  const Row rows[] = {
      // One character at 9600 is 1.146 ms: below the 2 ms floor.
      {"UART without FIFO, 9600", {Delivery::kByteTimed}, 9600, microseconds(12'000), microseconds(19'145)},
      // Trigger 8 and 4 quiet characters: 12 x 1.146 ms.
      {"UART FIFO 8, 9600", {Delivery::kUartFifo, "serial8250", 8}, 9600, microseconds(23'750), microseconds(31'750)},
      {"UART FIFO 8, 38400", {Delivery::kUartFifo, "serial8250", 8}, 38400, microseconds(13'437), microseconds(21'437)},
      {"UART FIFO 8, 115200", {Delivery::kUartFifo, "serial8250", 8}, 115200, microseconds(12'000), microseconds(19'145)},
      // A trigger sysfs does not show counts as 14, the highest.
      {"UART FIFO unknown trigger, 9600", {Delivery::kUartFifo}, 9600, microseconds(30'625), microseconds(38'625)},
      {"FTDI at 16 ms", {Delivery::kFtdi, "ftdi_sio", 0, 16}, 115200, microseconds(27'000), microseconds(35'000)},
      {"FTDI at 1 ms", {Delivery::kFtdi, "ftdi_sio", 0, 1}, 9600, microseconds(12'000), microseconds(20'000)},
      {"FTDI, timer unreadable", {Delivery::kFtdi, "ftdi_sio"}, 250000, microseconds(27'000), microseconds(35'000)},
      {"CH340", {Delivery::kUsbPackets, "ch341-uart"}, 115200, microseconds(26'000), microseconds(34'000)},
      {"pseudo-terminal", {Delivery::kPseudoTerminal}, 115200, microseconds(26'000), microseconds(34'000)},
      {"unknown", {Delivery::kUnknown}, 9600, microseconds(26'000), microseconds(34'000)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ReadLimitsOfLine limits = LineReadLimits(row.kind, row.baud, 2, 8);
    // Within a microsecond: character times are whole microseconds.
    EXPECT_NEAR(limits.gap.count(), row.gap.count(), 1);
    EXPECT_NEAR(limits.total.count(), row.total.count(), 1);
  }
}

TEST(LineReadLimits, ExtremeTimeOutsStayWhatTheyMean) {
  const LineKind slowest{Delivery::kUnknown};
  // 0 asks for what is there at once: the line adds no wait.
  EXPECT_EQ(LineReadLimits(slowest, 9600, 0, 8).total, microseconds(0));
  EXPECT_EQ(LineReadLimits(slowest, 9600, 0, 8).gap, microseconds(0));
  // Absurd values give a bounded limit, not an overflow.
  const ReadLimitsOfLine huge = LineReadLimits(slowest, 9600, 2'000'000'000, 2'000'000'000);
  EXPECT_GT(huge.total, milliseconds(0));
  EXPECT_LE(huge.total, std::chrono::hours(1) + milliseconds(16));
  // A rate of 0 (not set yet) is no division by zero.
  EXPECT_GT(LineReadLimits({Delivery::kUartFifo}, 0, 2, 8).gap, milliseconds(0));
}

class FakeLines : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.ok());
    SetSysfsFolder(temp_.path() + "/sys");
  }
  void TearDown() override { SetSysfsFolder(""); }

  // A device node `name` (never opened) of the given numbers; false where
  // this user may not make nodes.
  bool Node(const std::string& name, unsigned deviceMajor, unsigned deviceMinor) const {
    const std::string node = temp_.path() + "/" + name;
    return mknod(node.c_str(), S_IFCHR | 0600, makedev(deviceMajor, deviceMinor)) == 0;
  }
  std::string Path(const std::string& name) const { return temp_.path() + "/" + name; }

  // class/tty/<name> as the kernel lays it out: a link to the tty's folder,
  // whose `device` links to the hardware's folder, which names its driver.
  void Tty(const std::string& name, const std::string& driver,
           const std::vector<std::pair<std::string, std::string>>& deviceFiles,
           const std::vector<std::pair<std::string, std::string>>& ttyFiles) const {
    const std::string sys = temp_.path() + "/sys";
    const std::string hardware = sys + "/devices/hw/" + name;
    const std::string tty = hardware + "/tty/" + name;
    std::filesystem::create_directories(tty);
    std::filesystem::create_directories(sys + "/class/tty");
    std::filesystem::create_directories(sys + "/bus/drivers/" + driver);
    if (!driver.empty()) std::filesystem::create_symlink(sys + "/bus/drivers/" + driver, hardware + "/driver");
    std::filesystem::create_symlink(hardware, tty + "/device");
    for (const auto& [file, text] : deviceFiles) std::ofstream(hardware + "/" + file) << text;
    for (const auto& [file, text] : ttyFiles) std::ofstream(tty + "/" + file) << text;
    std::filesystem::create_symlink(tty, sys + "/class/tty/" + name);
  }

  testing_support::TempFolder temp_{"line-kind-test"};
};

TEST_F(FakeLines, KindIsFoundFromSysfsWithoutOpeningTheDevice) {
  struct Row {
    const char* name;
    unsigned major;
    std::string driver;
    std::vector<std::pair<std::string, std::string>> deviceFiles;
    std::vector<std::pair<std::string, std::string>> ttyFiles;
    LineKind expected;
  };
  const Row rows[] = {
      {"ttyUSB0", 188, "ftdi_sio", {{"latency_timer", "16\n"}}, {}, {Delivery::kFtdi, "ftdi_sio", 0, 16}},
      {"ttyUSB1", 188, "ftdi_sio", {{"latency_timer", "1\n"}}, {}, {Delivery::kFtdi, "ftdi_sio", 0, 1}},
      // Unreadable timer: its limits assume the default (see the table above).
      {"ttyUSB2", 188, "ftdi_sio", {}, {}, {Delivery::kFtdi, "ftdi_sio", 0, 0}},
      {"ttyUSB3", 188, "ch341-uart", {}, {}, {Delivery::kUsbPackets, "ch341-uart"}},
      {"ttyUSB4", 188, "cp210x", {}, {}, {Delivery::kUsbPackets, "cp210x"}},
      {"ttyUSB5", 188, "pl2303", {}, {}, {Delivery::kUsbPackets, "pl2303"}},
      {"ttyACM0", 166, "cdc_acm", {}, {}, {Delivery::kUsbPackets, "cdc_acm"}},
      {"ttyUSB6", 188, "some_new_driver", {}, {}, {Delivery::kUnknown, "some_new_driver"}},
      {"ttyS0", 4, "serial8250", {}, {{"type", "4\n"}, {"rx_trig_bytes", "8\n"}}, {Delivery::kUartFifo, "serial8250", 8}},
      {"ttyS1", 4, "serial8250", {}, {{"type", "4\n"}, {"rx_trig_bytes", "14\n"}}, {Delivery::kUartFifo, "serial8250", 14}},
      // A 16550A whose driver does not show the trigger.
      {"ttyS2", 4, "serial", {}, {{"type", "4\n"}}, {Delivery::kUartFifo, "serial", 0}},
      // An 8250 or 16450 has no FIFO.
      {"ttyS3", 4, "serial8250", {}, {{"type", "1\n"}}, {Delivery::kByteTimed, "serial8250"}},
      {"ttyS4", 4, "serial8250", {}, {{"type", "2\n"}}, {Delivery::kByteTimed, "serial8250"}},
      // Nothing in sysfs at all.
      {"ttyS5", 4, "", {}, {}, {Delivery::kUnknown}},
  };
  unsigned minor = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (!Node(row.name, row.major, minor++)) GTEST_SKIP() << "this user may not make device nodes";
    if (!row.driver.empty() || !row.ttyFiles.empty()) Tty(row.name, row.driver, row.deviceFiles, row.ttyFiles);
    EXPECT_EQ(DetectLineKind(Path(row.name)), row.expected);
  }
}

TEST_F(FakeLines, KindFollowsALinkToTheDevice) {
  if (!Node("ttyUSB7", 188, 7)) GTEST_SKIP() << "this user may not make device nodes";
  Tty("ttyUSB7", "ftdi_sio", {{"latency_timer", "16\n"}}, {});
  std::filesystem::create_symlink(Path("ttyUSB7"), Path("COM3"));
  EXPECT_EQ(DetectLineKind(Path("COM3")).delivery, Delivery::kFtdi) << "the device's name, not the link's";
}

// A pseudo-terminal pair for the life of the object; its slave's name.
struct Pty {
  Pty() {
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) == 0) {
      char text[256] = {};
      if (ttyname_r(slave, text, sizeof text) == 0) name = text;
    }
  }
  ~Pty() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
  int master = -1;
  int slave = -1;
  std::string name;
};

TEST_F(FakeLines, PseudoTerminalAndWhatIsNoDevice) {
  const Pty pty;
  ASSERT_FALSE(pty.name.empty());
  EXPECT_EQ(DetectLineKind(pty.name).delivery, Delivery::kPseudoTerminal);
  EXPECT_EQ(DetectLineKind(Path("missing")).delivery, Delivery::kUnknown);
  EXPECT_EQ(DetectLineKind(temp_.path()).delivery, Delivery::kUnknown) << "a folder";
}

TEST_F(FakeLines, GivenKindReplacesDetectionUntilTakenBack) {
  const Pty pty;
  ASSERT_FALSE(pty.name.empty());
  const LineKind fifo{Delivery::kUartFifo, "serial8250", 8};
  SetGivenLineKind(fifo);
  EXPECT_EQ(LineKindFor(pty.name), fifo);
  SetGivenLineKind(std::nullopt);
  EXPECT_EQ(LineKindFor(pty.name).delivery, Delivery::kPseudoTerminal);
}

}  // namespace
}  // namespace serial
