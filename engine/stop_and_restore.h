#pragma once
// The stop sequence, the stop button, the speed restore and the speed
// conversions they need: what the homing sequences and the stop button share.
// Below the homing sequences, so that they can end through it.

#include <cstdint>
#include <optional>

#include "engine/axis_motion.h"

namespace engine {

// The slow speed of a homing's last approach.
inline constexpr double kCreepRpm = 60.0;

// Every step of the stop sequence, and a homing's own stop burst, is tried
// at least as often as any command that starts motion (a JOG's or a move's
// 20 tries, a homing step's 10): on a line that loses requests the stop must
// not be the first to give up.
inline constexpr int kStopTries = 20;

// The stop button: counts the abort, sets AbortRequested and starts StopSequence
// as a thread for the selected axis and for every other axis whose end could
// not be confirmed. Nothing while workers are held (threads.h).
void RequestAbort();
// The stop button while no drive is polled and an axis is possibly moving
// (a failed handshake): StopSequence for every such axis, and nothing for an
// axis that was never moving. Nothing while workers are held.
void StopPossiblyMoving();

// Halt, target := last polled position (when it differs), enable; clears
// AbortRequested. Runs as a thread body or as a procedure. When no poll of
// `axis` can follow the halt (threads being stopped, drive unreachable, or
// the axis is not the polled one) the target is the position read from the
// drive after the halt, or left alone without an answer. Reports the end as
// confirmed or lost for `axis`.
void StopSequence(AxisId axis);

// Writes back the run speed, the homing filter and the homing speed of the handshake.
void RestoreSpeeds(AxisId axis);

// Speed quantities, rounded half to even; nullopt when a divisor is 0
// (SpeedFactor or PulsesPerRev for speeds, PulsesPerRev or PulseLength for
// StepsPerRev) or a speed does not fit 32 bits.
std::optional<std::int32_t> SpeedToRaw(double rpm);
std::optional<std::int32_t> CreepSpeed();  // SpeedToRaw(kCreepRpm)
std::optional<double> StepsPerRev();

}  // namespace engine
