#pragma once
// Fire-and-forget threads. The starter counts the thread in ActiveThreadCount
// before the thread exists and the thread uncounts itself as its very last
// step, so a stopper waiting for ActiveThreadCount == 0 can never slip in
// between a click and the first step of the worker it started.

#include <chrono>
#include <functional>

namespace engine {

// Counts, starts a detached thread running body, uncounts when body returns.
// False (and nothing counted) when the system refused the thread.
bool StartThread(std::function<void()> body);

// StartThread for a worker whose first act is to ask for the bus (the
// single-command workers and MoveThread): its place in the bus queue is taken
// here, on the caller's thread, so commands reach the drive in the order they
// were given (a JOG press before its release) however the system schedules
// their threads.
bool StartBusWorker(void (*body)());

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

}  // namespace engine
