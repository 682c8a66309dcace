#include "engine/bus_mutex.h"

#if defined(__SANITIZE_THREAD__)
#define DRIVE_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define DRIVE_TSAN 1
#endif
#endif

#ifdef DRIVE_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace engine {
namespace {

// ThreadSanitizer does not see the lock that try_lock_for takes (libstdc++
// uses pthread_mutex_clocklock, which it does not intercept): it would report
// the release of every bus lock taken with a time limit as the unlock of an
// unlocked mutex, and miss the ordering that the lock gives. Tell it instead.
// Without the sanitizer these are empty.
void BeforeTimedLock([[maybe_unused]] std::timed_mutex& mutex) {
#ifdef DRIVE_TSAN
  __tsan_mutex_pre_lock(mutex.native_handle(), __tsan_mutex_try_lock);
#endif
}

void AfterTimedLock([[maybe_unused]] std::timed_mutex& mutex, [[maybe_unused]] bool got) {
#ifdef DRIVE_TSAN
  __tsan_mutex_post_lock(mutex.native_handle(),
                         got ? __tsan_mutex_try_lock : __tsan_mutex_try_lock | __tsan_mutex_try_lock_failed,
                         0);
#endif
}

}  // namespace

std::timed_mutex& BusMutex() {
  static std::timed_mutex mutex;
  return mutex;
}

std::unique_lock<std::timed_mutex> LockBus(std::chrono::milliseconds limit) {
  std::unique_lock<std::timed_mutex> lock(BusMutex(), std::defer_lock);
  BeforeTimedLock(BusMutex());
  const bool got = lock.try_lock_for(limit);
  AfterTimedLock(BusMutex(), got);
  return lock;
}

std::unique_lock<std::timed_mutex> LockBusUnlimited() {
  return std::unique_lock<std::timed_mutex>(BusMutex());
}

}  // namespace engine
