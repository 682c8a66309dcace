// The port on real pseudo-terminals: the tool opens the slave side through a
// COM link in a temporary port folder, the test plays the line on the master.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "serial/com_ports.h"
#include "serial/port_holders.h"
#include "serial/port_listing.h"
#include "serial/serial_port.h"
#include "tests/support/temp_folder.h"
#include "tests/support/child_process.h"
#include "tests/support/open_watch.h"

namespace serial {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Upper bounds leave room for sanitizers and a loaded machine; lower bounds are exact.
constexpr milliseconds kGenerous{500};

milliseconds Since(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

Bytes Pattern(std::size_t size) {
  Bytes bytes(size);
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});  // wraps: every byte value
  return bytes;
}

class PtyPort : public ::testing::Test {
 protected:
  // Above 9 on purpose: such numbers must open like the others.
  static constexpr int kCom = 12;

  void SetUp() override {
    ASSERT_TRUE(temp_.ok());
    folder_ = temp_.path() + "/ports";
    SetPortFolder(folder_);
    std::string error;
    ASSERT_TRUE(EnsurePortFolder(&error)) << error;
    lockFolder_ = temp_.path() + "/lock";
    ASSERT_EQ(mkdir(lockFolder_.c_str(), 0755), 0);
    SetLockFolder(lockFolder_);
    // An empty sysfs: what the listing learns there is each test's own.
    sysfs_ = temp_.path() + "/sys";
    ASSERT_EQ(mkdir(sysfs_.c_str(), 0755), 0);
    SetSysfsFolder(sysfs_);

    ASSERT_NO_FATAL_FAILURE(OpenPty(&master_, &slaveName_));
    Link(kCom, slaveName_);
  }

  void TearDown() override {
    for (const Handle handle : opened_) ClosePort(handle);
    CloseMaster();
    SetPortFolder("");
    SetLockFolder("");
    SetSysfsFolder("");
  }

  // A raw, non-blocking pseudo-terminal master and the name of its slave side,
  // which nobody has open: like a real device before the tool opens it.
  static void OpenPty(int* master, std::string* slaveName) {
    int slave = -1;
    ASSERT_EQ(openpty(master, &slave, nullptr, nullptr, nullptr), 0);
    char name[256] = {};
    ASSERT_EQ(ttyname_r(slave, name, sizeof name), 0);
    *slaveName = name;
    close(slave);
    termios raw{};
    ASSERT_EQ(tcgetattr(*master, &raw), 0);
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(*master, TCSANOW, &raw), 0);
    ASSERT_EQ(fcntl(*master, F_SETFL, fcntl(*master, F_GETFL) | O_NONBLOCK), 0);
  }

  void Unlink(int n) {
    const std::string link = folder_ + "/COM" + std::to_string(n);
    ASSERT_EQ(unlink(link.c_str()), 0) << link;
  }

  void Link(int n, const std::string& target) {
    const std::string link = folder_ + "/COM" + std::to_string(n);
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << link;
  }

  Handle Open() {
    const Handle handle = OpenPort(kCom, 115200, 8, kOneStopBit, kEvenParity);
    if (handle != 0) opened_.push_back(handle);
    return handle;
  }

  void CloseMaster() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

  void MasterWrite(const Bytes& bytes) const {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Plays an answer on the line from another thread: the first `split` bytes
  // after `before`, the rest `gap` later.
  std::thread PlayInPieces(const Bytes& answer, std::size_t split, milliseconds before,
                           milliseconds gap) const {
    return std::thread([=, this] {
      std::this_thread::sleep_for(before);
      MasterWrite(Bytes(answer.begin(), answer.begin() + static_cast<std::ptrdiff_t>(split)));
      std::this_thread::sleep_for(gap);
      if (split < answer.size()) {
        MasterWrite(Bytes(answer.begin() + static_cast<std::ptrdiff_t>(split), answer.end()));
      }
    });
  }

  // What the tool sent: reads until `most` bytes came or none came for `quiet`.
  Bytes MasterRead(std::size_t most, milliseconds quiet = milliseconds(100)) const {
    return ReadFrom(master_, most, quiet);
  }

  static Bytes ReadFrom(int master, std::size_t most, milliseconds quiet) {
    Bytes got;
    while (got.size() < most) {
      pollfd fd{master, POLLIN, 0};
      if (poll(&fd, 1, static_cast<int>(quiet.count())) <= 0) break;
      std::uint8_t chunk[4096];
      const ssize_t n = read(master, chunk, std::min(sizeof chunk, most - got.size()));
      if (n <= 0) break;
      got.insert(got.end(), chunk, chunk + n);
    }
    return got;
  }

  testing_support::TempFolder temp_{"serial-test"};
  std::string folder_;
  std::string lockFolder_;
  std::string sysfs_;
  std::string slaveName_;
  int master_ = -1;
  std::vector<Handle> opened_;
};

TEST_F(PtyPort, ExclusiveWhileHeldAndFreeAgainAfterClose) {
  const Handle first = Open();
  ASSERT_NE(first, 0);
  EXPECT_EQ(Open(), 0) << "a held port is not opened a second time";

  // Another program honouring the lock or exclusive mode is kept out too.
  // (Root may still open the device, but not take the lock.)
  const int other = open(slaveName_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (other >= 0) {
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
    int exclusive = 0;
    ASSERT_EQ(ioctl(other, TIOCGEXCL, &exclusive), 0);
    EXPECT_NE(exclusive, 0);
    close(other);
  }

  ClosePort(first);
  const Handle second = Open();
  ASSERT_NE(second, 0);
  EXPECT_NE(second, first) << "handles are never reused";
}

// Exclusive mode and a lock show only to an open, which listing never makes:
// the open at 开启通信 is where they keep the tool out. This process's own
// descriptor stands in for a program that /proc does not show (another user's).
TEST_F(PtyPort, PortLockedByAnotherProgramIsNotOpened) {
  struct Holder {
    const char* name;
    int (*hold)(int fd);
    bool exclusive;
  };
  const Holder holders[] = {
      {"flock", [](int fd) { return flock(fd, LOCK_EX | LOCK_NB); }, false},
      {"exclusive mode", [](int fd) { return ioctl(fd, TIOCEXCL); }, true},
  };
  for (const Holder& holder : holders) {
    SCOPED_TRACE(holder.name);
    const int fd = open(slaveName_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(holder.hold(fd), 0);
    EXPECT_EQ(Open(), 0);
    int exclusive = 0;
    ASSERT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive != 0, holder.exclusive)
        << "a refused open must not change the holder's exclusive mode";
    ioctl(fd, TIOCNXCL);
    close(fd);
    const Handle handle = Open();
    EXPECT_NE(handle, 0) << "released, it opens";
    ClosePort(handle);
  }
}

// A terminal program or a second bus master opens the device without asking
// for exclusive mode or a lock. Only /proc shows it.
TEST_F(PtyPort, PortOpenedPlainlyByAnotherProcessIsNeitherListedNorOpened) {
  ASSERT_NE(ProbePort(kCom), 0);
  {
    testing_support::ChildProcess holder({"sleep", "60"}, slaveName_);
    ASSERT_TRUE(holder.started());
    EXPECT_EQ(ProbePort(kCom), 0) << "a device another process has open is not listed";
    EXPECT_EQ(Open(), 0) << "nor opened";
  }  // the holder ends
  EXPECT_NE(ProbePort(kCom), 0) << "released, it is listed again";
  EXPECT_NE(Open(), 0);
}

// A simulator or a relay in another process keeps the slave side of its own
// pseudo-terminal open beside the master; it is the far end of the line, and
// the port is free for the tool.
TEST_F(PtyPort, ProcessAtTheMasterSideDoesNotHoldThePort) {
  testing_support::ChildProcess farEnd({"sleep", "60"}, slaveName_, {master_});
  ASSERT_TRUE(farEnd.started());
  CloseMaster();  // only the other process has the master now
  EXPECT_NE(ProbePort(kCom), 0);
  EXPECT_NE(Open(), 0);
}

// Programs that use UUCP lock files leave "LCK..<device>" naming their PID
// while they use the device, and may have it closed for a while meanwhile.
TEST_F(PtyPort, LockFileOfALiveProcessHoldsThePort) {
  testing_support::ChildProcess running({"sleep", "60"});
  testing_support::ChildProcess ended({"true"});
  ASSERT_TRUE(running.started());
  ASSERT_TRUE(ended.started());
  ASSERT_TRUE(ended.Wait(std::chrono::seconds(10)));  // reaped: its PID names no process now
  const std::string alive = std::to_string(running.pid());
  const int binaryAlive = running.pid();
  const std::string dead = std::to_string(ended.pid());
  const std::string device = slaveName_.substr(slaveName_.rfind('/') + 1);  // "3" of /dev/pts/3
  const std::string belowDev = "pts_" + device;
  struct Row {
    const char* name;
    std::string file;
    std::string content;
    bool held;
  };
  const Row rows[] = {
      {"ASCII, ten characters", device, std::string(10 - alive.size(), ' ') + alive + "\n", true},
      {"binary int", device, std::string(reinterpret_cast<const char*>(&binaryAlive), sizeof binaryAlive), true},
      {"path below /dev", belowDev, alive + "\n", true},
      {"stale: the process has ended", device, "      " + dead + "\n", false},
      {"this process", device, std::to_string(getpid()) + "\n", false},
      {"no PID", device, "locked\n", false},
      {"empty", device, "", false},
      {"another device", device + "0", alive + "\n", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string file = lockFolder_ + "/LCK.." + row.file;
    std::ofstream(file, std::ios::binary) << row.content;
    EXPECT_EQ(ProbePort(kCom) == 0, row.held);
    const Handle handle = Open();
    EXPECT_EQ(handle == 0, row.held);
    ClosePort(handle);
    ASSERT_EQ(unlink(file.c_str()), 0);
    EXPECT_NE(ProbePort(kCom), 0) << "without the lock file the port is free";
  }
}

TEST_F(PtyPort, OnlyTerminalDevicesAreListedOrOpened) {
  std::ofstream(temp_.path() + "/plain") << "not a device";
  Link(5, temp_.path() + "/missing");
  Link(6, temp_.path() + "/plain");
  Link(7, "/dev/null");  // a character device, but no terminal
  Link(8, temp_.path());
  // Listing opens nothing, so it knows /dev/null for what it is from sysfs.
  struct stat null {};
  ASSERT_EQ(stat("/dev/null", &null), 0);
  const std::string entry = sysfs_ + "/dev/char/" + std::to_string(major(null.st_rdev)) + ":" +
                            std::to_string(minor(null.st_rdev));
  std::filesystem::create_directories(entry);
  ASSERT_EQ(symlink("../../../class/mem", (entry + "/subsystem").c_str()), 0);
  for (const int n : {5, 6, 7, 8, 0, 33, -1}) {
    SCOPED_TRACE("COM" + std::to_string(n));
    EXPECT_EQ(ProbePort(n), 0);
    const Handle handle = OpenPort(n, 115200, 8, kOneStopBit, kEvenParity);
    EXPECT_EQ(handle, 0);
    ClosePort(handle);
  }
}

// Listing decides without opening: an open raises DTR and RTS, which resets
// boards and keys RS-485 transmitters on a live line.
TEST_F(PtyPort, ListingOpensNoDevice) {
  testing_support::OpenWatch opens(slaveName_);
  ASSERT_TRUE(opens.ok());
  const auto devices = ResolveComDevices();
  EXPECT_EQ(devices[kCom - 1], slaveName_);
  EXPECT_TRUE(ListableDevice(devices[kCom - 1]));
  EXPECT_NE(ProbePort(kCom), 0);
  EXPECT_EQ(opens.Opens(), 0);
  ASSERT_NE(Open(), 0);
  EXPECT_EQ(opens.Opens(), 1) << "the watch sees the open that 开启通信 makes";
}

// Whether `path` would be listed for the user `uid`, asked in a child process
// that has become that user; nullopt when it could not.
std::optional<bool> ListableAs(uid_t uid, const std::string& path) {
  const pid_t pid = fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    if (uid != geteuid() &&
        (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0)) {
      _exit(2);
    }
    _exit(ListableDevice(path) ? 0 : 1);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) > 1) return std::nullopt;
  return WEXITSTATUS(status) == 0;
}

// A user outside the dialout group may neither read nor write serial devices;
// such a device is not offered. Root may use any device, so a run as root asks
// as a plain user (nobody) who owns the terminal.
TEST_F(PtyPort, ListingNeedsReadAndWriteAccess) {
  constexpr uid_t kNobody = 65534;
  const uid_t user = geteuid() == 0 ? kNobody : geteuid();
  ASSERT_EQ(chown(slaveName_.c_str(), user, static_cast<gid_t>(-1)), 0);
  struct Row {
    const char* name;
    mode_t mode;
    bool listed;
  };
  const Row rows[] = {
      {"read and write", 0600, true},
      {"read only", 0400, false},
      {"write only", 0200, false},
      {"neither", 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(chmod(slaveName_.c_str(), row.mode), 0);
    const std::optional<bool> listed = ListableAs(user, slaveName_);
    if (!listed) GTEST_SKIP() << "no child process could run as user " << user;
    EXPECT_EQ(*listed, row.listed);
  }
}

// The port list remembers the device each number named; the link behind the
// number may move afterwards (a simulator stopped and another started, an
// adapter plugged in again). Opening the remembered device reaches it alone,
// and once it has gone the open fails instead of reaching the number's new device.
TEST_F(PtyPort, OpenDeviceReachesTheListedDeviceAndNoOther) {
  const std::string listed = ResolveComDevices()[kCom - 1];
  ASSERT_EQ(listed, slaveName_);
  int otherMaster = -1;
  std::string otherName;
  ASSERT_NO_FATAL_FAILURE(OpenPty(&otherMaster, &otherName));
  testing_support::OpenWatch otherOpens(otherName);
  ASSERT_TRUE(otherOpens.ok());
  ASSERT_NO_FATAL_FAILURE(Unlink(kCom));
  ASSERT_NO_FATAL_FAILURE(Link(kCom, otherName));
  ASSERT_EQ(ResolveComPort(kCom), otherName);

  const Handle handle = OpenDevice(listed, 115200, 8, kOneStopBit, kEvenParity);
  ASSERT_NE(handle, 0);
  const Bytes request = Pattern(8);
  EXPECT_EQ(WriteBytes(handle, request), 8);
  EXPECT_EQ(MasterRead(8), request);
  ClosePort(handle);

  CloseMaster();  // the listed device goes
  if (access(listed.c_str(), F_OK) == 0) {
    close(otherMaster);
    GTEST_SKIP() << "another program took the freed terminal's number at once";
  }
  EXPECT_EQ(OpenDevice(listed, 115200, 8, kOneStopBit, kEvenParity), 0);

  EXPECT_EQ(otherOpens.Opens(), 0) << "the device now behind the number was opened";
  EXPECT_TRUE(ReadFrom(otherMaster, 1, milliseconds(50)).empty());
  close(otherMaster);
}

TEST_F(PtyPort, NoPortOrStaleHandleDoesNothing) {
  const Handle stale = Open();
  ASSERT_NE(stale, 0);
  ClosePort(stale);
  const Handle live = Open();
  ASSERT_NE(live, 0);

  const Bytes request = Pattern(8);
  Bytes answer(8);
  for (const Handle handle : {Handle{0}, stale, Handle{987654321}}) {
    SCOPED_TRACE(handle);
    EXPECT_EQ(SetLineSettings(handle, 9600, 8, kOneStopBit, kNoParity, 26), 0);
    EXPECT_EQ(SetTimeouts(handle, 2, 3), 0);
    EXPECT_EQ(WriteBytes(handle, request), 0);
    EXPECT_EQ(ReadBytes(handle, answer), 0);
    PurgePort(handle, true, true);
    ClosePort(handle);
  }
  EXPECT_TRUE(MasterRead(1, milliseconds(50)).empty()) << "nothing reached the line";

  // The live port was not touched by any of it.
  EXPECT_EQ(WriteBytes(live, request), 8);
  EXPECT_EQ(MasterRead(8), request);
}

TEST_F(PtyPort, EmptyWriteSendsNothing) {
  const Handle handle = Open();
  ASSERT_NE(handle, 0);
  EXPECT_EQ(WriteBytes(handle, Bytes{}), 0);
  EXPECT_TRUE(MasterRead(1, milliseconds(50)).empty());
}

TEST_F(PtyPort, EveryByteValuePassesUnchangedBothWays) {
  // Raw mode: no CR/LF translation, no XON/XOFF, no signal or end-of-file
  // characters, no echo. A 256-byte pattern holds every one of them.
  const Handle handle = Open();
  ASSERT_NE(handle, 0);
  ASSERT_EQ(SetTimeouts(handle, 50, 50), -1);
  const Bytes all = Pattern(256);

  MasterWrite(all);
  Bytes received(all.size());
  ASSERT_EQ(ReadBytes(handle, received), 256);
  EXPECT_EQ(received, all);

  EXPECT_EQ(WriteBytes(handle, all), 256);
  EXPECT_EQ(MasterRead(all.size()), all);
  EXPECT_TRUE(MasterRead(1, milliseconds(50)).empty()) << "no echo";
}

TEST_F(PtyPort, RefusedSettingsKeepThePortUsable) {
  const Handle handle = Open();
  ASSERT_NE(handle, 0) << "a pseudo-terminal refuses parity; the port opens all the same";
  // A pseudo-terminal has no parity: reported as not applied, not as success.
  EXPECT_EQ(SetLineSettings(handle, 115200, 8, kOneStopBit, kEvenParity, 26), 0);
  EXPECT_EQ(SetLineSettings(handle, 250000, 8, kOneStopBit, kNoParity, 26), -1);
  EXPECT_EQ(SetLineSettings(handle, 0, 8, kOneStopBit, kNoParity, 26), 0);
  EXPECT_EQ(SetLineSettings(handle, 9600, 9, kOneStopBit, kNoParity, 26), 0);
  EXPECT_EQ(SetLineSettings(handle, 9600, 8, kOneStopBit, 7, 26), 0);
  EXPECT_EQ(SetTimeouts(handle, -1, 3), 0);
  EXPECT_EQ(SetTimeouts(handle, 2, -1), 0);

  const Bytes request = Pattern(8);
  EXPECT_EQ(WriteBytes(handle, request), 8);
  EXPECT_EQ(MasterRead(8), request);
}

// A silent drive is found at the read limit of its line: the first limits
// (2 + 2 x n ms) widened by one tick of the line's delivery, never sooner.
// The port is opened at 115200 baud.
TEST_F(PtyPort, SilentLineReadEndsAtItsLinesLimitNeverBefore) {
  struct Row {
    const char* name;
    std::optional<LineKind> given;  // nullopt: what the open finds (a pseudo-terminal)
    std::size_t size;
    std::chrono::microseconds limit;
  };
  const Row rows[] = {
      // A pseudo-terminal may be a network bridge: a 16 ms packetizer.
      {"pseudo-terminal, 1 byte", std::nullopt, 1, milliseconds(4 + 16)},
      {"pseudo-terminal, 8 bytes", std::nullopt, 8, milliseconds(18 + 16)},
      {"pseudo-terminal, 13 bytes", std::nullopt, 13, milliseconds(28 + 16)},
      // One character at 115200 is 95 us.
      {"UART without FIFO", LineKind{Delivery::kByteTimed}, 8, std::chrono::microseconds(18'000 + 95)},
      {"FTDI at 1 ms", LineKind{Delivery::kFtdi, "ftdi_sio", 0, 1}, 8, milliseconds(18 + 2)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetGivenLineKind(row.given);
    const Handle handle = Open();
    ASSERT_NE(handle, 0);
    Bytes buffer(row.size);
    const auto start = Clock::now();
    EXPECT_EQ(ReadBytes(handle, buffer), 0);
    const auto took = Clock::now() - start;
    EXPECT_GE(took, row.limit);
    EXPECT_LT(took, row.limit + kGenerous);
    EXPECT_EQ(ReadLimit(handle, row.size), row.limit) << "the limit the exchange sizes an owed answer by";
    ClosePort(handle);
  }
  SetGivenLineKind(std::nullopt);
}

TEST_F(PtyPort, OpenPortTellsWhatLineItIs) {
  const Handle found = Open();
  ASSERT_NE(found, 0);
  const std::optional<OpenedLine> line = OpenedLineOf(found);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->path, slaveName_);
  EXPECT_EQ(line->found.delivery, Delivery::kPseudoTerminal);
  EXPECT_EQ(line->inEffect, line->found) << "a pseudo-terminal has no low-latency mode";
  ClosePort(found);
  EXPECT_FALSE(OpenedLineOf(found).has_value());

  const LineKind ftdi{Delivery::kFtdi, "ftdi_sio", 0, 16};
  SetGivenLineKind(ftdi);
  const Handle given = Open();
  SetGivenLineKind(std::nullopt);
  ASSERT_NE(given, 0);
  EXPECT_EQ(OpenedLineOf(given)->inEffect, ftdi);
}

// The open changes the port's settings (raw mode, the rate); the close puts
// back what the port had, so that the next program finds it as it left it.
TEST_F(PtyPort, CloseGivesBackTheSettingsThePortHad) {
  termios before{};
  ASSERT_EQ(tcgetattr(master_, &before), 0);
  before.c_lflag |= ICANON | ECHO;
  before.c_iflag |= ICRNL;
  cfsetispeed(&before, B1200);
  cfsetospeed(&before, B1200);
  ASSERT_EQ(tcsetattr(master_, TCSANOW, &before), 0);
  ASSERT_EQ(tcgetattr(master_, &before), 0);

  const Handle handle = Open();
  ASSERT_NE(handle, 0);
  termios open{};
  ASSERT_EQ(tcgetattr(master_, &open), 0);
  EXPECT_EQ(open.c_lflag & ICANON, 0u) << "the open made the line raw";
  EXPECT_NE(cfgetospeed(&open), static_cast<speed_t>(B1200));
  ClosePort(handle);

  termios after{};
  ASSERT_EQ(tcgetattr(master_, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
}

// An emptied output queue does not mean the request has left: a UART's FIFO
// still sends it. So the answer's limit counts from the end of the request's
// wire time at the rate asked for. A pseudo-terminal ignores the rate and
// drains at once, so a silent line shows the added time exactly; the tool's
// even parity is refused here, and the rate must count all the same.
TEST_F(PtyPort, ReadLimitCountsFromWhenTheRequestHasLeftTheWire) {
  const Handle handle = Open();
  ASSERT_NE(handle, 0);
  struct Row {
    std::int32_t baud;
    std::size_t request;
    std::size_t answer;
    std::chrono::microseconds least;  // request x 11 bits / baud + 2 + 2 x answer ms
  };
  const Row rows[] = {
      {9600, 8, 7, std::chrono::microseconds(9'166 + 16'000)},
      {9600, 17, 8, std::chrono::microseconds(19'479 + 18'000)},
      {115200, 8, 13, std::chrono::microseconds(763 + 28'000)},
      {250000, 8, 7, std::chrono::microseconds(352 + 16'000)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.baud);
    SetLineSettings(handle, row.baud, 8, kOneStopBit, kEvenParity, 26);
    Bytes answer(row.answer);
    const auto start = Clock::now();
    ASSERT_EQ(WriteBytes(handle, Pattern(row.request)), static_cast<std::int32_t>(row.request));
    EXPECT_EQ(ReadBytes(handle, answer), 0);
    const auto took = Clock::now() - start;
    EXPECT_GE(took, row.least);
    EXPECT_LT(took, row.least + kGenerous);
    EXPECT_EQ(MasterRead(row.request).size(), row.request);
  }
}

TEST_F(PtyPort, PauseAfterFirstBytesEndsTheReadWithWhatCame) {
  const Handle handle = Open();
  ASSERT_NE(handle, 0);
  MasterWrite(Bytes{1, 2, 3});  // a short answer
  Bytes buffer(8);
  const auto start = Clock::now();
  EXPECT_EQ(ReadBytes(handle, buffer), 3);
  EXPECT_GE(Since(start), milliseconds(2)) << "the pause must last the whole interval";
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 3), (Bytes{1, 2, 3}));
}

// The gap tests stretch the interval far beyond the tool's 2 ms so that a
// loaded machine, which can hold a thread off the processor for a few hundred
// ms, cannot turn a short gap into a long one; the rule is the same at 2 ms.
TEST_F(PtyPort, ShortGapBetweenPiecesIsReadWhole) {
  const Handle handle = Open();
  ASSERT_NE(handle, 0);
  // A 500 ms interval against a 2 ms gap: a read that ends at a gap shorter
  // than its interval (or as soon as nothing is pending) returns 3 bytes.
  ASSERT_EQ(SetTimeouts(handle, 500, 3), -1);
  const Bytes answer = Pattern(8);
  std::thread line = PlayInPieces(answer, 3, milliseconds(0), milliseconds(2));
  Bytes buffer(8);
  EXPECT_EQ(ReadBytes(handle, buffer), 8);
  line.join();
  EXPECT_EQ(buffer, answer);
}

TEST_F(PtyPort, FirstByteMayComeLateWithinTheTotalLimit) {
  const Handle handle = Open();
  ASSERT_NE(handle, 0);
  ASSERT_EQ(SetTimeouts(handle, 100, 3), -1);  // 8 bytes: 900 ms in all, 100 ms between bytes
  const Bytes answer = Pattern(8);
  // The whole answer, but only after three intervals: a read that counted the
  // interval from its start would end empty at 100 ms; the peer would have to
  // be held off for another 600 ms to miss the total limit.
  std::thread line = PlayInPieces(answer, answer.size(), milliseconds(300), milliseconds(0));
  Bytes buffer(8);
  const auto start = Clock::now();
  EXPECT_EQ(ReadBytes(handle, buffer), 8) << "the interval only counts once a byte has come";
  const milliseconds took = Since(start);
  line.join();
  EXPECT_EQ(buffer, answer);
  EXPECT_LT(took, milliseconds(900) + kGenerous);
}

TEST_F(PtyPort, LongGapEndsTheReadAndLosesNothing) {
  const Handle handle = Open();
  ASSERT_NE(handle, 0);
  ASSERT_EQ(SetTimeouts(handle, 50, 3), -1);  // 8 bytes: 450 ms in all, 50 ms between bytes
  const Bytes answer = Pattern(8);
  // The gap is six intervals but inside the total limit: a read that ignored
  // the interval would wait for the rest and return all 8 bytes; only a reader
  // held off the processor for 300 ms could see them all legitimately.
  std::thread line = PlayInPieces(answer, 3, milliseconds(0), milliseconds(300));
  Bytes first(8);
  const auto start = Clock::now();
  const std::int32_t got = ReadBytes(handle, first);
  const milliseconds took = Since(start);
  line.join();
  EXPECT_EQ(got, 3);
  EXPECT_GE(took, milliseconds(50));
  Bytes rest(5);
  EXPECT_EQ(ReadBytes(handle, rest), 5) << "the late piece stays pending for the next read";
  EXPECT_EQ(rest, Bytes(answer.begin() + 3, answer.end()));
}

// How often the calling thread has gone to sleep so far (its voluntary
// context switches): every sleep of a read is one wake-up.
long SleepsOfThisThread() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nvcsw;
}

// A line that hands over one byte at a time at its rate, as a UART without a
// FIFO or a paced simulator does: the read sleeps through most of such an
// answer rather than wake for every byte, which must change neither when a
// whole answer ends the read nor, beyond a quarter interval, when a stall
// does. 9600 baud gives 1.146 ms a character; the long intervals keep a
// loaded machine's delays apart from the quarter interval.
TEST_F(PtyPort, AnswerHandedOverByteByByteEndsTheReadAsTheLimitsSay) {
  const Handle handle = Open();
  ASSERT_NE(handle, 0);
  SetLineSettings(handle, 9600, 8, kOneStopBit, kEvenParity, 26);
  const auto charTime = std::chrono::microseconds(11'000'000 / 9600);
  struct Row {
    const char* name;
    std::int32_t intervalMs;
    std::size_t wanted;
    std::size_t sent;           // bytes the line hands over, then it falls silent
    milliseconds least;         // from the last byte to the end of the read
    milliseconds most;
    long mostWakeUps;           // of the reading thread, for the whole read
  };
  const Row rows[] = {
      // The last byte ends the read at once: a sleep that ran past it would
      // show as up to a quarter interval (50 ms) of delay. 60 bytes cost a
      // few wake-ups, not one a byte.
      {"whole answer", 200, 60, 60, milliseconds(0), milliseconds(25), 15},
      // The longest answer the tool reads, slept through in one go: a few
      // wake-ups where one a byte would be 13 (the bound leaves room for a
      // loaded machine that hands the bytes over late).
      {"13-byte answer", 50, 13, 13, milliseconds(0), milliseconds(25), 8},
      // The stall ends the read one interval after the last byte, at most a
      // quarter interval (50 ms) late; a sleep over all that is owed (170 ms)
      // or a look only at the total limit would be far later.
      {"stall after six bytes", 200, 150, 6, milliseconds(200), milliseconds(200 + 50 + 60), 12},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(SetTimeouts(handle, row.intervalMs, 3), -1);
    const Bytes answer = Pattern(row.wanted);
    Clock::time_point lastWritten{};
    std::thread line([&] {
      for (std::size_t i = 0; i < row.sent; ++i) {
        // Before the write: the read may see the byte and end before this
        // thread has looked at the clock again.
        lastWritten = Clock::now();
        MasterWrite(Bytes{answer[i]});
        std::this_thread::sleep_for(charTime);  // never sooner than the line could carry the next
      }
    });
    Bytes buffer(row.wanted);
    const long sleepsBefore = SleepsOfThisThread();
    const std::int32_t got = ReadBytes(handle, buffer);
    const long wakeUps = SleepsOfThisThread() - sleepsBefore;
    const auto ended = Clock::now();
    line.join();
    EXPECT_EQ(got, static_cast<std::int32_t>(row.sent));
    EXPECT_TRUE(std::equal(answer.begin(), answer.begin() + static_cast<std::ptrdiff_t>(row.sent), buffer.begin()));
    EXPECT_GE(ended - lastWritten, row.least);
    EXPECT_LE(ended - lastWritten, row.most);
    EXPECT_LE(wakeUps, row.mostWakeUps);
  }
}

// A frame whose second byte has its top bit set is five bytes long, every
// other one as long as asked: the shape of a short error reply.
std::size_t FiveWhenFlagged(std::span<const std::uint8_t> received, std::size_t wanted) {
  return received.size() >= 2 && (received[1] & 0x80) != 0 ? 5 : wanted;
}
std::size_t MoreThanAsked(std::span<const std::uint8_t>, std::size_t wanted) { return wanted + 10; }

// A caller that can tell a frame's length from its first bytes ends the read
// at the frame's last byte instead of one interval later; what it cannot tell
// changes nothing. The 200 ms interval keeps "at once" and "an interval later"
// apart on a loaded machine.
TEST_F(PtyPort, FrameLengthToldByTheCallerEndsTheReadAtTheFramesEnd) {
  const Handle handle = Open();
  ASSERT_NE(handle, 0);
  ASSERT_EQ(SetTimeouts(handle, 200, 3), -1);
  const milliseconds interval{200};
  struct Row {
    const char* name;
    FrameLength frameLength;
    Bytes first;               // written at once
    Bytes second;              // written 50 ms later (nothing when empty)
    std::int32_t got;          // of a 13-byte read
    std::size_t pending;       // bytes left on the line after the read
    bool endsAtLastByte;       // else one interval after it
  };
  const Row rows[] = {
      // What came in the same piece as the frame is the caller's too.
      {"flagged frame in one piece, more behind it", FiveWhenFlagged, {1, 0x83, 2, 0xAA, 0xBB, 7, 7}, {}, 7, 0, true},
      {"flagged frame whose length shows only later", FiveWhenFlagged, {1}, {0x83, 2, 0xAA, 0xBB}, 5, 0, true},
      // Once the length is known the read asks for no more than the rest.
      {"flagged frame, then its rest and more", FiveWhenFlagged, {1, 0x83}, {2, 0xAA, 0xBB, 7, 7}, 5, 2, true},
      {"flagged frame that stalls before its end", FiveWhenFlagged, {1, 0x83, 2}, {}, 3, 0, false},
      {"frame of the asked length", FiveWhenFlagged, Pattern(13), {}, 13, 0, true},
      {"caller that cannot tell, short frame", FiveWhenFlagged, {1, 3, 2}, {}, 3, 0, false},
      {"length above the buffer", MoreThanAsked, Pattern(13), {}, 13, 0, true},
      {"no caller's length, flagged frame", nullptr, {1, 0x83, 2, 0xAA, 0xBB}, {}, 5, 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Clock::time_point lastWritten = Clock::now();
    MasterWrite(row.first);
    std::thread line([&] {
      if (row.second.empty()) return;
      std::this_thread::sleep_for(milliseconds(50));
      MasterWrite(row.second);
      lastWritten = Clock::now();
    });
    Bytes buffer(13);
    const std::int32_t got = ReadBytes(handle, buffer, row.frameLength);
    const auto ended = Clock::now();
    line.join();
    EXPECT_EQ(got, row.got);
    Bytes all = row.first;
    all.insert(all.end(), row.second.begin(), row.second.end());
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + got, all.begin()));
    if (row.endsAtLastByte) {
      // A read that waited out the interval after the frame's last byte would
      // end a whole interval after it; anything short of that is scheduling.
      EXPECT_LT(ended - lastWritten, interval);
    } else {
      EXPECT_GE(ended - lastWritten, interval);
    }
    Bytes rest(16);
    ASSERT_EQ(SetTimeouts(handle, 2, 3), -1);
    EXPECT_EQ(ReadBytes(handle, rest), static_cast<std::int32_t>(row.pending)) << "the read took more than the frame";
    ASSERT_EQ(SetTimeouts(handle, 200, 3), -1);
  }
}

TEST_F(PtyPort, PurgeDiscardsPendingInputAsTheFlagsSay) {
  const Handle handle = Open();
  ASSERT_NE(handle, 0);
  struct Row {
    bool receive;
    bool transmit;
    std::int32_t left;  // of the 7 pending bytes
  };
  for (const Row row : {Row{true, false, 0}, Row{true, true, 0}, Row{false, true, 7}, Row{false, false, 7}}) {
    SCOPED_TRACE(testing::Message() << "receive " << row.receive << " transmit " << row.transmit);
    MasterWrite(Pattern(8));
    Bytes one(1);
    ASSERT_EQ(ReadBytes(handle, one), 1);  // the bytes have arrived
    PurgePort(handle, row.receive, row.transmit);
    Bytes rest(7);
    EXPECT_EQ(ReadBytes(handle, rest), row.left);
  }
}

TEST_F(PtyPort, VanishedDeviceFailsAtOnce) {
  const Handle handle = Open();
  ASSERT_NE(handle, 0);
  ASSERT_EQ(SetTimeouts(handle, 1000, 1000), -1);  // limits of 9 s for 8 bytes
  CloseMaster();                                   // the adapter is pulled out

  Bytes buffer(8);
  auto start = Clock::now();
  EXPECT_EQ(ReadBytes(handle, buffer), 0);
  EXPECT_LT(Since(start), kGenerous);

  start = Clock::now();
  EXPECT_EQ(WriteBytes(handle, Pattern(8)), 0);
  EXPECT_LT(Since(start), kGenerous);

  PurgePort(handle, true, true);
  ClosePort(handle);
}

TEST_F(PtyPort, CloseEndsAReadOnAnotherThread) {
  const Handle handle = Open();
  ASSERT_NE(handle, 0);
  ASSERT_EQ(SetTimeouts(handle, 1000, 3), -1);  // 9 s for 8 bytes
  std::int32_t got = -1;
  milliseconds took{};
  std::thread reader([&] {
    Bytes buffer(8);
    const auto start = Clock::now();
    got = ReadBytes(handle, buffer);
    took = Since(start);
  });
  std::this_thread::sleep_for(milliseconds(20));  // usually already waiting; either way it must end
  ClosePort(handle);
  reader.join();
  EXPECT_EQ(got, 0);
  EXPECT_LT(took, milliseconds(20) + kGenerous);
  EXPECT_NE(Open(), 0) << "the device was released when the read let go of it";
}

TEST_F(PtyPort, WriteThatCannotFinishReportsWhatWentOut) {
  const Handle handle = Open();
  ASSERT_NE(handle, 0);
  ASSERT_EQ(SetTimeouts(handle, 2, 0), -1);  // no time beyond what goes at once
  const Bytes big = Pattern(1 << 20);        // far more than the peer buffers unread
  const auto start = Clock::now();
  const std::int32_t sent = WriteBytes(handle, big);
  EXPECT_LT(Since(start), kGenerous);
  ASSERT_GT(sent, 0);
  ASSERT_LT(sent, static_cast<std::int32_t>(big.size()));
  const Bytes arrived = MasterRead(big.size());
  EXPECT_EQ(arrived.size(), static_cast<std::size_t>(sent));
  EXPECT_TRUE(std::equal(arrived.begin(), arrived.end(), big.begin()));
}

}  // namespace
}  // namespace serial
