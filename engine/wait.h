#pragma once
// Waits that keep a window responsive.

#include <chrono>
#include <cstdint>

namespace engine {

using Clock = std::chrono::steady_clock;

// Runs the calling thread's event loop until the deadline: it handles events
// as they come and sleeps while there are none (it must not spin), and may
// return early, before the deadline; WaitMs then calls it again.
class EventPump {
 public:
  virtual ~EventPump() = default;
  virtual void PumpUntil(Clock::time_point deadline) = 0;
};

// The pump of the calling thread (the GUI thread sets one); threads without
// one simply sleep.
void SetThreadEventPump(EventPump* pump);

// Returns once strictly more than n ms have passed (monotonic clock), letting
// the thread's events run meanwhile. n <= 0 returns as soon as any time passed.
void WaitMs(std::int32_t n);

}  // namespace engine
