#pragma once
// The status polling thread and the texts it builds.

#include <chrono>
#include <cstdint>
#include <string>

#include "protocol/drive_protocol.h"

namespace engine {

// How a cycle went.
enum class PollOutcome {
  kNoBus,     // the bus did not come within 3000 ms: nothing was read
  kAnswered,  // at least one read succeeded
  kSilent,    // the bus was ours but not one read succeeded
};

// Pause after a cycle, always without the bus.
inline constexpr int kCyclePauseMs = 1;
// Pause after a silent cycle. A vanished adapter (or a closed port) fails every
// read at once, which would turn the loop into a spin of lock, nine instant
// failures, 1 ms; this keeps it to about 50 cycles a second until the line
// answers again. A line that is merely quiet already costs a read time-out per
// read, so the pause adds little there.
inline constexpr int kSilentPauseMs = 20;

// A drive from which the polling thread got no answer at all for this long is
// given up as unreachable (DriveUnreachable): MotionBusy and DriveHealthy go
// false and the error box says so, so that nothing waits for ever on a motion
// state that can no longer change. The lamps keep their colours. A cycle in
// which every read failed before it could wait for a byte (the device hung up,
// reports an I/O error, or the port is closed) gives it up at once. The first
// answer brings normal polling back.
inline constexpr std::chrono::milliseconds kNoAnswerLimit{1000};
inline constexpr const char* kNoAnswerText = "驱动器无应答，请检查通信线路；";

// Gives the selected drive up as unreachable now, as the polling thread does
// after kNoAnswerLimit of silence: MotionBusy and DriveHealthy false (an axis
// given up while it turned is possibly moving, axis_motion.h), the error box
// says the drive does not answer, and DriveUnreachable holds until the
// polling thread's next answer.
void GiveUpDrive();

// Whatever ends motion on an axis reports through these. Lost: every try
// failed, so the axis may still be running: it stays possibly moving
// (axis_motion.h) until a reading of that axis finds it at rest or a later end
// of it is confirmed, and while it is the selected axis the error box says
// the drive did not answer. Confirmed: such a command went through.
void MotionEndLost(protocol::Slave axis);
void MotionEndConfirmed(protocol::Slave axis);

// Thread body: until StopRequested, one PollCycle then its pause without the
// bus, watching for a drive that no longer answers. Start it with StartThread.
// When it ends MotionBusy is false, and an axis it last read turning is
// possibly moving.
void PollingThread();

// One cycle: nine reads of the selected axis under the bus queue (3000 ms wait),
// shown through View() and published in the shared flags. A failed read
// changes nothing. While the pulses per revolution are 0 the speed and travel
// boxes (and their units) keep what they show; the motion state still follows.
PollOutcome PollCycle();

// Text of an error code ("驱动器正常" for 0, "错误码：<n>" for unknown codes).
std::string ErrorText(std::int32_t code);

// "Step=0  Dir=0  Free=0  Zero=0  Ready=0  INP=0  BRK=0  " for the port value.
std::string PortStateText(std::int32_t ioPorts);

// The sensor inputs of a port value: far limit bit 0, near limit bit 1, origin
// bit 2 on devices of variant 1 and bit 3 on every other (or no) variant.
struct PortInputs {
  bool farLimit = false;
  bool nearLimit = false;
  bool origin = false;
};
PortInputs DecodePortInputs(std::int32_t ioPorts, std::int32_t deviceVariant);

// Accumulated running time: "[<d>天]hh:mm:ss". The whole range of the drive's
// unsigned 32-bit counter is shown correctly; a fraction is dropped and a
// negative or non-finite value counts as 0.
std::string RunningTimeText(double seconds);

}  // namespace engine
