#pragma once
// State shared by the window, the workers and the polling thread. Every value is
// an atomic: one writer publishes, the others poll and only need to see each
// write eventually. Nothing here is guarded by the bus queue.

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

// Handle of the one open port; 0 when communication is closed.
inline std::atomic<serial::Handle> PortHandle{0};
// Slave address of the selected axis, 1..6; read afresh before each operation.
inline std::atomic<std::int16_t> CurrentAxis{1};

// Stop protocol of the threads.
inline std::atomic<std::int32_t> ActiveThreadCount{0};
inline std::atomic<bool> StopRequested{false};

// Flags.
inline std::atomic<bool> DriveHealthy{false};
inline std::atomic<bool> MotorEnabled{false};  // changes only with the enable button's caption
inline std::atomic<bool> MotionBusy{false};
// True from the moment the polling thread gives the selected drive up as
// unreachable (no answer for a while, or the device has gone) until its next
// answer; MotionBusy and DriveHealthy are then false.
inline std::atomic<bool> DriveUnreachable{false};
inline std::atomic<bool> FarLimitActive{false};
inline std::atomic<bool> NearLimitActive{false};
inline std::atomic<bool> OriginActive{false};
inline std::atomic<bool> MoveEnded{false};
inline std::atomic<bool> HomingIdle{true};
inline std::atomic<bool> AbortRequested{false};
// Counts every press of the stop button. A homing sequence remembers the count
// at its start: an abort is never missed, even when StopSequence has already
// cleared AbortRequested before the sequence looked.
inline std::atomic<std::uint64_t> AbortCount{0};

// Counts the polling thread's speed reads. MotionBusy = false only says "at
// rest" when it comes from a reading made after the motion order: at a low baud
// one poll cycle lasts longer than the waits before a rest check, and a stale
// "at rest" would start the next step of a sequence from an old position.
inline std::atomic<std::uint64_t> MotionReadings{0};
// True once a speed reading made after `mark` (a value of MotionReadings) found
// the motor at rest. MotionBusy is published before the count, so a reader that
// sees the new count sees that reading's MotionBusy or a newer one.
inline bool RestSeenSince(std::uint64_t mark) {
  return MotionReadings.load() != mark && !MotionBusy.load();
}

// True when no speed reading will come to end a wait for rest: the threads
// are being stopped (the polling thread ends with them and MotionBusy keeps
// its last value), or the drive no longer answers. Every wait for rest or for
// a sensor ends on it, as it ends on the stop button.
inline bool RestReadingsEnded() { return StopRequested.load() || DriveUnreachable.load(); }

// Positions in pulses.
inline std::atomic<std::int32_t> LastPosition{0};
inline std::atomic<std::int32_t> LastTarget{0};
inline std::atomic<std::int32_t> MoveTarget{0};

// Values of the connection handshake.
inline std::atomic<std::int32_t> DeviceVariant{-1};  // -1, 0, 1 or 3
inline std::atomic<std::int32_t> SpeedFactor{0};
inline std::atomic<double> PulsesPerRev{0};  // also the number shown in Text2(10)
inline std::atomic<double> PulseLength{0};
inline std::atomic<double> RunSpeedRpm{0};
inline std::atomic<std::int32_t> HomingSpeedRpm{0};
inline std::atomic<std::int32_t> HomingFilter{0};
inline std::atomic<std::int32_t> DriveCurrentMax{0};
inline std::atomic<std::int32_t> DriveCurrentMin{0};
// The drive's positioning limits, as its boxes show them: the deviation alarm
// and the in-position window in pulses, the in-position time in ms. The trend
// judges each motion by them; 0 until a handshake read them.
inline std::atomic<double> DeviationAlarmPulses{0};
inline std::atomic<double> InPositionWindowPulses{0};
inline std::atomic<std::int32_t> InPositionTimeMs{0};

// Whether the three sensor lamps are shown (the handshake shows them, saving hides them).
inline std::atomic<bool> SensorLampsVisible{false};

// Per-axis homing settings (defaults: origin mode, offset 1 revolution).
inline std::array<std::atomic<std::int16_t>, kHomingTableSize> HomingModeByAxis{};
inline std::array<std::atomic<std::int32_t>, kHomingTableSize> HomingOffsetByAxis{};

// Ticks per second of the homing clock, and the start of a homing time limit.
inline std::atomic<std::int64_t> CounterFrequency{0};
inline std::atomic<std::int64_t> HomingClock{0};

// Reads the homing clock (steady clock ticks; CounterFrequency per second).
std::int64_t ReadCounter();
// Ticks of ReadCounter per second: what start-up puts in CounterFrequency.
std::int64_t CounterTicksPerSecond();

// Puts every value above back to its start value (start-up and tests).
void ResetSharedState();

}  // namespace engine
