#pragma once
// Fire-and-forget threads. The starter counts the thread in ActiveThreadCount
// before the thread exists and the thread uncounts itself as its very last
// step, so a stopper waiting for ActiveThreadCount == 0 can never slip in
// between a click and the first step of the worker it started.

#include <chrono>
#include <functional>

#include "engine/axis_motion.h"

namespace engine {

// Counts, starts a detached thread running body, uncounts when body returns.
// False (and nothing counted) when the system refused the thread.
bool StartThread(std::function<void()> body);

// StartThread for a worker whose first act is to ask for the bus (the
// single-command workers and MoveThread): its place in the bus queue is taken
// here, on the caller's thread, so commands reach the drive in the order they
// were given (a JOG press before its release) however the system schedules
// their threads. The worker gets the axis the command was given for.
bool StartBusWorker(std::function<void()> body);
bool StartBusWorker(void (*body)(AxisId), AxisId axis);

// StartBusWorker for a command that ends motion on `axis` (a JOG's end, the
// stop sequence): the axis is "ending" from here until the worker has
// confirmed or lost the end, so a cycle can wait for it. When the system
// refuses the thread the end is lost at once: the axis may run on. While
// workers are held nothing is sent and the axis stays what it was.
bool StartEndOfMotion(void (*body)(AxisId), AxisId axis);

// How a StopThreads wait ended: every thread had ended, the limit passed with
// threads still running, or the give-up condition held.
enum class StopOutcome { Ended, TimedOut, GaveUp };

// No limit: the wait is bounded only by the threads themselves (each ends soon
// after StopRequested) or by the give-up condition.
inline constexpr std::chrono::milliseconds kNoStopLimit = std::chrono::milliseconds::max();

// The one way to stop the threads: raises StopRequested, then waits through
// WaitMs (so a window's events keep running on its thread) until
// ActiveThreadCount is 0, the limit has passed or giveUp() holds. giveUp is
// looked at first, so GaveUp wins over Ended when both hold. StopRequested
// stays raised: threads started afterwards would end at once until
// LetThreadsRun.
StopOutcome StopThreads(std::chrono::milliseconds limit, const std::function<bool()>& giveUp = {});

// Lets threads run again after StopThreads (clears StopRequested).
void LetThreadsRun();

// While held, StartBusWorker starts nothing and returns false: the window is
// making its own exchanges on the port (a handshake, a save), which take no
// place in the bus queue, so a worker would talk across them. The polling
// thread and a homing are started with StartThread and are not held.
void HoldWorkers(bool held);
bool WorkersHeld();

}  // namespace engine
