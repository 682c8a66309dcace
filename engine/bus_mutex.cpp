#include "engine/bus_mutex.h"

namespace engine {

std::timed_mutex& BusMutex() {
  static std::timed_mutex mutex;
  return mutex;
}

std::unique_lock<std::timed_mutex> LockBus(std::chrono::milliseconds limit) {
  std::unique_lock<std::timed_mutex> lock(BusMutex(), std::defer_lock);
  (void)lock.try_lock_for(limit);
  return lock;
}

std::unique_lock<std::timed_mutex> LockBusUnlimited() {
  return std::unique_lock<std::timed_mutex>(BusMutex());
}

}  // namespace engine
