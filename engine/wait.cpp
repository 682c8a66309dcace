#include "engine/wait.h"

#include <thread>

namespace engine {
namespace {
thread_local EventPump* thread_pump = nullptr;
}  // namespace

void SetThreadEventPump(EventPump* pump) { thread_pump = pump; }

void WaitMs(std::int32_t n) {
  const auto start = Clock::now();
  const auto limit = std::chrono::milliseconds(n < 0 ? 0 : n);
  // "Strictly more than n ms": the first instant that qualifies is one clock
  // tick past start + n. Sleeping to it (not spinning) costs no processor.
  const auto deadline = start + limit + Clock::duration(1);
  // Events get their turn at least once, even when the clock has already moved
  // past a 0 ms limit by the first check.
  do {
    if (thread_pump) {
      thread_pump->PumpUntil(deadline);
    } else {
      std::this_thread::sleep_until(deadline);
    }
  } while (Clock::now() - start <= limit);
}

}  // namespace engine
