/*
 * Owns the one session object, reads the steady clock that times homing, and resets the session.
 * ResetSession stores field by field, so a thread still running would see old and new values
 * mixed.
 */
#include "engine/drive_session.h"

#include <chrono>

namespace engine {

DriveSession& Session() {
  // Built on the first call; the language makes that first construction safe between threads.
  static DriveSession session;
  return session;
}

std::int64_t ReadCounter() {
  return std::chrono::steady_clock::now().time_since_epoch().count();
}

std::int64_t CounterTicksPerSecond() {
  using Ticks = std::chrono::steady_clock::duration;
  // A nanosecond clock has period 1/1000000000, so this gives 1000000000 / 1 = 1000000000 ticks.
  return Ticks::period::den / Ticks::period::num;
}

void ResetSession() {
  DriveSession& session = Session();
  // Only forgets the handle: an open port is not closed here.
  session.PortHandle = 0;
  session.CurrentAxis = 1;
  session.ActiveThreadCount = 0;
  session.StopRequested = false;
  session.DriveHealthy = false;
  session.MotorEnabled = false;
  session.MotionBusy = false;
  session.DriveUnreachable = false;
  session.MotionReadings = 0;
  session.FarLimitActive = false;
  session.NearLimitActive = false;
  session.OriginActive = false;
  session.InPosition = false;
  session.MoveEnded = false;
  // StartHoming claims a run by swapping true for false, so false here would refuse every homing.
  session.HomingIdle = true;
  session.AbortRequested = false;
  session.AbortCount = 0;
  session.LastPosition = 0;
  session.LastTarget = 0;
  session.MoveTarget = 0;
  session.DeviceVariant = -1;
  session.SpeedFactor = 0;
  session.PulsesPerRev = 0;
  session.PulseLength = 0;
  session.RunSpeedRpm = 0;
  session.HomingSpeedRpm = 0;
  session.HomingFilter = 0;
  session.DriveCurrentMax = 0;
  session.DriveCurrentMin = 0;
  session.DeviationAlarmPulses = 0;
  session.InPositionWindowPulses = 0;
  session.InPositionTimeMs = 0;
  session.SensorLampsVisible = false;
  for (auto& mode : session.HomingModeByAxis) mode = kHomeOnOrigin;
  for (auto& offset : session.HomingOffsetByAxis) offset = 1;
  session.CounterFrequency = CounterTicksPerSecond();
  session.HomingClock = 0;
  for (AxisRecord& axis : session.Axes) {
    axis.turning = false;
    axis.unconfirmed = false;
    axis.endsPending = 0;
  }
  session.WorkersHeld = false;
}

}  // namespace engine
