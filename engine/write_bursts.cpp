#include "engine/write_bursts.h"

#include "engine/axis_exchange.h"
#include "engine/bus_queue.h"

namespace engine::homing_steps {

Operation WriteRunSpeed(std::int32_t raw) {
  return [raw](serial::Handle h, protocol::Slave s) { return protocol::WriteRunSpeed(h, s, raw); };
}

Operation WriteHomingSpeed(std::int32_t raw) {
  return [raw](serial::Handle h, protocol::Slave s) { return protocol::WriteHomingSpeed(h, s, raw); };
}

Operation WriteHomingFilter(std::int32_t value) {
  return [value](serial::Handle h, protocol::Slave s) { return protocol::WriteHomingFilter(h, s, value); };
}

Operation WriteTargetPosition(std::int32_t target) {
  return [target](serial::Handle h, protocol::Slave s) {
    return protocol::WriteTargetPosition(h, s, static_cast<double>(target));
  };
}

void WriteWithRetries(protocol::Slave axis, const Operation& op, Pause pause) {
  (void)TryOnAxis(axis, kWriteTries, pause == Pause::AfterFailure ? kRetryPauseMs : 0, op);
}

void Burst(LockWait wait, const std::function<void()>& writes) {
  // Waiting for the bus without a limit is bounded in practice: every holder
  // releases it after a burst of bounded writes.
  auto lock = wait == LockWait::Limited ? LockBus() : LockBusUnlimited();
  if (lock.owns_lock()) writes();
}

}  // namespace engine::homing_steps
