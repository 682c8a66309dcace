#pragma once
// What each axis on the line is doing, as far as the tool can know it. The
// polling reads only the selected axis, and the commands that end motion can
// fail on a bad line, so an axis the window no longer shows may still be
// running: this record keeps that per axis until a reading or a confirmed stop
// of that very axis says otherwise.
//
// Written by the workers, the stop sequences and the polling thread, read by
// the window; the records are the session's (drive_session.h), every field atomic.

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/drive_protocol.h"

namespace engine {

using AxisId = protocol::Slave;

enum class AxisMotion {
  kAtRest,          // last read at rest, or never read moving
  kMoving,          // last read turning
  kEnding,          // a command that ends motion is on its way to the drive
  kEndUnconfirmed,  // such a command failed every try: possibly moving
};

// The state of one axis; an address outside Modbus's 0..247 is always at rest.
AxisMotion MotionOf(AxisId axis);

// A command that ends motion was given to `axis` (its worker is started):
// the axis is "ending" until EndConfirmed or EndLost of that command.
void EndGiven(AxisId axis);
// That command went through: the axis is at rest until a reading says otherwise.
void EndConfirmed(AxisId axis);
// Every try failed: the axis stays possibly moving until a reading of it finds
// it at rest or a later end of it is confirmed.
void EndLost(AxisId axis);
// A command that ends motion failed without having been announced by EndGiven
// (a homing's own stop burst): possibly moving as with EndLost.
void MarkPossiblyMoving(AxisId axis);

// A speed reading of `axis`: turning or at rest. At rest clears an
// unconfirmed end of that axis (and of no other).
void SpeedRead(AxisId axis, bool turning);

// True while any end given with EndGiven has not yet come back.
bool EndsPending();
// The axes whose end could not be confirmed, in address order.
std::vector<AxisId> PossiblyMovingAxes();
bool AnyPossiblyMoving();

// "轴1的停止未得到驱动器确认，电机可能仍在运动，请检查！", the axes joined
// with "、"; empty for no axis.
std::string PossiblyMovingText(const std::vector<AxisId>& axes);

}  // namespace engine
