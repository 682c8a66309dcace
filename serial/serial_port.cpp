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
#include <optional>
#include <string>

#include "serial/com_ports.h"
#include "serial/deadline_timer.h"
#include "serial/line_settings.h"
#include "serial/port_holders.h"
#include "serial/port_listing.h"
#include "serial/sys_call.h"

namespace serial {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr std::int32_t kReadMs = 2;
constexpr std::int32_t kWriteMs = 3;
constexpr std::int16_t kEofChar = 26;
// Rate assumed for the drain's sleep steps until the driver has told the real one.
constexpr std::uint32_t kAssumedRate = 9600;
// Start bit, 8 data bits, parity and stop bit.
constexpr std::int64_t kBitsPerByte = 11;
// The drain is checked at least this often near its end, at most this rarely.
constexpr microseconds kMinDrainStep{100};
constexpr microseconds kMaxDrainStep{2000};
// A read's pauses on a line that hands over one byte at a time last at most
// this share of the inter-byte interval (ReadBytes).
constexpr int kPauseShare = 4;
// How late the kernel may end a sleep of an ordinary thread (its default
// timer slack): a pause ends this much earlier so that it cannot run past a
// byte it means to leave to the wait that follows.
constexpr microseconds kTimerSlack{50};
// Upper bound of any one read or write limit, so that absurd time-out values
// or huge buffers still give a bounded wait (and no clock overflow).
constexpr milliseconds kMaxLimit{60 * 60 * 1000};

// One open port. The descriptor lives as long as anyone uses the port: a read
// still running on another thread when the port is closed keeps it, so it can
// never reach a descriptor number that the system has handed out again.
struct Port {
  Port(int deviceFd, int wakeFd) : fd(deviceFd), wake(wakeFd) {}
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;
  ~Port() {
    ioctl(fd, TIOCNXCL);  // leave the device as we found it for its next user
    close(fd);            // also releases the flock
    close(wake);
  }

  const int fd;
  // Signalled once by ClosePort, so that a read or write under way on another
  // thread ends at once instead of running out its limit.
  const int wake;
  std::atomic<bool> closing{false};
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

// How long `bytes` characters take on a line at `rate` bits per second.
microseconds WireTime(std::int64_t bytes, std::uint32_t rate) {
  return microseconds{bytes * kBitsPerByte * 1'000'000 / std::max<std::uint32_t>(rate, 1)};
}

// limitMs + limitMs per byte, as the callers' time-outs define it.
Clock::time_point Deadline(Clock::time_point start, std::int32_t limitMs, std::size_t bytes) {
  const auto count = static_cast<std::int64_t>(std::min<std::size_t>(bytes, std::numeric_limits<std::int32_t>::max()));
  const milliseconds limit{std::min<std::int64_t>(std::int64_t{limitMs} * (count + 1), kMaxLimit.count())};
  return start + limit;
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

enum class Wait { kReady, kTimedOut, kGone, kClosed };

// How a wait's deadline reaches ppoll. The thread's timer descriptor (see
// deadline_timer.h) serves the many short waits of a read without being set
// for each; a timer already armed is kept when it goes off within the range
// named here (an early wake costs more than moving the timer).
enum class TimerUse {
  kKeepAny,   // waiting for an answer to begin: keep any timer that goes off in
              // time, else use ppoll's own time-out (a deadline that far away
              // is not the next timer due, so it costs the hardware timer nothing)
  kLastHalf,  // bytes are flowing: keep it while it lies in the wait's second half,
              // else use ppoll's own time-out (on a slow line the deadline moves
              // past the timer with every byte, and moving it costs a system call)
  kRenew,     // the deadline has just moved much closer: move the timer
  kOwnLimit,  // a short pause: ppoll's own time-out, the timer left for the waits after
};

// Waits until the port is ready for `events`, the deadline has passed, the
// device has gone or the port is being closed. Never returns kTimedOut before
// the deadline; ppoll sleeps in the kernel, so waiting burns no processor.
// With no `events` it only sleeps, ending early for a hang-up or a close.
Wait WaitFor(const Port& port, short events, Clock::time_point deadline,
             TimerUse use = TimerUse::kLastHalf) {
  DeadlineTimer* const timer = use == TimerUse::kOwnLimit ? nullptr : DeadlineTimer::ForThisThread();
  pollfd fds[3] = {{port.fd, events, 0}, {port.wake, POLLIN, 0}, {-1, POLLIN, 0}};
  for (;;) {
    if (port.closing.load()) return Wait::kClosed;
    const Clock::time_point now = Clock::now();
    if (deadline <= now) return Wait::kTimedOut;
    const Clock::time_point keepFrom = use == TimerUse::kKeepAny    ? now
                                       : use == TimerUse::kLastHalf ? deadline - (deadline - now) / 2
                                                                    : deadline;
    const bool viaTimer = timer != nullptr && (timer->Serves(deadline, now, keepFrom) ||
                                               (use == TimerUse::kRenew && timer->Arm(deadline)));
    fds[2].fd = viaTimer ? timer->fd() : -1;
    timespec timeout{};
    const timespec* limit = nullptr;  // the timer's wake-up ends the wait
    if (!viaTimer) {
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now).count();
      timeout = {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
      limit = &timeout;
    }
    const int ready = ppoll(fds, 3, limit, nullptr);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Wait::kGone;
    }
    if (fds[1].revents != 0) return Wait::kClosed;
    if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return Wait::kGone;
    if ((fds[0].revents & events) != 0) return Wait::kReady;
    // Otherwise the time-out or the timer: the loop looks at the clock again,
    // and a timer that went off before the deadline is set anew.
    if (viaTimer && use != TimerUse::kKeepAny) use = TimerUse::kRenew;
  }
}

// Waits until the driver's output queue is empty. Returns the bytes still
// queued when the deadline came or the device went (0 when drained). tcdrain
// is not used: it has no limit, and a line held by flow control would hang it.
std::int64_t Drain(const Port& port, Clock::time_point deadline) {
  const std::uint32_t rate = port.rate.load();
  for (;;) {
    int queued = 0;
    if (ioctl(port.fd, TIOCOUTQ, &queued) != 0) return 0;  // driver cannot tell: nothing to wait for
    if (queued <= 0) return 0;
    if (Clock::now() >= deadline) return queued;
    // Sleep about as long as the queued bytes need on the wire, then look again.
    const auto step = std::clamp(WireTime(queued, rate), kMinDrainStep, kMaxDrainStep);
    const Wait wait = WaitFor(port, 0, std::min(deadline, Clock::now() + step), TimerUse::kOwnLimit);
    if (wait != Wait::kTimedOut) return queued;
  }
}

// A line that hands over every byte on its own (a UART without a FIFO, a
// paced simulator) would wake the reader once a byte. The rest of an answer
// cannot come faster than the line's rate, so the reader may sleep, without
// watching for data, until all but the last owed byte can be there, and let
// the last one end the read the moment it comes. The sleep is capped so that
// a stall that begins in it is still noticed within `longest` of its time.
// Returns when the sleep after a byte noticed at `lastByte` ends, or nothing
// when no sleep is worth it (too short, or not before `deadline`).
std::optional<Clock::time_point> TricklePause(Clock::time_point lastByte, std::size_t owed,
                                              microseconds charTime, microseconds longest,
                                              Clock::time_point deadline) {
  if (owed < 2) return std::nullopt;
  const microseconds pause =
      std::min<microseconds>(charTime * static_cast<std::int64_t>(owed - 1) - kTimerSlack, longest);
  const Clock::time_point end = lastByte + pause;
  // Shorter than two characters a sleep saves less than it costs.
  if (pause < 2 * charTime || end >= deadline || end <= Clock::now()) return std::nullopt;
  return end;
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
  RequestLowLatency(fd);
  auto port = std::make_shared<Port>(fd, wake);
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
    const Wait wait = WaitFor(*port, POLLOUT, deadline);
    late = wait == Wait::kTimedOut;
    ended = wait == Wait::kGone || wait == Wait::kClosed;
  }
  if (written == 0 || ended) return static_cast<std::int32_t>(written);

  const std::int64_t queued = Drain(*port, deadline);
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
  const std::uint32_t asked = port->askedRate.load();
  const Clock::time_point leaves = start + WireTime(sent, asked > 0 ? asked : port->rate.load());
  port->lineFreeAt.store(leaves.time_since_epoch().count());
  return static_cast<std::int32_t>(sent);
}

std::int32_t ReadBytes(Handle handle, std::span<std::uint8_t> buffer, FrameLength frameLength) {
  if (buffer.empty()) return 0;
  const std::shared_ptr<Port> port = FindPort(handle);
  if (!port) return 0;
  const std::size_t wanted = std::min<std::size_t>(buffer.size(), std::numeric_limits<std::int32_t>::max());
  const std::int32_t intervalMs = port->readMs.load();
  const milliseconds interval{intervalMs};
  // The answer's limit counts from the moment the request has left the wire:
  // at 9600 baud an 8-byte request is on the line for 9.2 ms after its write
  // began, and a healthy 7-byte answer needs 8 ms more than that.
  const Clock::time_point lineFree{Clock::duration{port->lineFreeAt.load()}};
  const Clock::time_point total = Deadline(std::max(Clock::now(), lineFree), intervalMs, wanted);
  const std::uint32_t asked = port->askedRate.load();
  const microseconds charTime = WireTime(1, asked > 0 ? asked : port->rate.load());
  // The longest pause (see below): a stall that begins in it is noticed at
  // most this much after the interval, never before.
  const microseconds longestPause = microseconds(interval) / kPauseShare;

  std::size_t got = 0;
  // Where the frame ends: the whole buffer, unless frameLength has told less.
  std::size_t end = wanted;
  Clock::time_point lastByte{};
  // The answer to a request just written is not there yet: wait before the
  // first read rather than make a read that finds nothing. With no time left
  // to wait, look once at what is there.
  bool look = total <= Clock::now();
  bool announced = false;  // a wait has said that bytes are there
  bool trickling = false;  // the line hands its bytes over one at a time
  TimerUse timer = TimerUse::kKeepAny;
  for (;;) {
    ssize_t n = 0;
    if (look) {
      n = RetryEintr([&] { return read(port->fd, buffer.data() + got, end - got); });
      if (n > 0) {
        // The first bytes bring the deadline from the total limit to one
        // interval away; after that it moves a little later with each byte,
        // and by more than half an interval on a line too slow for the timer
        // to serve the next wait.
        timer = got == 0 && 2 * charTime < interval ? TimerUse::kRenew : TimerUse::kLastHalf;
        if (announced) trickling = n == 1;
        got += static_cast<std::size_t>(n);
        lastByte = Clock::now();
        if (frameLength != nullptr && got < end) {
          end = std::clamp(frameLength(buffer.first(got), wanted), got, end);
        }
        if (got == end) break;
      } else if (n < 0 && ClassifyErrno(errno) != IoFailure::kWouldBlock) {
        break;
      } else if (announced) {
        // In raw mode with no minimum count a read of nothing returns 0, so 0
        // only means "nothing pending" - unless the wait just said otherwise,
        // which a hung-up device does. Stop rather than spin.
        break;
      }
    }
    // Once a byte has come, a pause longer than the interval ends the read.
    const Clock::time_point deadline = got == 0 ? total : std::min(total, lastByte + interval);
    // A line that hands over every byte on its own would wake this thread
    // once a byte; sleep through the bytes that cannot be there yet.
    if (n > 0 && trickling) {
      const std::optional<Clock::time_point> pauseEnd =
          TricklePause(lastByte, end - got, charTime, longestPause, deadline);
      if (pauseEnd) {
        const Wait paused = WaitFor(*port, 0, *pauseEnd, TimerUse::kOwnLimit);
        if (paused == Wait::kGone || paused == Wait::kClosed) break;
        announced = false;  // nothing pending is no hang-up after a pause
        continue;
      }
    }
    const Wait wait = WaitFor(*port, POLLIN, deadline, timer);
    if (wait == Wait::kTimedOut && !look) {
      look = true;  // the limit passed before the first look: look once all the same
      continue;
    }
    if (wait != Wait::kReady) break;
    look = true;
    announced = true;
    timer = TimerUse::kLastHalf;
  }
  return static_cast<std::int32_t>(got);
}

void PurgePort(Handle handle, bool receive, bool transmit) {
  if (!receive && !transmit) return;
  const std::shared_ptr<Port> port = FindPort(handle);
  if (!port) return;
  const int queue = receive && transmit ? TCIOFLUSH : (receive ? TCIFLUSH : TCOFLUSH);
  RetryEintr([&] { return tcflush(port->fd, queue); });
}

}  // namespace serial
