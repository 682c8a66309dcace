#pragma once
// The drive session: the state of the one line the tool talks on, shared by
// the window, the workers and the polling thread. It holds the open port, the
// selected axis, the stop protocol of the threads, the flags the polling sets
// at the read that decides them, the values of the last handshake, the homing
// settings and clock, and per axis what the tool knows of its motion
// (axis_motion.h). Each value keeps the name the tool's description gives it.
//
// Every value is an atomic: one writer publishes, the others poll and only
// need to see each write eventually. Nothing here is guarded by the bus queue.
// There is one session per process (the tool has one line and one window);
// Session() reaches it, ResetSession() puts it back to its start values.

#include <array>
#include <atomic>
#include <cstdint>

#include "serial/serial_port.h"

namespace engine {

inline constexpr int kHomingTableSize = 101;  // indexed by axis number 0..100

// Homing modes of HomingModeByAxis.
inline constexpr std::int16_t kHomeOnOrigin = 0;
inline constexpr std::int16_t kHomeOnFarLimit = -1;
inline constexpr std::int16_t kHomeOnNearLimit = 1;

// Modbus slave addresses 0..247: the axes a motion record is kept for.
inline constexpr int kAxisAddresses = 248;

// What the tool knows of one axis's motion (axis_motion.h reads and writes it).
struct AxisRecord {
  std::atomic<bool> turning{false};      // last speed reading
  std::atomic<bool> unconfirmed{false};  // an end of motion failed every try
  std::atomic<int> endsPending{0};       // ends of motion given, not yet back
};

class DriveSession {
 public:
  // Handle of the one open port; 0 when communication is closed.
  std::atomic<serial::Handle> PortHandle{0};
  // Slave address of the selected axis, 1..6. A command takes it once, when it
  // is given; the polling reads it for each cycle.
  std::atomic<std::int16_t> CurrentAxis{1};

  // Stop protocol of the threads.
  std::atomic<std::int32_t> ActiveThreadCount{0};
  std::atomic<bool> StopRequested{false};

  // Flags.
  std::atomic<bool> DriveHealthy{false};
  std::atomic<bool> MotorEnabled{false};  // changes only with the enable button's caption
  std::atomic<bool> MotionBusy{false};
  // True from the moment the polling thread gives the selected drive up as
  // unreachable (no answer for a while, or the device has gone) until its next
  // answer; MotionBusy and DriveHealthy are then false.
  std::atomic<bool> DriveUnreachable{false};
  std::atomic<bool> FarLimitActive{false};
  std::atomic<bool> NearLimitActive{false};
  std::atomic<bool> OriginActive{false};
  // The drive's in-position output, as the last read of its ports gave it.
  std::atomic<bool> InPosition{false};
  std::atomic<bool> MoveEnded{false};
  std::atomic<bool> HomingIdle{true};
  std::atomic<bool> AbortRequested{false};
  // Counts every press of the stop button. A homing sequence remembers the count
  // at its start: an abort is never missed, even when StopSequence has already
  // cleared AbortRequested before the sequence looked.
  std::atomic<std::uint64_t> AbortCount{0};

  // Counts the polling thread's speed reads. MotionBusy = false only says "at
  // rest" when it comes from a reading made after the motion order: at a low baud
  // one poll cycle lasts longer than the waits before a rest check, and a stale
  // "at rest" would start the next step of a sequence from an old position.
  std::atomic<std::uint64_t> MotionReadings{0};
  // Positions in pulses.
  std::atomic<std::int32_t> LastPosition{0};
  std::atomic<std::int32_t> LastTarget{0};
  std::atomic<std::int32_t> MoveTarget{0};

  // Values of the connection handshake.
  std::atomic<std::int32_t> DeviceVariant{-1};  // -1, 0, 1 or 3
  std::atomic<std::int32_t> SpeedFactor{0};
  std::atomic<double> PulsesPerRev{0};  // also the number its box shows
  std::atomic<double> PulseLength{0};
  std::atomic<double> RunSpeedRpm{0};
  std::atomic<std::int32_t> HomingSpeedRpm{0};
  std::atomic<std::int32_t> HomingFilter{0};
  std::atomic<std::int32_t> DriveCurrentMax{0};
  std::atomic<std::int32_t> DriveCurrentMin{0};
  // The drive's positioning limits, as its boxes show them: the deviation alarm
  // and the in-position window in pulses, the in-position time in ms. The trend
  // judges each motion by them; 0 until a handshake read them.
  std::atomic<double> DeviationAlarmPulses{0};
  std::atomic<double> InPositionWindowPulses{0};
  std::atomic<std::int32_t> InPositionTimeMs{0};

  // Whether the three sensor lamps are shown (the handshake shows them, saving hides them).
  std::atomic<bool> SensorLampsVisible{false};

  // Per-axis homing settings (defaults: origin mode, offset 1 revolution).
  std::array<std::atomic<std::int16_t>, kHomingTableSize> HomingModeByAxis{};
  std::array<std::atomic<std::int32_t>, kHomingTableSize> HomingOffsetByAxis{};

  // Ticks per second of the homing clock, and the start of a homing time limit.
  std::atomic<std::int64_t> CounterFrequency{0};
  std::atomic<std::int64_t> HomingClock{0};

  // Per axis, what the tool knows of its motion.
  std::array<AxisRecord, kAxisAddresses> Axes{};
  // While true no worker starts: the window talks on the port itself
  // (threads.h, HoldWorkers).
  std::atomic<bool> WorkersHeld{false};
};

// The session of this process.
DriveSession& Session();
// Puts every value of the session back to its start value (start-up and tests).
void ResetSession();

// True once a speed reading made after `mark` (a value of MotionReadings) found
// the motor at rest. MotionBusy is published before the count, so a reader that
// sees the new count sees that reading's MotionBusy or a newer one.
inline bool RestSeenSince(std::uint64_t mark) {
  return Session().MotionReadings.load() != mark && !Session().MotionBusy.load();
}

// True when no speed reading will come to end a wait for rest: the threads
// are being stopped (the polling thread ends with them and MotionBusy keeps
// its last value), or the drive no longer answers. Every wait for rest or for
// a sensor ends on it, as it ends on the stop button.
inline bool RestReadingsEnded() {
  return Session().StopRequested.load() || Session().DriveUnreachable.load();
}

// Reads the homing clock (steady clock ticks; CounterFrequency per second).
std::int64_t ReadCounter();
// Ticks of ReadCounter per second: what start-up puts in CounterFrequency.
std::int64_t CounterTicksPerSecond();

}  // namespace engine
