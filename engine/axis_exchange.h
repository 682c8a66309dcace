#pragma once
// The retry loop that every worker and sequence uses for one drive operation.

#include <cstdint>

#include "engine/shared_state.h"
#include "engine/wait.h"
#include "protocol/modbus_rtu.h"

namespace engine {

// Makes op(PortHandle, CurrentAxis) up to `tries` times and stops at the first
// success. The handle and the axis are read afresh for every try, so an axis
// change or a closed port takes effect at the next exchange. After each failed
// try: WaitMs(pauseMs), or the next try at once when pauseMs is 0.
template <class Operation>
bool TryOnAxis(int tries, std::int32_t pauseMs, const Operation& op) {
  for (int i = 0; i < tries; ++i) {
    if (op(PortHandle.load(), CurrentAxis.load()) == protocol::kOk) return true;
    if (pauseMs > 0) WaitMs(pauseMs);
  }
  return false;
}

}  // namespace engine
