#pragma once
// The status polling thread and the texts it builds.

#include <cstdint>
#include <string>

namespace engine {

// Thread body: until StopRequested, one PollCycle then a 1 ms sleep without the
// bus. Start it with StartThread.
void PollingThread();

// One cycle: nine reads of the selected axis under BusMutex (3000 ms wait),
// shown through View() and published in the shared flags.
void PollCycle();

// Text of an error code ("驱动器正常" for 0, "错误码：<n>" for unknown codes).
std::string ErrorText(std::int32_t code);

// "Step=0  Dir=0  Free=0  Zero=0  Ready=0  INP=0  BRK=0  " for the port value.
std::string PortStateText(std::int32_t ioPorts);

// Accumulated running time: "[<d>天]hh:mm:ss".
std::string RunningTimeText(double seconds);

}  // namespace engine
