#pragma once
// The building blocks that the three homing sequences share: retried writes,
// bursts under the bus lock, polls and rest waits that never miss an abort,
// the speed and distance values of one run, and the endings. Internal to the
// engine; the public entries are in homing.h.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

#include "engine/axis_motion.h"
#include "engine/form_view.h"
#include "engine/write_bursts.h"
#include "engine/wait.h"
#include "protocol/drive_protocol.h"

namespace engine::homing_steps {

inline constexpr std::int32_t kPollPauseMs = 10;
inline constexpr std::int32_t kRestFirstWaitMs = 50;
// Lets the drive take a new speed before the motion order that uses it.
inline constexpr std::int32_t kSpeedSettleMs = 100;
inline constexpr std::int32_t kLastApproachFilter = 12;
inline constexpr double kLeaveSensorLimitSeconds = 3.0;

// Seconds since a reading of the homing clock (ReadCounter / CounterFrequency).
double SecondsSince(std::int64_t counterStart);

// A stop press is a stop press even when StopSequence has already cleared
// AbortRequested before the sequence looked: the press count moved.
class AbortWatch {
 public:
  explicit AbortWatch(std::uint64_t pressesAtStart) : presses_at_start_(pressesAtStart) {}
  bool Seen() const;

 private:
  std::uint64_t presses_at_start_;
};

// A poll: looks at the abort first, then asks check (which returns an
// optional outcome); WaitMs(10) between looks. nullopt when aborted, otherwise
// the first outcome of check. No time limit: only a sensor, rest, a time-out
// that check itself measures, or the stop button ends it.
template <class Check>
auto Poll(const AbortWatch& abort, Check check) -> decltype(check()) {
  while (true) {
    if (abort.Seen()) return std::nullopt;
    if (auto outcome = check()) return outcome;
    WaitMs(kPollPauseMs);
  }
}

// Waiting for rest: WaitMs(50) first, then a poll for a speed reading made
// since then that found the motor at rest (RestSeenSince).
// False when aborted.
bool WaitForRest(const AbortWatch& abort);
// Polls for a flag to become true. False when aborted.
bool PollUntilSet(const AbortWatch& abort, const std::atomic<bool>& flag);

// Speed and distance values of one run, converted once at its start from the
// handshake values; all present or the run cannot go on.
struct RunValues {
  double stepsPerRev = 0;
  std::int32_t creepRaw = 0;
  std::int32_t runRaw = 0;
  std::optional<std::int32_t> homingRaw;  // only when the drive has a homing speed
};
std::optional<RunValues> ConvertRunValues();

// One homing run: its values, its abort watch and the bursts and endings that
// every sequence uses. Each burst names its own lock wait, because the origin
// sequence and the limit sequences wait differently.
class HomingRun {
 public:
  HomingRun(AxisId axis, const RunValues& values, std::uint64_t pressesAtStart)
      : axis_(axis), values_(values), abort_(pressesAtStart) {}

  const AbortWatch& Abort() const { return abort_; }
  // The axis the homing was started on; every write of the run goes to it.
  AxisId axis() const { return axis_; }

  // The homing speed into the run-speed register, when the drive has one.
  // everyTry: all 10 writes are made whatever their results; otherwise the
  // write stops at its first success.
  void HomingSpeedBurst(LockWait wait, bool everyTry) const;
  // A burst with CommandEnable, which ends a jog or a search. It waits for the
  // bus as long as it takes and is tried kStopTries times, like every step
  // of the stop sequence; when every try fails the axis is left possibly
  // moving.
  void StopBurst(Pause pause = Pause::AfterFailure) const;
  // A burst with one motion command, left out when a stop has been seen.
  void CommandBurst(LockWait wait, Command command) const;
  // The slow approach: creep speed into the homing-speed register (and the
  // filter 12 on the last approach) or, without a homing speed, into the
  // run-speed register; WaitMs(100); the approach command.
  void CreepBurst(LockWait wait, bool lastApproach, Command approach) const;
  // Sets MoveTarget to the last polled position moved by revolutions (signed,
  // halves to even) and runs the move burst: the run speed back first without a
  // homing speed, then hold, target, enable. False, with nothing written, when
  // the target lies outside the 32-bit position range.
  bool MoveBy(LockWait wait, double revolutions) const;

  // Endings: every one restores the speeds, then raises its report (if any),
  // then gives back HomingIdle and shows the homing no longer running.
  void End() const;
  void EndWithReport(Report report) const;
  void EndStopped(Pause pause = Pause::AfterFailure) const;  // stop burst first
  void EndStopped(Report report) const;
  void EndThroughStopSequence() const;
  // Zero burst, restored speeds, AbortRequested cleared, HomingIdle back.
  void Succeed(LockWait zeroWait) const;

 private:
  // Every failed or aborted ending: speeds back, then the report, then the button.
  void Finish(std::optional<Report> report) const;

  AxisId axis_;
  RunValues values_;
  AbortWatch abort_;
};

// The first step of every homing thread (HomingIdle false, shown running) and
// the conversion of its values. nullopt when a value cannot be formed: the run
// has then already ended, with nothing written but the restored speeds, and
// report DriveValuesMissing.
std::optional<HomingRun> BeginRun(AxisId axis, std::uint64_t pressesAtStart);

// Both limits active at the start: true when the run has ended with BothLimitsActive.
bool EndedOnBothLimits(const HomingRun& run);

// Leaving a sensor: jog off it, start the homing clock, then poll. Blocked:
// `blocked` holds while still on the sensor (ends with blockedReport, no
// command); 3 s on the homing clock without leaving: stop burst,
// timeoutReport; abort: stop burst. True when the sensor was left; otherwise
// the run has ended.
struct LeaveSensor {
  Command jogOff;
  const std::atomic<bool>& sensor;
  std::function<bool()> blocked;
  Report blockedReport;
  Report timeoutReport;
};
bool LeftSensor(const HomingRun& run, LockWait wait, const LeaveSensor& leave);

// The steps after the first slow approach, alike in every mode: back off one
// revolution, approach a last time at creep speed, move by the offset, set zero.
struct FinalSteps {
  double away;                   // -1: back-off and offset to lower positions; +1: higher
  Command approach;              // the approach command of the mode
  LockWait moveWait;             // back-off and last-approach bursts
  LockWait offsetWait;           // offset and zero bursts
  // The approach is a JOG (the limit modes), which only the next command word
  // ends: after a stop in the last approach, and before the report of a target
  // out of range, a stop burst ends it. The origin search stops by itself.
  bool approachIsJog;
};
void RunFinalSteps(const HomingRun& run, const FinalSteps& steps, std::int32_t offset);

// The sequences; pressesAtStart is AbortCount when the homing was started on `axis`.
void RunOriginHoming(AxisId axis, std::int32_t offset, std::uint64_t pressesAtStart);
void RunNearLimitHoming(AxisId axis, std::int32_t offset, std::uint64_t pressesAtStart);
void RunFarLimitHoming(AxisId axis, std::int32_t offset, std::uint64_t pressesAtStart);

}  // namespace engine::homing_steps
