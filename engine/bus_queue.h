#pragma once
// The bus queue serialises every exchange made by a worker or the polling thread.
// It is held only around bursts of exchanges, never across a wait for motion.
//
// The lock is first come, first served: a release hands it straight to the
// oldest waiter, so a holder that releases and asks again at once (the polling
// thread between two cycles) queues behind everyone who was already waiting,
// and commands reach the drive in the order they asked for the line. A JOG
// release can therefore never overtake its press and leave the axis jogging.

#include <chrono>
#include <cstddef>
#include <memory>

namespace engine {

inline constexpr std::chrono::milliseconds kBusWait{3000};

namespace bus_detail {
struct Waiter;
class Queue;
}  // namespace bus_detail

// Ownership of the bus for one burst; releases it (to the oldest waiter) when
// it goes out of scope. Move-only.
class BusGuard {
 public:
  BusGuard() = default;
  BusGuard(BusGuard&& other) noexcept;
  BusGuard& operator=(BusGuard&& other) noexcept;
  BusGuard(const BusGuard&) = delete;
  BusGuard& operator=(const BusGuard&) = delete;
  ~BusGuard();

  bool owns_lock() const { return owns_; }
  // Releases before the end of the scope; nothing when not owned.
  void unlock();

 private:
  friend class bus_detail::Queue;
  explicit BusGuard(bool owns) : owns_(owns) {}
  bool owns_ = false;
};

// Waits at most `limit` for the bus; check owns_lock() before using the line.
// A waiter whose limit runs out leaves the queue; the others keep their places.
BusGuard LockBus(std::chrono::milliseconds limit = kBusWait);

// Waits for the bus without a time limit. Only for the bursts that must not be
// skipped (the stop sequence's target and enable writes, the limit homing
// bursts); every holder of the bus releases it after a bounded burst, and the
// queue serves in order, so the wait ends.
BusGuard LockBusUnlimited();

// How many threads wait for the bus now (for tests and benchmarks).
std::size_t BusWaiters();

// A place in the bus queue, taken on the thread that starts a worker, at the
// moment of the operator's command: the worker's first LockBus or
// LockBusUnlimited is served from this place. Two commands given one after the
// other thus reach the drive in that order even when the system happens to
// run the second worker's thread first. While the place is at the head of the
// queue the bus waits for its thread, so it is only for bodies whose first act
// is to ask for the bus. A place never used is given up when it is destroyed.
class BusPlace {
 public:
  static BusPlace Take();
  BusPlace(BusPlace&& other) noexcept = default;
  BusPlace& operator=(BusPlace&& other) noexcept;
  BusPlace(const BusPlace&) = delete;
  BusPlace& operator=(const BusPlace&) = delete;
  ~BusPlace();

  // Makes this place the calling thread's for its next bus lock, for the life
  // of the returned scope; the place is given up at its end if still unused.
  class Scope {
   public:
    explicit Scope(BusPlace place);
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    ~Scope();
  };

 private:
  friend class bus_detail::Queue;
  BusPlace() = default;
  std::shared_ptr<bus_detail::Waiter> waiter_;
};

}  // namespace engine
