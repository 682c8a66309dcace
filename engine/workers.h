#pragma once
// The single-command workers. Each entry is the body of one thread: it waits up
// to 3000 ms for the bus queue, makes its exchange(s) with their retries on
// PortHandle and the axis it was given, releases the bus, and always returns. Start them with
// StartBusWorker (threads.h), which keeps ActiveThreadCount and takes the
// worker's place in the bus queue at the command. No worker shows anything
// but the enable button's caption (through SetMotorEnabled).

#include "engine/axis_motion.h"

namespace engine {

inline constexpr int kJogTries = 20;
inline constexpr int kMoveTries = 20;
// A failing CommandEnable at the end of a move is repeated at most this often,
// so a drive that stopped answering cannot keep the bus held.
inline constexpr int kMoveEnableTries = 20;

void SetZeroThread(AxisId axis);  // CommandSetZero, one try
void EnableThread(AxisId axis);   // CommandEnable, one try; on success SetMotorEnabled(true)
// The release of a JOG button: CommandEnable, tried as often as the JOG
// command itself, after waiting for the bus as long as it takes (it keeps the
// place in the queue that it took at the release, right behind the press).
// On success SetMotorEnabled(true); when every try fails the operator is told
// and the axis stays possibly moving (MotionEndLost, polling_thread.h). Start
// it with StartEndOfMotion, always for the axis of the press it ends.
void EndJogThread(AxisId axis);
// The release of a JOG press that was refused: the same enable with the same
// tries and bus wait, but no JOG of this press runs, so a failure leaves no
// axis possibly moving.
void EndRefusedJogThread(AxisId axis);
void FreeThread(AxisId axis);       // CommandFree, one try; on success SetMotorEnabled(false)
void JogAwayThread(AxisId axis);    // CommandJogAway, up to 20 tries
void JogTowardThread(AxisId axis);  // CommandJogToward, up to 20 tries
// MoveEnded = false; hold, caption, MoveTarget, enable; then waits while
// MotionBusy (or until the threads are being stopped) and sets MoveEnded = true.
void MoveThread(AxisId axis);

}  // namespace engine
