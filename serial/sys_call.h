#pragma once
// The one wrapper through which the serial module makes its system calls, and
// the one mapping from errno to what the module does about a failure.

#include <cerrno>

namespace serial {

// Repeats a system call that a signal interrupted. `call` returns -1 on failure.
template <typename Call>
auto RetryEintr(Call&& call) {
  auto result = call();
  while (result == -1 && errno == EINTR) result = call();
  return result;
}

enum class IoFailure {
  kWouldBlock,  // nothing to transfer right now: wait and try again
  kGone,        // the device went away (unplugged, peer closed): give up at once
  kFailed,      // any other refusal: give up
};

inline IoFailure ClassifyErrno(int error) {
  switch (error) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      return IoFailure::kWouldBlock;
    case EIO:
    case ENXIO:
    case ENODEV:
    case EBADF:
    case EPIPE:
      return IoFailure::kGone;
    default:
      return IoFailure::kFailed;
  }
}

}  // namespace serial
