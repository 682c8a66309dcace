#pragma once
// A bounded wait on a condition that nothing signals, for test code.

#include <chrono>
#include <functional>
#include <thread>

namespace testing_support {

// Polls pred every millisecond until it holds or timeout has passed.
inline bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace testing_support
