#include "engine/threads.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "engine/bus_queue.h"
#include "engine/shared_state.h"
#include "engine/wait.h"

namespace engine {
namespace {

// How long a stopper waits between two looks at ActiveThreadCount. Short
// against a thread's last exchange, long enough to cost nothing.
constexpr std::int32_t kStopLookMs = 1;

std::atomic<bool> workers_held{false};

}  // namespace

void HoldWorkers(bool held) { workers_held = held; }
bool WorkersHeld() { return workers_held.load(); }

bool StartThread(std::function<void()> body) {
  ActiveThreadCount.fetch_add(1);
  try {
    std::thread([body = std::move(body)] {
      struct Uncount {
        ~Uncount() { ActiveThreadCount.fetch_sub(1); }
      } uncount;
      body();
    }).detach();
    return true;
  } catch (...) {
    // The system refused a thread: nothing runs, so nothing may stay counted.
    ActiveThreadCount.fetch_sub(1);
    return false;
  }
}

bool StartBusWorker(std::function<void()> body) {
  if (workers_held.load()) return false;
  // Shared, because std::function needs a copyable body; the place is given up
  // with the last copy when no thread was started or the body never asked.
  auto place = std::make_shared<BusPlace>(BusPlace::Take());
  return StartThread([place, body = std::move(body)] {
    const BusPlace::Scope scope(std::move(*place));
    body();
  });
}

bool StartBusWorker(void (*body)(AxisId), AxisId axis) {
  return StartBusWorker([body, axis] { body(axis); });
}

bool StartEndOfMotion(void (*body)(AxisId), AxisId axis) {
  // Held: nothing is sent, and the axis stays what it was.
  if (workers_held.load()) return false;
  EndGiven(axis);
  if (StartBusWorker(body, axis)) return true;
  EndLost(axis);
  return false;
}

StopOutcome StopThreads(std::chrono::milliseconds limit, const std::function<bool()>& giveUp) {
  StopRequested = true;
  const auto start = Clock::now();
  // A deadline past the clock's range would wrap: kNoStopLimit never passes.
  const bool limited = limit != kNoStopLimit;
  while (true) {
    if (giveUp && giveUp()) return StopOutcome::GaveUp;
    if (ActiveThreadCount.load() == 0) return StopOutcome::Ended;
    if (limited && Clock::now() - start >= limit) return StopOutcome::TimedOut;
    WaitMs(kStopLookMs);
  }
}

void LetThreadsRun() { StopRequested = false; }

}  // namespace engine
