#include "bench/paced_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>

#include "bench/poll_reads.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

// Bounds the wait when nothing is due, although the stop pipe wakes us anyway.
constexpr std::chrono::milliseconds kIdleWait{1000};

bool MakeRaw(int fd) {
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) return false;
  cfmakeraw(&tio);
  return tcsetattr(fd, TCSANOW, &tio) == 0;
}

timespec Until(Clock::time_point deadline) {
  auto left = deadline - Clock::now();
  if (left < Clock::duration::zero()) left = Clock::duration::zero();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
  return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

// Writes everything, waiting (bounded) while the other side's queue is full.
void WriteAll(int fd, const std::uint8_t* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, bytes, size);
    if (n > 0) {
      bytes += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd out{fd, POLLOUT, 0};
      if (poll(&out, 1, 100) > 0) continue;
    }
    return;  // a side that does not read loses the bytes, as on a line
  }
}

struct Timed {
  Clock::time_point due;  // when the character's stop bit has passed
  std::uint8_t byte;
};

}  // namespace

bool OpenRelayPort(RelayPort* port, std::string* error) {
  port->master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  char name[128] = {};
  if (port->master < 0 || grantpt(port->master) != 0 || unlockpt(port->master) != 0 ||
      ptsname_r(port->master, name, sizeof name) != 0) {
    *error = std::string("relay pseudo-terminal: ") + std::strerror(errno);
    CloseRelayPort(port);
    return false;
  }
  port->slavePath = name;
  port->keepSlave = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (port->keepSlave < 0 || !MakeRaw(port->keepSlave)) {
    *error = "relay pseudo-terminal " + port->slavePath + ": " + std::strerror(errno);
    CloseRelayPort(port);
    return false;
  }
  return true;
}

void CloseRelayPort(RelayPort* port) {
  if (port->keepSlave >= 0) close(port->keepSlave);
  if (port->master >= 0) close(port->master);
  port->keepSlave = -1;
  port->master = -1;
}

void RunPacedRelay(const RelayPort& port, int driveSide, int stopFd, int baud) {
  const auto charTime = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(double{kBitsPerChar} / baud));
  std::deque<Timed> toDrive;
  Clock::time_point lineFree{};  // the end of the last character put on the line
  std::uint8_t chunk[512];
  for (;;) {
    const Clock::time_point deadline = toDrive.empty() ? Clock::now() + kIdleWait : toDrive.front().due;
    pollfd fds[3] = {{stopFd, POLLIN, 0}, {port.master, POLLIN, 0}, {driveSide, POLLIN, 0}};
    const timespec timeout = Until(deadline);
    const int ready = ppoll(fds, 3, &timeout, nullptr);
    if (ready < 0 && errno != EINTR) return;
    if (ready > 0 && fds[0].revents != 0) return;
    // A side that hung up without data would make every wait return at once.
    constexpr short kGone = POLLHUP | POLLERR | POLLNVAL;
    if (ready > 0 && (((fds[1].revents & kGone) != 0 && (fds[1].revents & POLLIN) == 0) ||
                      ((fds[2].revents & kGone) != 0 && (fds[2].revents & POLLIN) == 0))) {
      return;
    }
    if (ready > 0 && (fds[1].revents & POLLIN) != 0) {
      const ssize_t n = read(port.master, chunk, sizeof chunk);
      for (ssize_t i = 0; i < n; ++i) {
        // A character starts when it is handed over or when the one before it
        // has left, whichever is later, and arrives one character time later.
        lineFree = std::max(lineFree, Clock::now()) + charTime;
        toDrive.push_back({lineFree, chunk[i]});
      }
    }
    if (ready > 0 && (fds[2].revents & POLLIN) != 0) {
      const ssize_t n = read(driveSide, chunk, sizeof chunk);
      if (n > 0) WriteAll(port.master, chunk, static_cast<std::size_t>(n));
    }
    std::size_t due = 0;
    std::uint8_t out[512];
    const Clock::time_point now = Clock::now();
    while (!toDrive.empty() && toDrive.front().due <= now && due < sizeof out) {
      out[due++] = toDrive.front().byte;
      toDrive.pop_front();
    }
    if (due > 0) WriteAll(driveSide, out, due);
  }
}

}  // namespace bench
