// WaitMs: never returns before strictly more than n ms have passed, lets the
// calling thread's events run, and sleeps instead of spinning.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "engine/wait.h"

namespace {

using engine::Clock;
using std::chrono::milliseconds;

// Generous: other suites run in parallel, maybe under a sanitizer.
constexpr milliseconds kSlack{400};

// Records the pump calls; returns after `step` or at the deadline, whichever is first.
class FakePump final : public engine::EventPump {
 public:
  explicit FakePump(Clock::duration step) : step_(step) {}
  void PumpUntil(Clock::time_point deadline) override {
    ++calls;
    lastDeadline = deadline;
    if (step_ > Clock::duration::zero()) std::this_thread::sleep_until(std::min(deadline, Clock::now() + step_));
  }
  int calls = 0;
  Clock::time_point lastDeadline{};

 private:
  Clock::duration step_;
};

// Installs a pump on the calling thread for the life of the object.
class ScopedPump {
 public:
  explicit ScopedPump(engine::EventPump* pump) { engine::SetThreadEventPump(pump); }
  ~ScopedPump() { engine::SetThreadEventPump(nullptr); }
};

Clock::duration TimeOf(std::int32_t n) {
  const auto start = Clock::now();
  engine::WaitMs(n);
  return Clock::now() - start;
}

TEST(WaitMs, WithoutPumpNeverEndsEarly) {
  for (const std::int32_t n : {0, 1, 5, 20}) {
    const auto took = TimeOf(n);
    EXPECT_GT(took, milliseconds(n)) << n;
    EXPECT_LT(took, milliseconds(n) + kSlack) << n;
  }
  const auto negative = TimeOf(-3);
  EXPECT_GT(negative, Clock::duration::zero());
  EXPECT_LT(negative, kSlack);
}

TEST(WaitMs, PumpThatReturnsEarlyIsCalledAgainUntilTheTimeIsOver) {
  struct Case {
    const char* name;
    Clock::duration step;
  };
  const Case cases[] = {
      {"returns at once", Clock::duration::zero()},
      {"returns after 1 ms", milliseconds(1)},
      {"sleeps to the deadline", milliseconds(1000)},
  };
  for (const Case& c : cases) {
    FakePump pump(c.step);
    ScopedPump scoped(&pump);
    for (const std::int32_t n : {0, 5}) {
      pump.calls = 0;
      const auto start = Clock::now();
      engine::WaitMs(n);
      const auto took = Clock::now() - start;
      EXPECT_GT(took, milliseconds(n)) << c.name << " n=" << n;
      EXPECT_LT(took, milliseconds(n) + kSlack) << c.name << " n=" << n;
      EXPECT_GE(pump.calls, 1) << c.name << " n=" << n;
      // The pump is asked to run no longer than the wait itself.
      EXPECT_GT(pump.lastDeadline - start, milliseconds(n)) << c.name << " n=" << n;
      EXPECT_LT(pump.lastDeadline - start, milliseconds(n) + kSlack) << c.name << " n=" << n;
    }
  }
}

TEST(WaitMs, PumpBelongsToTheThreadThatSetIt) {
  FakePump pump(milliseconds(1));
  ScopedPump scoped(&pump);
  std::thread other([] { engine::WaitMs(5); });  // no pump there: it sleeps
  other.join();
  EXPECT_EQ(pump.calls, 0);
  engine::WaitMs(5);
  EXPECT_GE(pump.calls, 1);
}

}  // namespace
