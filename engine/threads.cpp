#include "engine/threads.h"

#include <thread>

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

}  // namespace engine
