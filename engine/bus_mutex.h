#pragma once
// BusMutex serialises every exchange made by a worker or the polling thread.
// It is held only around bursts of exchanges, never across a wait for motion.

#include <chrono>
#include <mutex>

namespace engine {

inline constexpr std::chrono::milliseconds kBusWait{3000};

std::timed_mutex& BusMutex();

// Waits at most `limit` for the bus; check owns_lock() before using the line.
std::unique_lock<std::timed_mutex> LockBus(std::chrono::milliseconds limit = kBusWait);

// Waits for the bus without a time limit. Only for the bursts that must not be
// skipped (the stop sequence's target and enable writes, the limit homing
// bursts); every holder of the bus releases it after a bounded burst, so the wait ends.
std::unique_lock<std::timed_mutex> LockBusUnlimited();

}  // namespace engine
