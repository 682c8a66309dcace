/*
 * Puts the shared values back to their start state, one atomic store at a time rather than as one
 * snapshot, and reads the steady clock for homing times.
 */
#include "engine/shared_state.h"

#include <chrono>

#include "engine/axis_motion.h"
#include "engine/threads.h"

namespace engine {

std::int64_t ReadCounter() {
  return std::chrono::steady_clock::now().time_since_epoch().count();
}

std::int64_t CounterTicksPerSecond() {
  using Ticks = std::chrono::steady_clock::duration;
  // The period is seconds per tick, so it is inverted: nanosecond ticks (1/1000000000) give
  // 1000000000.
  return Ticks::period::den / Ticks::period::num;
}

void ResetSharedState() {
  PortHandle = 0;
  CurrentAxis = 1;
  // Needs every counted thread to have ended: one still running would later take the count to -1,
  // and StopThreads waits for exactly 0.
  ActiveThreadCount = 0;
  StopRequested = false;
  DriveHealthy = false;
  MotorEnabled = false;
  MotionBusy = false;
  DriveUnreachable = false;
  MotionReadings = 0;
  FarLimitActive = false;
  NearLimitActive = false;
  OriginActive = false;
  MoveEnded = false;
  HomingIdle = true;
  AbortRequested = false;
  AbortCount = 0;
  LastPosition = 0;
  LastTarget = 0;
  MoveTarget = 0;
  DeviceVariant = -1;
  SpeedFactor = 0;
  PulsesPerRev = 0;
  PulseLength = 0;
  RunSpeedRpm = 0;
  HomingSpeedRpm = 0;
  HomingFilter = 0;
  DriveCurrentMax = 0;
  DriveCurrentMin = 0;
  DeviationAlarmPulses = 0;
  InPositionWindowPulses = 0;
  InPositionTimeMs = 0;
  SensorLampsVisible = false;
  for (auto& mode : HomingModeByAxis) mode = kHomeOnOrigin;
  // The array itself starts at 0, so the default of 1 needs this loop.
  for (auto& offset : HomingOffsetByAxis) offset = 1;
  CounterFrequency = CounterTicksPerSecond();
  HomingClock = 0;
  ResetAxisMotion();
  HoldWorkers(false);
}

}  // namespace engine
