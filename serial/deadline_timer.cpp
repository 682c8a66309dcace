/*
 * Wraps a per-thread timerfd and mirrors its setting in armed_, so Serves decides without a system
 * call whether Arm is needed.
 */
#include "serial/deadline_timer.h"

#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <memory>

#include "serial/sys_call.h"

namespace serial {

// steady_clock is CLOCK_MONOTONIC on Linux, so its time points are the
// timer's absolute times.
static_assert(DeadlineTimer::Clock::is_steady);

DeadlineTimer* DeadlineTimer::ForThisThread() {
  // A failed creation is kept as null, so this thread does not try again.
  thread_local const std::unique_ptr<DeadlineTimer> timer = [] {
    const int fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    return fd < 0 ? nullptr : std::unique_ptr<DeadlineTimer>(new DeadlineTimer(fd));
  }();
  return timer.get();
}

DeadlineTimer::~DeadlineTimer() { close(fd_); }

bool DeadlineTimer::Serves(Clock::time_point deadline, Clock::time_point now, Clock::time_point keepFrom) const {
  // With now 10, keepFrom 11 and deadline 13 ms, a timer armed for 12 serves; one armed for 10 has
  // expired.
  return armed_ > now && armed_ >= keepFrom && armed_ <= deadline;
}

bool DeadlineTimer::Arm(Clock::time_point deadline) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
  // The zero it_interval makes the timer fire once.
  itimerspec when{};
  when.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  when.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  if (RetryEintr([&] { return timerfd_settime(fd_, TFD_TIMER_ABSTIME, &when, nullptr); }) != 0) {
    // The epoch is never after now, so Serves refuses until an Arm succeeds.
    armed_ = {};
    return false;
  }
  armed_ = deadline;
  return true;
}

}  // namespace serial
