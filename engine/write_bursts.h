#pragma once
// Retried writes and bursts under the bus lock: how the homing sequences and
// the stop sequence put their writes on the line. The lowest of the engine's
// motion files: it knows the bus and the axis, not what a sequence is for.

#include <cstdint>
#include <functional>

#include "protocol/drive_protocol.h"

namespace engine::homing_steps {

inline constexpr int kWriteTries = 10;
inline constexpr std::int32_t kRetryPauseMs = 5;

enum class Pause { AfterFailure, None };
enum class LockWait { Limited, Unlimited };  // 3000 ms, or until the bus is free

// One drive operation, made on the port of the moment and the axis it is given.
using Operation = std::function<protocol::Result(serial::Handle, protocol::Slave)>;
using Command = protocol::Result (*)(serial::Handle, protocol::Slave);

Operation WriteRunSpeed(std::int32_t raw);
Operation WriteHomingSpeed(std::int32_t raw);
Operation WriteHomingFilter(std::int32_t value);
Operation WriteTargetPosition(std::int32_t target);

// Up to 10 tries on `axis`, stopping at the first success; WaitMs(5) after each
// failed try unless pause is None. A write that fails 10 times is given up
// silently.
void WriteWithRetries(protocol::Slave axis, const Operation& op, Pause pause = Pause::AfterFailure);

// Runs writes while owning the bus and releases it. When the lock is not
// obtained within its limit the whole burst is skipped.
void Burst(LockWait wait, const std::function<void()>& writes);

}  // namespace engine::homing_steps
