#pragma once
// The retry loop that every worker and sequence uses for one drive operation.

#include <cstdint>

#include "engine/drive_session.h"
#include "engine/wait.h"
#include "protocol/modbus_rtu.h"

namespace engine {

// Makes op(PortHandle, axis) up to `tries` times and stops at the first
// success. The axis is the one the command was given for, never the one the
// window shows at send time; the handle is read afresh for every try, so a
// closed port takes effect at the next exchange. After each failed try:
// WaitMs(pauseMs), or the next try at once when pauseMs is 0.
template <class Operation>
bool TryOnAxis(protocol::Slave axis, int tries, std::int32_t pauseMs, const Operation& op) {
  for (int i = 0; i < tries; ++i) {
    if (op(Session().PortHandle.load(), axis) == protocol::kOk) return true;
    if (pauseMs > 0) WaitMs(pauseMs);
  }
  return false;
}

}  // namespace engine
