#pragma once
// The deadline of a port wait as a timer descriptor that the wait polls beside
// the device, instead of a time-out passed to every ppoll.
//
// Why: a read wakes once for every byte of a paced answer, and its deadline
// (2 ms after the last byte) is nearly always the next timer due on the
// processor. A time-out given to ppoll is set up and torn down on every wake,
// and each time the kernel re-programs the hardware timer, which in a virtual
// machine is a trap to the host, twice per byte. The timer here stays armed
// across the wakes of a read and is set about once a read. (Where the deadline
// outruns it with every byte, on a slow line, the waits use time-outs again:
// setting the timer for each byte would cost a system call a byte.)
//
// One timer per thread: a timer shared by two threads waiting at once could be
// moved later by one while the other relies on it.

#include <chrono>

namespace serial {

class DeadlineTimer {
 public:
  using Clock = std::chrono::steady_clock;

  // The calling thread's timer (made on first use, closed when the thread
  // ends); nullptr when the system gave no timer descriptor.
  static DeadlineTimer* ForThisThread();

  DeadlineTimer(const DeadlineTimer&) = delete;
  DeadlineTimer& operator=(const DeadlineTimer&) = delete;
  ~DeadlineTimer();

  // The descriptor to poll for POLLIN: readable once the armed time has come.
  int fd() const { return fd_; }

  // True when the timer, as armed, ends a wait for `deadline` (after `now`)
  // in time without waking it much too early: it has not gone off yet and
  // goes off between `keepFrom` and the deadline. A stream of waits whose
  // deadlines move a little later each time can then share it without a
  // system call; the caller sees it go off early at worst and arms it again.
  bool Serves(Clock::time_point deadline, Clock::time_point now, Clock::time_point keepFrom) const;

  // Arms the timer for `deadline`, which also clears one that has gone off.
  // False when that failed: the caller then waits with a time-out of its own.
  bool Arm(Clock::time_point deadline);

 private:
  explicit DeadlineTimer(int fd) : fd_(fd) {}

  const int fd_;
  Clock::time_point armed_{};  // when it goes off; in the past: gone off (or never set)
};

}  // namespace serial
