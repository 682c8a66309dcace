#include "ui/main_window/window_waits.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>

namespace {

// How often a wait looks at a condition that other threads change. Short
// against a person's reaction, long enough to cost nothing while idle.
constexpr int kLookIntervalMs = 2;

void SleepForEvents() {
  QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

}  // namespace

void QtEventPump::PumpUntil(engine::Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - engine::Clock::now());
  // The timer guarantees an event by the deadline (at once when it has passed,
  // so pending events still get their turn); any earlier event wakes the loop
  // sooner, and WaitMs asks again for the time that is left.
  QTimer wake;
  wake.setSingleShot(true);
  wake.setTimerType(Qt::PreciseTimer);
  wake.start(static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
  SleepForEvents();
}

void ProcessEventsUntil(const std::function<bool()>& done) {
  QTimer wake;
  wake.setTimerType(Qt::PreciseTimer);
  wake.start(kLookIntervalMs);
  do {
    SleepForEvents();
  } while (!done());
}

bool ProcessEventsWithin(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = engine::Clock::now() + limit;
  ProcessEventsUntil([&] { return done() || engine::Clock::now() >= deadline; });
  return done();
}
