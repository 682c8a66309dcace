#include "serial/read_wait.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "serial/sys_call.h"

namespace serial {
namespace {

using Clock = WaitClock;
using std::chrono::microseconds;

// A sleep through a frame's bytes lasts at most this many characters' wire
// time (or a quarter of the read interval, when that is longer): see the
// header for why.
constexpr std::int64_t kLongestSleepChars = 16;
// How late the kernel may end a sleep of an ordinary thread (its default
// timer slack). A sleep ends this much before the frame's last byte but one
// can have come, so that the wait on the device after it sees the last byte
// come instead of the sleep running past it.
constexpr microseconds kTimerSlack{50};
// The drain is checked at least this often near its end, at most this rarely.
constexpr microseconds kMinDrainStep{100};
constexpr microseconds kMaxDrainStep{2000};

// When a sleep after a piece of the frame, noticed at `lastByte`, should end
// with `rest` bytes still to come; nothing when no sleep is worth it.
std::optional<Clock::time_point> SleepEnd(Clock::time_point lastByte, std::size_t rest, const ReadLimits& limits) {
  const microseconds c = limits.charTime;
  const microseconds longest = std::max(limits.interval / 4, c * kLongestSleepChars);
  const microseconds sleep =
      std::min(c * static_cast<std::int64_t>(rest - 1) - kTimerSlack, longest);
  // Shorter than two characters a sleep saves less than it costs.
  if (sleep < 2 * c) return std::nullopt;
  const Clock::time_point end = lastByte + sleep;
  if (end >= limits.total || end <= Clock::now()) return std::nullopt;
  return end;
}

}  // namespace

microseconds WireTime(std::int64_t bytes, std::uint32_t rate) {
  // Start bit, 8 data bits, parity and stop bit.
  constexpr std::int64_t kBitsPerByte = 11;
  return microseconds{bytes * kBitsPerByte * 1'000'000 / std::max<std::uint32_t>(rate, 1)};
}

Wait WaitFor(const WaitTarget& target, short events, Clock::time_point deadline) {
  pollfd fds[2] = {{target.device, events, 0}, {target.wake, POLLIN, 0}};
  for (;;) {
    if (target.closing.load()) return Wait::kClosed;
    const Clock::time_point now = Clock::now();
    if (deadline <= now) return Wait::kTimedOut;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now).count();
    const timespec timeout{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    const int ready = ppoll(fds, 2, &timeout, nullptr);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Wait::kGone;
    }
    if (fds[1].revents != 0) return Wait::kClosed;
    if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return Wait::kGone;
    if ((fds[0].revents & events) != 0) return Wait::kReady;
    // Otherwise the time-out: the loop looks at the clock again.
  }
}

// tcdrain is not used: it has no limit, and a line held by flow control would
// hang it.
std::int64_t Drain(const WaitTarget& target, std::uint32_t rate, Clock::time_point deadline) {
  for (;;) {
    int queued = 0;
    if (ioctl(target.device, TIOCOUTQ, &queued) != 0) return 0;  // driver cannot tell: nothing to wait for
    if (queued <= 0) return 0;
    if (Clock::now() >= deadline) return queued;
    // Sleep about as long as the queued bytes need on the wire, then look again.
    const auto step = std::clamp(WireTime(queued, rate), kMinDrainStep, kMaxDrainStep);
    if (WaitFor(target, 0, std::min(deadline, Clock::now() + step)) != Wait::kTimedOut) return queued;
  }
}

std::size_t ReadFrame(const WaitTarget& target, std::span<std::uint8_t> buffer, FrameLength frameLength,
                      const ReadLimits& limits) {
  std::size_t got = 0;
  // Where the frame ends: the whole buffer, unless frameLength has told less.
  std::size_t end = buffer.size();
  Clock::time_point lastByte{};
  // With no time left to wait, look once at what is there.
  bool look = limits.total <= Clock::now();
  bool announced = false;  // a wait on the device has said that bytes are there
  for (;;) {
    ssize_t n = 0;
    if (look) {
      n = RetryEintr([&] { return read(target.device, buffer.data() + got, end - got); });
      if (n > 0) {
        got += static_cast<std::size_t>(n);
        lastByte = Clock::now();
        if (frameLength != nullptr && got < end) {
          end = std::clamp(frameLength(buffer.first(got), buffer.size()), got, end);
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
    if (n > 0) {
      if (const std::optional<Clock::time_point> sleepEnd = SleepEnd(lastByte, end - got, limits)) {
        const Wait slept = WaitFor(target, 0, *sleepEnd);
        if (slept == Wait::kGone || slept == Wait::kClosed) break;
        look = true;
        announced = false;  // finding nothing after a sleep is no hang-up
        continue;
      }
    }
    // Once a byte has come, a pause longer than the interval ends the read.
    const Clock::time_point deadline = got == 0 ? limits.total : std::min(limits.total, lastByte + limits.interval);
    const Wait wait = WaitFor(target, POLLIN, deadline);
    if (wait == Wait::kTimedOut && !look) {
      look = true;  // the limit passed before the first look: look once all the same
      continue;
    }
    if (wait != Wait::kReady) break;
    look = true;
    announced = true;
  }
  return got;
}

}  // namespace serial
