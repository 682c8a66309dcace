#pragma once
// Shows that no wait of the tool hangs the window, and ends the soak when one
// does.
//
// A heartbeat timer on the window's thread ticks through every wait of the
// window (they all run its event loop); the largest gap between two ticks is
// how long the window stood still. Each soak action runs under a name: when it
// lasts longer than the operator's patience, the operator presses the stop
// button, and again each time the patience runs out anew (the waits without
// a time limit end on it; a press whose commands the faults swallowed is
// pressed again, as an operator would); when it lasts beyond
// its hard limit, the soak fails naming the action and the seed. A watch
// thread catches what the heartbeat cannot report itself: a window thread
// that stopped ticking for longer than the stall limit (a deadlock) makes it
// print the state and abort, so a hang fails the test instead of the test
// hanging.

#include <QElapsedTimer>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace soak {

struct WatchBounds {
  std::chrono::milliseconds beat{10};
  std::chrono::milliseconds patience{30000};
  std::chrono::milliseconds actionLimit{120000};
  std::chrono::milliseconds stallLimit{30000};
};

class Watchdog {
 public:
  Watchdog(WatchBounds bounds, std::uint64_t seed);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Starts the heartbeat (window's thread) and the watch thread.
  void Start();

  // The action under way; name must be a string literal.
  void BeginAction(const char* name);
  void EndAction();
  const char* action() const { return action_.load(); }

  // Largest gap between two heartbeats so far, and since the last Reset.
  std::chrono::milliseconds LargestGap() const;
  // Run on the window's thread each time an action outlasts the patience once
  // more, with how many times it has in this action (1 the first time).
  std::function<void(int presses)> onPatienceLost;
  // The shared flags and window state, printed when the soak is ended here;
  // called from the watch thread too, so it may only read atomics.
  std::function<std::string()> describeState;

  std::uint64_t patienceStops() const { return patience_stops_; }

 private:
  void Beat();
  void Watch();
  [[noreturn]] void Die(const std::string& why);

  WatchBounds bounds_;
  std::uint64_t seed_;
  QTimer heartbeat_;
  QElapsedTimer since_beat_;
  qint64 largest_gap_ms_ = 0;
  std::atomic<std::int64_t> last_beat_ns_{0};
  std::atomic<const char*> action_{"start"};
  std::atomic<std::int64_t> action_start_ns_{0};
  int patience_presses_ = 0;  // of the action under way
  std::uint64_t patience_stops_ = 0;

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread watcher_;
};

}  // namespace soak
