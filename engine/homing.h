#pragma once
// Homing sequences, the stop sequence and the speed restore.
//
// A homing thread sees the axis only through the flags of the polling thread,
// which must keep running. Every way out runs RestoreSpeeds, sets HomingIdle,
// gives Command2 back its button-face colour, and raises its report (if any)
// through View().RaiseReport.

#include <cstdint>
#include <optional>

namespace engine {

// Thread bodies (start with StartHoming / StartThread); offset in whole revolutions.
void OriginHomingThread(std::int32_t offset);
void NearLimitHomingThread(std::int32_t offset);
void FarLimitHomingThread(std::int32_t offset);

// Starts the homing thread of `mode` (kHomeOnOrigin, kHomeOnNearLimit,
// kHomeOnFarLimit). HomingIdle goes false before the thread exists, so a second
// click cannot start a second sequence. False when a homing already runs.
bool StartHoming(std::int16_t mode, std::int32_t offset);

// The stop button: counts the abort, sets AbortRequested and starts StopSequence
// as a thread.
void RequestAbort();

// Halt, target := last polled position (when it differs), enable; clears
// AbortRequested. Runs as a thread body or as a procedure.
void StopSequence();

// Writes back the run speed, the homing filter and the homing speed of the handshake.
void RestoreSpeeds();

// Speed quantities; nullopt when a divisor (PulsesPerRev, PulseLength, SpeedFactor) is 0.
std::optional<std::int32_t> SpeedToRaw(double rpm);
std::optional<std::int32_t> CreepSpeed();  // SpeedToRaw(60)
std::optional<double> StepsPerRev();

}  // namespace engine
