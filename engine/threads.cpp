#include "engine/threads.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "engine/bus_queue.h"
#include "engine/drive_session.h"
#include "engine/wait.h"

namespace engine {
namespace {

// How long a stopper waits between two looks at ActiveThreadCount. Short
// against a thread's last exchange, long enough to cost nothing.
constexpr std::int32_t kStopLookMs = 1;

}  // namespace

void HoldWorkers(bool held) { Session().WorkersHeld = held; }
bool WorkersHeld() { return Session().WorkersHeld.load(); }

bool StartThread(std::function<void()> body) {
  Session().ActiveThreadCount.fetch_add(1);
  try {
    std::thread([body = std::move(body)] {
      struct Uncount {
        ~Uncount() { Session().ActiveThreadCount.fetch_sub(1); }
      } uncount;
      body();
    }).detach();
    return true;
  } catch (...) {
    // The system refused a thread: nothing runs, so nothing may stay counted.
    Session().ActiveThreadCount.fetch_sub(1);
    return false;
  }
}

bool StartBusWorker(std::function<void()> body) {
  if (WorkersHeld()) return false;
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
  if (WorkersHeld()) return false;
  EndGiven(axis);
  if (StartBusWorker(body, axis)) return true;
  EndLost(axis);
  return false;
}

StopOutcome StopThreads(std::chrono::milliseconds limit, const std::function<bool()>& giveUp) {
  Session().StopRequested = true;
  const auto start = Clock::now();
  // A deadline past the clock's range would wrap: kNoStopLimit never passes.
  const bool limited = limit != kNoStopLimit;
  while (true) {
    if (giveUp && giveUp()) return StopOutcome::GaveUp;
    if (Session().ActiveThreadCount.load() == 0) return StopOutcome::Ended;
    if (limited && Clock::now() - start >= limit) return StopOutcome::TimedOut;
    WaitMs(kStopLookMs);
  }
}

void LetThreadsRun() { Session().StopRequested = false; }

}  // namespace engine
