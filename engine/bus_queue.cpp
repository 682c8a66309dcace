#include "engine/bus_queue.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace engine {
namespace bus_detail {

using Clock = std::chrono::steady_clock;

// One place in the line for the bus.
struct Waiter {
  std::condition_variable served;  // signalled when the bus is handed to this place
  bool granted = false;            // guarded by Queue::mutex_
};

// The line for the bus. The bus is never free while anyone waits: a release
// hands it to the head of the line under the queue's mutex, so a thread that
// asks again right after its own release finds it taken and joins the tail.
// Each waiter sleeps on its own condition variable and is woken only when the
// bus is its own. The queue's mutex also gives every holder a happens-before
// edge to the next, which ThreadSanitizer sees without annotations.
class Queue {
 public:
  static Queue& Instance() {
    // Never destroyed: detached workers may still release the bus while the
    // process exits.
    static Queue* queue = new Queue;
    return *queue;
  }

  std::shared_ptr<Waiter> Join() {
    auto waiter = std::make_shared<Waiter>();
    std::lock_guard lock(mutex_);
    if (!held_ && line_.empty()) {
      held_ = true;
      waiter->granted = true;
    } else {
      line_.push_back(waiter);
    }
    return waiter;
  }

  // Waits until the bus is handed to `waiter`, or until `deadline` when one is
  // given; a waiter whose time runs out leaves the line.
  BusGuard Await(const std::shared_ptr<Waiter>& waiter, const Clock::time_point* deadline) {
    std::unique_lock lock(mutex_);
    const auto served = [&waiter] { return waiter->granted; };
    if (deadline == nullptr) {
      // No limit by the caller's choice (LockBusUnlimited): every holder
      // releases after a bounded burst and the line moves in order.
      waiter->served.wait(lock, served);
    } else if (!waiter->served.wait_until(lock, *deadline, served)) {
      Remove(waiter);
      return BusGuard(false);
    }
    return BusGuard(true);
  }

  void Release() {
    std::lock_guard lock(mutex_);
    HandOn();
  }

  // A place that will not be used: the bus goes on when it was already its own.
  void GiveUp(const std::shared_ptr<Waiter>& waiter) {
    std::lock_guard lock(mutex_);
    if (waiter->granted) {
      HandOn();
    } else {
      Remove(waiter);
    }
  }

  std::size_t Waiting() {
    std::lock_guard lock(mutex_);
    return line_.size();
  }

  static BusPlace Place(std::shared_ptr<Waiter> waiter) {
    BusPlace place;
    place.waiter_ = std::move(waiter);
    return place;
  }
  static std::shared_ptr<Waiter> Take(BusPlace& place) { return std::move(place.waiter_); }

 private:
  void HandOn() {
    if (line_.empty()) {
      held_ = false;
      return;
    }
    const std::shared_ptr<Waiter> next = std::move(line_.front());
    line_.pop_front();
    next->granted = true;
    next->served.notify_one();
  }

  void Remove(const std::shared_ptr<Waiter>& waiter) {
    line_.erase(std::remove(line_.begin(), line_.end(), waiter), line_.end());
  }

  std::mutex mutex_;
  bool held_ = false;                         // guarded by mutex_
  std::deque<std::shared_ptr<Waiter>> line_;  // guarded by mutex_; oldest first
};

// The place kept for this thread's next bus lock (BusPlace::Scope).
thread_local std::shared_ptr<Waiter> t_place;

BusGuard Lock(const Clock::time_point* deadline) {
  Queue& queue = Queue::Instance();
  std::shared_ptr<Waiter> waiter = std::move(t_place);
  if (!waiter) waiter = queue.Join();
  return queue.Await(waiter, deadline);
}

}  // namespace bus_detail

BusGuard::BusGuard(BusGuard&& other) noexcept : owns_(std::exchange(other.owns_, false)) {}

BusGuard& BusGuard::operator=(BusGuard&& other) noexcept {
  if (this != &other) {
    unlock();
    owns_ = std::exchange(other.owns_, false);
  }
  return *this;
}

BusGuard::~BusGuard() { unlock(); }

void BusGuard::unlock() {
  if (!std::exchange(owns_, false)) return;
  bus_detail::Queue::Instance().Release();
}

BusGuard LockBus(std::chrono::milliseconds limit) {
  const auto deadline = bus_detail::Clock::now() + std::max(limit, std::chrono::milliseconds(0));
  return bus_detail::Lock(&deadline);
}

BusGuard LockBusUnlimited() { return bus_detail::Lock(nullptr); }

std::size_t BusWaiters() { return bus_detail::Queue::Instance().Waiting(); }

BusPlace BusPlace::Take() { return bus_detail::Queue::Place(bus_detail::Queue::Instance().Join()); }

BusPlace& BusPlace::operator=(BusPlace&& other) noexcept {
  if (this != &other) {
    BusPlace old(std::move(*this));  // gives up the place this one held
    waiter_ = std::move(other.waiter_);
  }
  return *this;
}

BusPlace::~BusPlace() {
  if (waiter_) bus_detail::Queue::Instance().GiveUp(waiter_);
}

BusPlace::Scope::Scope(BusPlace place) {
  BusPlace unused = bus_detail::Queue::Place(std::move(bus_detail::t_place));  // given up below
  bus_detail::t_place = bus_detail::Queue::Take(place);
}

BusPlace::Scope::~Scope() {
  // Given up by the temporary's destructor when the thread never asked.
  (void)bus_detail::Queue::Place(std::move(bus_detail::t_place));
}

}  // namespace engine
