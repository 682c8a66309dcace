#pragma once
// The stop sequence, the stop button, the speed restore and the speed
// conversions they need: what the homing sequences and the stop button share.
// Below the homing sequences, so that they can end through it.

#include <cstdint>
#include <optional>

namespace engine {

// The slow speed of a homing's last approach.
inline constexpr double kCreepRpm = 60.0;

// The stop button: counts the abort, sets AbortRequested and starts StopSequence
// as a thread.
void RequestAbort();

// Halt, target := last polled position (when it differs), enable; clears
// AbortRequested. Runs as a thread body or as a procedure. When no poll can
// follow the halt (threads being stopped, drive unreachable) the target is the
// position read from the drive after the halt, or left alone without an answer.
void StopSequence();

// Writes back the run speed, the homing filter and the homing speed of the handshake.
void RestoreSpeeds();

// Speed quantities, rounded half to even; nullopt when a divisor is 0
// (SpeedFactor or PulsesPerRev for speeds, PulsesPerRev or PulseLength for
// StepsPerRev) or a speed does not fit 32 bits.
std::optional<std::int32_t> SpeedToRaw(double rpm);
std::optional<std::int32_t> CreepSpeed();  // SpeedToRaw(kCreepRpm)
std::optional<double> StepsPerRev();

}  // namespace engine
