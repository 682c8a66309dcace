#include "engine/threads.h"

#include <memory>
#include <thread>

#include "engine/bus_queue.h"
#include "engine/shared_state.h"

namespace engine {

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

bool StartBusWorker(void (*body)()) {
  // Shared, because std::function needs a copyable body; the place is given up
  // with the last copy when no thread was started or the body never asked.
  auto place = std::make_shared<BusPlace>(BusPlace::Take());
  return StartThread([place, body] {
    const BusPlace::Scope scope(std::move(*place));
    body();
  });
}

}  // namespace engine
