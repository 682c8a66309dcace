#include "serial/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "serial/com_ports.h"
#include "serial/line_kind.h"
#include "serial/line_settings.h"
#include "serial/port_holders.h"
#include "serial/port_listing.h"
#include "serial/read_wait.h"
#include "serial/sys_call.h"

namespace serial {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::int32_t kReadMs = 2;
constexpr std::int32_t kWriteMs = 3;
constexpr std::int16_t kEofChar = 26;
// Rate assumed for the drain's sleep steps until the driver has told the real one.
constexpr std::uint32_t kAssumedRate = 9600;
// Upper bound of any one read or write limit, so that absurd time-out values
// or huge buffers still give a bounded wait (and no clock overflow).
constexpr milliseconds kMaxLimit{60 * 60 * 1000};

// One open port. The descriptor lives as long as anyone uses the port: a read
// still running on another thread when the port is closed keeps it, so it can
// never reach a descriptor number that the system has handed out again.
struct Port {
  Port(int deviceFd, int wakeFd, OpenedLine openedLine, std::optional<LineTermios> savedSettings,
       bool setLowLatency)
      : fd(deviceFd),
        wake(wakeFd),
        line(std::move(openedLine)),
        saved(std::move(savedSettings)),
        lowLatencySet(setLowLatency) {}
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;
  ~Port() {
    // Leave the device as we found it for its next user: its serial flags,
    // its line settings, no exclusive mode.
    if (lowLatencySet) ReleaseLowLatency(fd);
    if (saved) WriteLineSettings(fd, *saved);
    ioctl(fd, TIOCNXCL);
    close(fd);  // also releases the flock
    close(wake);
  }

  const int fd;
  // Signalled once by ClosePort, so that a read or write under way on another
  // thread ends at once instead of running out its limit.
  const int wake;
  std::atomic<bool> closing{false};
  // What the line is and how it hands bytes on; the read limits follow it.
  const OpenedLine line;
  const std::optional<LineTermios> saved;  // the settings the port had before the open
  const bool lowLatencySet;                // the open set the low-latency flag
  std::atomic<std::int32_t> readMs{kReadMs};
  std::atomic<std::int32_t> writeMs{kWriteMs};
  std::atomic<std::uint32_t> rate{kAssumedRate};
  // The rate the caller asked for (0 until it has), whether or not the driver
  // took it: a pseudo-terminal ignores rates, and the drives answer at the rate
  // the caller chose, so this is the rate the line is timed by.
  std::atomic<std::uint32_t> askedRate{0};
  // When the last request's last bit leaves the wire at the asked rate, from
  // the start of its write (steady_clock ticks since its epoch).
  std::atomic<Clock::rep> lineFreeAt{0};
};

std::mutex gTableMutex;
std::map<Handle, std::shared_ptr<Port>> gPorts;  // guarded by gTableMutex
Handle gLastHandle = 0;                          // guarded by gTableMutex; never reused

std::shared_ptr<Port> FindPort(Handle handle) {
  if (handle == 0) return nullptr;
  std::lock_guard lock(gTableMutex);
  const auto it = gPorts.find(handle);
  return it == gPorts.end() ? nullptr : it->second;
}

// limitMs + limitMs per byte, as the callers' time-outs define it.
Clock::time_point Deadline(Clock::time_point start, std::int32_t limitMs, std::size_t bytes) {
  const auto count = static_cast<std::int64_t>(std::min<std::size_t>(bytes, std::numeric_limits<std::int32_t>::max()));
  const milliseconds limit{std::min<std::int64_t>(std::int64_t{limitMs} * (count + 1), kMaxLimit.count())};
  return start + limit;
}

WaitTarget Target(const Port& port) { return {port.fd, port.wake, port.closing}; }

// The rate the line is timed by: the one the caller asked for, else the
// driver's.
std::uint32_t TimingRate(const Port& port) {
  const std::uint32_t asked = port.askedRate.load();
  return asked > 0 ? asked : port.rate.load();
}

void ReleaseDevice(int fd) {
  ioctl(fd, TIOCNXCL);
  close(fd);
}

// Opens a terminal device for this process alone, or returns -1. Another
// holder is detected five ways: the open itself fails for a program that set
// exclusive mode (unless we run as root, which bypasses it), exclusive mode is
// found already set, its flock is held, another process has the device open,
// or a lock file names a live process. The last two are looked for once our
// own exclusive mode is set, so that no program can slip in after the look.
int OpenExclusive(const std::string& path) {
  struct stat st {};
  // Only character devices: a link may point anywhere, and opening a disk or
  // a fifo read-write is not something a serial tool should ever do.
  if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return -1;
  const int fd = RetryEintr([&] { return open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
  if (fd < 0) return -1;
  // Terminal first: ioctl numbers belong to each driver, and another kind of
  // device may read TIOCGEXCL's number as a request of its own.
  if (!isatty(fd)) {
    close(fd);
    return -1;
  }
  int exclusive = 0;
  if (ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0) {
    close(fd);  // not ours to clear exclusive mode on
    return -1;
  }
  if (RetryEintr([&] { return flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
    close(fd);
    return -1;
  }
  struct stat opened {};
  if (ioctl(fd, TIOCEXCL) != 0 || fstat(fd, &opened) != 0 || HeldByAnotherProcess(path, opened)) {
    ReleaseDevice(fd);
    return -1;
  }
  return fd;
}

}  // namespace

Handle OpenDevice(const std::string& path, std::int32_t baud, std::int16_t byteSize, std::int16_t stopBits,
                  std::int16_t parity) {
  const int fd = OpenExclusive(path);
  if (fd < 0) return 0;
  const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    ReleaseDevice(fd);
    return 0;
  }
  OpenedLine line{path, LineKindFor(path), {}};
  std::optional<LineTermios> saved = ReadLineSettings(fd);
  const bool lowLatencySet = RequestLowLatency(fd);
  // Detected again: ftdi_sio shows the latency timer that took effect.
  line.inEffect = lowLatencySet && !GivenLineKind() ? DetectLineKind(path) : line.found;
  auto port = std::make_shared<Port>(fd, wake, std::move(line), std::move(saved), lowLatencySet);
  Handle handle = 0;
  {
    std::lock_guard lock(gTableMutex);
    handle = ++gLastHandle;
    gPorts.emplace(handle, std::move(port));
  }
  // A driver that refuses a setting still gives an open port; the caller
  // learns of a wrong rate from the drives not answering.
  SetLineSettings(handle, baud, byteSize, stopBits, parity, kEofChar);
  SetTimeouts(handle, kReadMs, kWriteMs);
  return handle;
}

Handle OpenPort(std::int32_t portNumber, std::int32_t baud, std::int16_t byteSize, std::int16_t stopBits,
                std::int16_t parity) {
  return OpenDevice(ResolveComPort(portNumber), baud, byteSize, stopBits, parity);
}

std::int32_t ProbePort(std::int32_t portNumber) { return ListableDevice(ResolveComPort(portNumber)) ? 1 : 0; }

void ClosePort(const Handle& handle) {
  std::shared_ptr<Port> port;
  {
    std::lock_guard lock(gTableMutex);
    const auto it = gPorts.find(handle);
    if (it == gPorts.end()) return;
    port = std::move(it->second);
    gPorts.erase(it);
  }
  port->closing.store(true);
  const std::uint64_t one = 1;
  RetryEintr([&] { return write(port->wake, &one, sizeof one); });
}

// The end-of-file character is accepted and ignored: it only means something
// to a driver that ends reads on it, and in raw mode every byte value is data
// (26 is as likely as any other inside a binary frame).
std::int32_t SetLineSettings(Handle handle, std::int32_t baud, std::int16_t byteSize, std::int16_t stopBits,
                             std::int16_t parity, std::int16_t /*eofChar*/) {
  const std::shared_ptr<Port> port = FindPort(handle);
  if (!port) return 0;
  if (baud > 0) port->askedRate.store(static_cast<std::uint32_t>(baud));
  std::uint32_t rate = 0;
  const bool taken = ApplyLineSettings(port->fd, LineRequest{baud, byteSize, stopBits, parity}, &rate);
  if (rate > 0) port->rate.store(rate);
  return taken ? -1 : 0;
}

std::int32_t SetTimeouts(Handle handle, std::int32_t readMs, std::int32_t writeMs) {
  const std::shared_ptr<Port> port = FindPort(handle);
  if (!port || readMs < 0 || writeMs < 0) return 0;
  port->readMs.store(readMs);
  port->writeMs.store(writeMs);
  return -1;
}

std::int32_t WriteBytes(Handle handle, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return 0;
  const std::shared_ptr<Port> port = FindPort(handle);
  if (!port) return 0;
  const std::size_t total = std::min<std::size_t>(bytes.size(), std::numeric_limits<std::int32_t>::max());
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = Deadline(start, port->writeMs.load(), total);

  std::size_t written = 0;
  bool ended = false;  // gone, failed or closed: no drain, report what went out
  bool late = false;  // out of time before everything was handed to the driver
  while (written < total && !ended && !late) {
    const ssize_t n = RetryEintr([&] { return write(port->fd, bytes.data() + written, total - written); });
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && ClassifyErrno(errno) != IoFailure::kWouldBlock) {
      ended = true;
      continue;
    }
    const Wait wait = WaitFor(Target(*port), POLLOUT, deadline);
    late = wait == Wait::kTimedOut;
    ended = wait == Wait::kGone || wait == Wait::kClosed;
  }
  if (written == 0 || ended) return static_cast<std::int32_t>(written);

  const std::int64_t queued = Drain(Target(*port), port->rate.load(), deadline);
  if (queued > 0) {
    // Out of time: drop what has not gone out, so that the rest of the frame
    // cannot reach the line later, after the caller has given up on it. A cut
    // frame fails its CRC check at the drive and is ignored there.
    RetryEintr([&] { return tcflush(port->fd, TCOFLUSH); });
  }
  const std::int64_t sent = std::max<std::int64_t>(static_cast<std::int64_t>(written) - queued, 0);
  // An empty output queue does not mean the request has left: a UART's FIFO
  // and a USB adapter's buffer hold bytes that the driver no longer counts.
  // The line is busy until the request's wire time from the start of the write.
  const Clock::time_point leaves = start + WireTime(sent, TimingRate(*port));
  port->lineFreeAt.store(leaves.time_since_epoch().count());
  return static_cast<std::int32_t>(sent);
}

std::int32_t ReadBytes(Handle handle, std::span<std::uint8_t> buffer, FrameLength frameLength) {
  if (buffer.empty()) return 0;
  const std::shared_ptr<Port> port = FindPort(handle);
  if (!port) return 0;
  const std::size_t wanted = std::min<std::size_t>(buffer.size(), std::numeric_limits<std::int32_t>::max());
  // The answer's limit counts from the moment the request has left the wire:
  // at 9600 baud an 8-byte request is on the line for 9.2 ms after its write
  // began, and a healthy 7-byte answer needs 8 ms more than that.
  const Clock::time_point lineFree{Clock::duration{port->lineFreeAt.load()}};
  const std::uint32_t rate = TimingRate(*port);
  const ReadLimitsOfLine line = LineReadLimits(port->line.inEffect, rate, port->readMs.load(), wanted);
  // LineReadLimits bounds the total itself.
  const ReadLimits limits{std::max(Clock::now(), lineFree) + line.total,
                          line.gap, WireTime(1, rate)};
  return static_cast<std::int32_t>(ReadFrame(Target(*port), buffer.first(wanted), frameLength, limits));
}

std::chrono::microseconds ReadLimit(Handle handle, std::size_t bytes) {
  const std::shared_ptr<Port> port = FindPort(handle);
  if (!port) return std::chrono::microseconds(0);
  return LineReadLimits(port->line.inEffect, TimingRate(*port), port->readMs.load(), bytes).total;
}

std::optional<OpenedLine> OpenedLineOf(Handle handle) {
  const std::shared_ptr<Port> port = FindPort(handle);
  if (!port) return std::nullopt;
  return port->line;
}

void PurgePort(Handle handle, bool receive, bool transmit) {
  if (!receive && !transmit) return;
  const std::shared_ptr<Port> port = FindPort(handle);
  if (!port) return;
  const int queue = receive && transmit ? TCIOFLUSH : (receive ? TCIFLUSH : TCOFLUSH);
  RetryEintr([&] { return tcflush(port->fd, queue); });
}

}  // namespace serial
