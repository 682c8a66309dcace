#include "engine/stop_and_restore.h"

#include "engine/axis_exchange.h"
#include "engine/polling_thread.h"
#include "engine/drive_session.h"
#include "engine/threads.h"
#include "engine/wait.h"
#include "engine/write_bursts.h"
#include "numeric/number_format.h"
#include "protocol/drive_protocol.h"
#include "protocol/drive_scaling.h"

namespace engine {
namespace {

using homing_steps::Burst;
using homing_steps::LockWait;
using homing_steps::WriteWithRetries;

// Between the halt and the target write, and between the target write and the
// enable, the polling thread gets the bus and reads the position once more.
constexpr std::int32_t kStopStepPauseMs = 10;

// One step of the stop sequence; false when every try failed.
bool StopStep(AxisId axis, const homing_steps::Operation& op) {
  return TryOnAxis(axis, kStopTries, homing_steps::kRetryPauseMs, op);
}

// Where the halted drive stands, asked of the drive itself; nullopt when it
// does not answer.
std::optional<std::int32_t> ReadHaltPosition(AxisId axis) {
  double position = 0;
  const bool read = TryOnAxis(axis, kStopTries, homing_steps::kRetryPauseMs,
                              [&position](protocol::Handle h, protocol::Slave s) {
                                return protocol::ReadActualPosition(h, s, position);
                              });
  if (!read) return std::nullopt;
  return numeric::RoundToInt32(position);
}

}  // namespace

// A handshake value that failed to read stays 0; the scalings refuse to divide
// by it.
std::optional<std::int32_t> SpeedToRaw(double rpm) {
  return protocol::RpmToRaw(rpm, Session().SpeedFactor.load(), Session().PulsesPerRev.load());
}

std::optional<std::int32_t> CreepSpeed() { return SpeedToRaw(kCreepRpm); }

std::optional<double> StepsPerRev() {
  return protocol::StepsPerRevolution(Session().PulsesPerRev.load(), Session().PulseLength.load());
}

void RestoreSpeeds(AxisId axis) {
  Burst(LockWait::Limited, [axis] {
    // Only what can be converted is written back: a speed that cannot be
    // formed is left as the drive holds it rather than written as a guess.
    if (const auto run = SpeedToRaw(Session().RunSpeedRpm.load())) {
      WriteWithRetries(axis, homing_steps::WriteRunSpeed(*run));
    }
    if (const std::int32_t filter = Session().HomingFilter.load(); filter != 0) {
      WriteWithRetries(axis, homing_steps::WriteHomingFilter(filter));
    }
    if (const std::int32_t homing_rpm = Session().HomingSpeedRpm.load(); homing_rpm != 0) {
      if (const auto homing = SpeedToRaw(homing_rpm)) {
        WriteWithRetries(axis, homing_steps::WriteHomingSpeed(*homing));
      }
    }
  });
}

void StopSequence(AxisId axis) {
  // The stop waits for the bus as long as it takes: every holder releases it
  // after a bounded burst, and a stop dropped for a busy bus would leave the
  // axis running. A step whose every try failed is reported at the end.
  bool lost = false;
  const auto step = [&lost, axis](const homing_steps::Operation& op) {
    lost = !StopStep(axis, op) || lost;
  };
  Burst(LockWait::Unlimited, [&step] { step(protocol::CommandHold); });
  WaitMs(kStopStepPauseMs);
  if (RestReadingsEnded() || axis != Session().CurrentAxis.load()) {
    // No poll will show where the drive halted (or the polls are of another
    // axis), and the last one was made before the halt: writing that position would send the axis back to it.
    // Ask the drive instead, and align nothing when it does not say.
    Burst(LockWait::Unlimited, [&step, &lost, axis] {
      if (const auto halted = ReadHaltPosition(axis)) {
        step(homing_steps::WriteTargetPosition(*halted));
      } else {
        lost = true;
      }
    });
  } else if (Session().LastPosition.load() != Session().LastTarget.load()) {
    Burst(LockWait::Unlimited, [&step] {
      // The position of the latest poll, read under the lock: the drive has
      // halted, and this makes the target where it stands.
      step(homing_steps::WriteTargetPosition(Session().LastPosition.load()));
    });
  }
  WaitMs(kStopStepPauseMs);
  Burst(LockWait::Unlimited, [&step] { step(protocol::CommandEnable); });
  if (lost) {
    MotionEndLost(axis);
  } else {
    MotionEndConfirmed(axis);
  }
  Session().AbortRequested = false;
}

void RequestAbort() {
  // The window is talking on the port itself (a handshake); no motion runs
  // that this thread could stop, and a worker would talk across it.
  if (WorkersHeld()) return;
  Session().AbortCount.fetch_add(1);
  Session().AbortRequested = true;
  const AxisId selected = Session().CurrentAxis.load();
  StartEndOfMotion(StopSequence, selected);
  // An axis left possibly moving by an earlier lost stop is stopped too: the
  // stop button is the operator's way to end every motion the tool started.
  for (const AxisId axis : PossiblyMovingAxes()) {
    if (axis != selected) StartEndOfMotion(StopSequence, axis);
  }
}

void StopPossiblyMoving() {
  for (const AxisId axis : PossiblyMovingAxes()) StartEndOfMotion(StopSequence, axis);
}

}  // namespace engine
