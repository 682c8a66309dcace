#pragma once
// Homing sequences, the stop sequence and the speed restore.
//
// A homing thread sees the axis only through the flags of the polling thread,
// which must keep running. Every way out runs RestoreSpeeds, raises its report
// (if any) through View().RaiseReport, sets HomingIdle and gives Command2 back
// its button-face colour.
//
// A stop press ends a sequence at its next look (every 10 ms in its waits),
// also when StopSequence has cleared AbortRequested before that look: the
// sequence compares AbortCount with its value at the start. In every poll and
// wait the stop is looked at before the sensors and the rest state, so no new
// motion command follows a press the sequence could already see.
//
// When a handshake value that a speed or distance needs is 0 (PulsesPerRev,
// PulseLength, SpeedFactor), a sequence ends at once: no motion command, no
// target, only the restored speeds it can convert, and Report::DriveValuesMissing.

#include <cstdint>
#include <optional>

namespace engine {

// Thread bodies (start with StartHoming / StartThread); offset in whole revolutions.
void OriginHomingThread(std::int32_t offset);
void NearLimitHomingThread(std::int32_t offset);
void FarLimitHomingThread(std::int32_t offset);

// Starts the homing thread of `mode` (kHomeOnOrigin, kHomeOnNearLimit,
// kHomeOnFarLimit). HomingIdle goes false before the thread exists, so a second
// click cannot start a second sequence. False when a homing already runs or
// the mode is unknown. A stop pressed from this call on ends the sequence.
bool StartHoming(std::int16_t mode, std::int32_t offset);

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
std::optional<std::int32_t> CreepSpeed();  // SpeedToRaw(60)
std::optional<double> StepsPerRev();

}  // namespace engine
