#include "sim/rtu_server.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "sim/rtu_frame.h"

namespace sim::detail {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kIdlePoll{1000};    // bounded even though stopFd wakes us
constexpr std::chrono::milliseconds kLineGoneWait{50};  // pause after a hang-up instead of spinning
constexpr std::chrono::milliseconds kFullQueueWait{100};

timespec ToTimespec(Clock::duration d) {
  if (d < Clock::duration::zero()) d = Clock::duration::zero();
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(d);
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d - s);
  return timespec{static_cast<time_t>(s.count()), static_cast<long>(ns.count())};
}

// Waits for fd (events) or stopFd until deadline. Returns the revents of fd,
// 0 on time-out, -1 when stop was asked.
int WaitFor(int fd, short events, int stopFd, Clock::time_point deadline) {
  for (;;) {
    pollfd fds[2] = {{stopFd, POLLIN, 0}, {fd, events, 0}};
    const timespec ts = ToTimespec(deadline - Clock::now());
    const int rc = ppoll(fds, fd >= 0 ? 2 : 1, &ts, nullptr);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return -1;  // cannot wait: treat as stop rather than spin
    if (fds[0].revents != 0) return -1;
    if (rc == 0) return 0;
    return fds[1].revents;
  }
}

// Sleeps until deadline unless stop is asked; false when it was.
bool SleepUntil(int stopFd, Clock::time_point deadline) {
  return WaitFor(-1, 0, stopFd, deadline) == 0;
}

// Writes bytes; when the other side does not read and the queue is full, the
// rest is dropped after a short wait, as bytes on a line nobody listens to.
bool WriteAll(int fd, int stopFd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      const int r = WaitFor(fd, POLLOUT, stopFd, Clock::now() + kFullQueueWait);
      if (r < 0) return false;
      if ((r & POLLOUT) != 0) continue;
    }
    return true;  // dropped
  }
  return true;
}

class Server {
 public:
  Server(int masterFd, int stopFd, const LineModel& line, const FrameHandler& handler)
      : master_(masterFd), stop_(stopFd), line_(line), jitter_(line.jitterMs), handler_(handler) {}

  void Run() {
    for (;;) {
      if (!TakeFrames()) return;
      const auto deadline = cutter_.Empty() ? Clock::now() + kIdlePoll : lastByte_ + kFrameGap;
      const int r = WaitFor(master_, POLLIN, stop_, deadline);
      if (r < 0) return;
      if ((r & POLLIN) != 0) {
        if (!ReadAvailable()) return;
      } else if (r != 0) {
        // Hang-up or error without data: only when nobody holds the terminal's
        // other side, which the simulator itself prevents. Never spin on it.
        if (!SleepUntil(stop_, Clock::now() + kLineGoneWait)) return;
      } else if (!cutter_.Empty() && Clock::now() - lastByte_ >= kFrameGap) {
        if (!EndBySilence()) return;
      }
    }
  }

 private:
  bool ReadAvailable() {
    std::uint8_t chunk[512];
    const ssize_t n = read(master_, chunk, sizeof chunk);
    if (n > 0) {
      cutter_.Append(std::span(chunk, static_cast<std::size_t>(n)));
      lastByte_ = Clock::now();
      return true;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    return SleepUntil(stop_, Clock::now() + kLineGoneWait);
  }

  // Hands every whole frame at the front of the buffer to the model.
  bool TakeFrames() {
    while (std::optional<Frame> frame = cutter_.Next()) {
      if (!Dispatch(frame->bytes, frame->kind)) return false;
    }
    return true;
  }

  // The line fell silent in the middle of a frame.
  bool EndBySilence() {
    const std::optional<Frame> frame = cutter_.EndBySilence();
    return !frame || Dispatch(frame->bytes, frame->kind);
  }

  bool Dispatch(const std::vector<std::uint8_t>& frame, FrameKind kind) {
    const Clock::time_point receivedAt = lastByte_;
    const Outgoing out = handler_(frame, kind, receivedAt);
    if (out.bytes.empty()) return true;
    const Clock::time_point start = std::max(receivedAt + out.late, Clock::now());
    // A free-running tick clock ticks on the steady clock's own multiples of
    // its period, whatever the answers do.
    std::optional<Nanos> freeClock;
    if (!line_.alignTicks) freeClock = std::chrono::duration_cast<Nanos>(start.time_since_epoch());
    std::vector<Piece> pieces = Pieces(line_.delivery, line_.baud, out.bytes.size(), freeClock);
    if (line_.jitterMs > 0) pieces = WithJitter(pieces, jitter_);
    const std::span<const std::uint8_t> bytes(out.bytes);
    std::size_t sent = 0;
    for (const Piece& piece : pieces) {
      const Clock::time_point due = start + piece.at;
      if (due > Clock::now() && !SleepUntil(stop_, due)) return false;
      if (!WriteAll(master_, stop_, bytes.subspan(sent, piece.bytes))) return false;
      sent += piece.bytes;
    }
    return true;
  }

  int master_;
  int stop_;
  LineModel line_;
  HandOverJitter jitter_;  // one sequence for the whole run
  const FrameHandler& handler_;
  FrameCutter cutter_;
  Clock::time_point lastByte_{};
};

}  // namespace

void Serve(int masterFd, int stopFd, const LineModel& line, const FrameHandler& handler) {
  Server(masterFd, stopFd, line, handler).Run();
}

}  // namespace sim::detail
