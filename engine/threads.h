#pragma once
// Fire-and-forget threads. The starter counts the thread in ActiveThreadCount
// before the thread exists and the thread uncounts itself as its very last
// step, so a stopper waiting for ActiveThreadCount == 0 can never slip in
// between a click and the first step of the worker it started.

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

}  // namespace engine
