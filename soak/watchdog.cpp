/*
 * Two threads guard one soak run. The window's thread runs a timer that stamps each beat, measures
 * gaps and compares the current action's age with the patience and the hard limit. A separate
 * thread only reads the last stamp, so it still works when the window's event loop is stuck. Both
 * end the process through the same abort, and the values they share are atomics.
 */
#include "soak/watchdog.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace soak {

namespace {

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// How often the watch thread looks at the heartbeat.
constexpr std::chrono::milliseconds kWatchInterval{250};

}  // namespace

Watchdog::Watchdog(WatchBounds bounds, std::uint64_t seed) : bounds_(bounds), seed_(seed) {
  heartbeat_.setTimerType(Qt::PreciseTimer);
  heartbeat_.setInterval(static_cast<int>(bounds_.beat.count()));
  QObject::connect(&heartbeat_, &QTimer::timeout, [this] { Beat(); });
}

Watchdog::~Watchdog() {
  {
    // Set under the lock so that the wake-up cannot fall between the watcher's check of the flag
    // and its sleep.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (watcher_.joinable()) watcher_.join();
}

void Watchdog::Start() {
  // Both stamps are set before the timer and thread start; left at zero, they could look like a
  // huge stall or an overlong action.
  last_beat_ns_ = NowNs();
  action_start_ns_ = NowNs();
  since_beat_.start();
  heartbeat_.start();
  watcher_ = std::thread([this] { Watch(); });
}

void Watchdog::BeginAction(const char* name) {
  action_start_ns_ = NowNs();
  action_ = name;
  patience_presses_ = 0;
}

void Watchdog::EndAction() {
  action_ = "between actions";
  // The clock restarts here too, so time between actions counts against the same limits.
  action_start_ns_ = NowNs();
}

std::chrono::milliseconds Watchdog::LargestGap() const { return std::chrono::milliseconds(largest_gap_ms_); }

void Watchdog::Beat() {
  largest_gap_ms_ = std::max(largest_gap_ms_, since_beat_.restart());
  last_beat_ns_ = NowNs();
  const auto running = std::chrono::nanoseconds(NowNs() - action_start_ns_.load());
  if (running > bounds_.actionLimit) {
    Die(std::string("the action '") + action_.load() + "' did not end within " +
        std::to_string(bounds_.actionLimit.count()) + " ms");
  }
  // The threshold grows with each press: with the default 30 s patience, presses come after 30, 60
  // and 90 s, and the 120 s limit above ends the run before a fourth.
  if (running > bounds_.patience * (patience_presses_ + 1) && onPatienceLost) {
    // Counted first: the stop click runs the window's events, and this timer with them.
    ++patience_presses_;
    ++patience_stops_;
    onPatienceLost(patience_presses_);
  }
}

void Watchdog::Watch() {
  std::unique_lock lock(mutex_);
  // A timeout returns false and runs the check; only stopping_ ends the loop.
  while (!wake_.wait_for(lock, kWatchInterval, [this] { return stopping_; })) {
    const auto still = std::chrono::nanoseconds(NowNs() - last_beat_ns_.load());
    if (still > bounds_.stallLimit) {
      Die(std::string("the window's thread stood still for more than ") +
          std::to_string(bounds_.stallLimit.count()) + " ms during '" + action_.load() + "'");
    }
  }
}

void Watchdog::Die(const std::string& why) {
  std::fprintf(stderr, "drive-soak: FAILED (seed %llu): %s\n", static_cast<unsigned long long>(seed_),
               why.c_str());
  if (describeState) std::fprintf(stderr, "drive-soak: state: %s\n", describeState().c_str());
  std::fflush(stderr);
  // Nothing can unwind from here: the window's thread is stuck or deep in a
  // handler's wait. A core dump shows where.
  std::abort();
}

}  // namespace soak
