#pragma once
// Homing sequences: their thread bodies and the start. The stop sequence and
// the speed restore they share with the stop button are in stop_and_restore.h.
//
// A homing thread sees the axis only through the flags of the polling thread,
// which must keep running. Every way out runs RestoreSpeeds, raises its report
// (if any) through View().RaiseReport, sets HomingIdle and shows the homing
// no longer running.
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

#include "engine/stop_and_restore.h"

namespace engine {

// Starts the homing thread of `mode` (kHomeOnOrigin, kHomeOnNearLimit,
// kHomeOnFarLimit) for the selected axis of this moment; offset in whole
// revolutions. HomingIdle goes false before the thread exists, so a second
// click cannot start a second sequence. False when a homing already runs or
// the mode is unknown. A stop pressed from this call on ends the sequence.
bool StartHoming(std::int16_t mode, std::int32_t offset);

}  // namespace engine
