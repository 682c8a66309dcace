#include "engine/homing_steps.h"

#include "engine/axis_exchange.h"
#include "engine/stop_and_restore.h"
#include "engine/drive_session.h"
#include "numeric/number_format.h"

namespace engine::homing_steps {
namespace {

void GiveBackHomingButton() {
  Session().HomingIdle = true;
  View().ShowHomingRunning(false);
}

// Every failed or aborted ending of a run that could not begin.
void FinishOn(AxisId axis, std::optional<Report> report) {
  RestoreSpeeds(axis);
  if (report) View().RaiseReport(*report);
  GiveBackHomingButton();
}

}  // namespace

void HomingRun::Finish(std::optional<Report> report) const { FinishOn(axis_, report); }

double SecondsSince(std::int64_t counterStart) {
  std::int64_t frequency = Session().CounterFrequency.load();
  // Never set: fall back to the clock's own rate rather than divide by zero.
  if (frequency <= 0) frequency = CounterTicksPerSecond();
  return static_cast<double>(ReadCounter() - counterStart) / static_cast<double>(frequency);
}

// Stopping the threads (closing the window while the drive reports a fault)
// ends a sequence like the stop button: the polling thread ends too, and the
// sensor and rest flags would never change again. So does a drive that no
// longer answers.
bool AbortWatch::Seen() const {
  return Session().AbortRequested.load() || Session().AbortCount.load() != presses_at_start_ || RestReadingsEnded();
}

bool WaitForRest(const AbortWatch& abort) {
  WaitMs(kRestFirstWaitMs);
  const std::uint64_t mark = Session().MotionReadings.load();
  return Poll(abort, [mark] { return RestSeenSince(mark) ? std::optional<bool>(true) : std::nullopt; })
      .has_value();
}

bool PollUntilSet(const AbortWatch& abort, const std::atomic<bool>& flag) {
  return Poll(abort, [&flag] { return flag.load() ? std::optional<bool>(true) : std::nullopt; }).has_value();
}

namespace {

// The speed registers are 16-bit words. A speed beyond them is refused by the
// protocol on every try and never sent, so a slow approach would run at
// whatever speed the register held.
bool FitsSpeedRegister(const std::optional<std::int32_t>& raw) {
  constexpr std::int32_t kSpeedRegisterMax = 65535;
  return raw && *raw >= 0 && *raw <= kSpeedRegisterMax;
}

}  // namespace

std::optional<RunValues> ConvertRunValues() {
  const auto steps = StepsPerRev();
  const auto creep = CreepSpeed();
  const auto run = SpeedToRaw(Session().RunSpeedRpm.load());
  if (!steps || !FitsSpeedRegister(creep) || !run) return std::nullopt;
  RunValues values{*steps, *creep, *run, std::nullopt};
  const std::int32_t homing_rpm = Session().HomingSpeedRpm.load();
  if (homing_rpm != 0) {
    values.homingRaw = SpeedToRaw(homing_rpm);
    if (!FitsSpeedRegister(values.homingRaw)) return std::nullopt;
  }
  return values;
}

void HomingRun::HomingSpeedBurst(LockWait wait, bool everyTry) const {
  if (!values_.homingRaw) return;
  const Operation write = WriteRunSpeed(*values_.homingRaw);
  Burst(wait, [&] {
    if (!everyTry) {
      WriteWithRetries(axis_, write);
      return;
    }
    for (int attempt = 0; attempt < kWriteTries; ++attempt) {
      (void)write(Session().PortHandle.load(), axis_);
      WaitMs(kRetryPauseMs);
    }
  });
}

void HomingRun::StopBurst(Pause pause) const {
  // Never skipped for a busy bus: the jog or search it ends would run on.
  bool stopped = false;
  Burst(LockWait::Unlimited, [this, pause, &stopped] {
    stopped = TryOnAxis(axis_, kStopTries, pause == Pause::AfterFailure ? kRetryPauseMs : 0,
                        protocol::CommandEnable);
  });
  if (!stopped) MarkPossiblyMoving(axis_);
}

void HomingRun::CommandBurst(LockWait wait, Command command) const {
  // Looked at under the bus: the bus serves in order, so a stop pressed while
  // this burst waited has its halt queued before it, and the motion command
  // would start the axis again behind the halt.
  Burst(wait, [this, command] {
    if (!abort_.Seen()) WriteWithRetries(axis_, command);
  });
}

void HomingRun::CreepBurst(LockWait wait, bool lastApproach, Command approach) const {
  Burst(wait, [&] {
    if (values_.homingRaw) {
      WriteWithRetries(axis_, WriteHomingSpeed(values_.creepRaw));
      if (lastApproach) WriteWithRetries(axis_, WriteHomingFilter(kLastApproachFilter));
    } else {
      WriteWithRetries(axis_, WriteRunSpeed(values_.creepRaw));
    }
    WaitMs(kSpeedSettleMs);
    WriteWithRetries(axis_, approach);
  });
}

bool HomingRun::MoveBy(LockWait wait, double revolutions) const {
  const auto target = numeric::RoundToInt32(Session().LastPosition.load() + values_.stepsPerRev * revolutions);
  if (!target) return false;
  Session().MoveTarget = *target;
  Burst(wait, [&] {
    if (!values_.homingRaw) {
      WriteWithRetries(axis_, WriteRunSpeed(values_.runRaw));
      WaitMs(kSpeedSettleMs);
    }
    WriteWithRetries(axis_, protocol::CommandHold);
    WriteWithRetries(axis_, WriteTargetPosition(*target));
    WriteWithRetries(axis_, protocol::CommandEnable);
  });
  return true;
}

// The endings that a stop ends. After the stop button its own StopSequence
// halts the drive; when the threads are being stopped (or the drive has gone
// silent) no one else will, and the search, jog or approach under way would
// run on, into the speeds that RestoreSpeeds writes next. So halt it first.
void HomingRun::End() const {
  if (RestReadingsEnded()) StopSequence(axis_);
  Finish(std::nullopt);
}

void HomingRun::EndWithReport(Report report) const { Finish(report); }

void HomingRun::EndStopped(Pause pause) const {
  StopBurst(pause);
  End();
}

void HomingRun::EndStopped(Report report) const {
  StopBurst();
  EndWithReport(report);
}

void HomingRun::EndThroughStopSequence() const {
  StopSequence(axis_);
  Finish(std::nullopt);
}

void HomingRun::Succeed(LockWait zeroWait) const {
  Burst(zeroWait, [this] { WriteWithRetries(axis_, protocol::CommandSetZero); });
  RestoreSpeeds(axis_);
  Session().AbortRequested = false;
  GiveBackHomingButton();
}

std::optional<HomingRun> BeginRun(AxisId axis, std::uint64_t pressesAtStart) {
  Session().HomingIdle = false;
  View().ShowHomingRunning(true);
  const auto values = ConvertRunValues();
  if (!values) {
    // Without these values no speed or distance can be converted; moving the
    // axis on a guess is worse than not homing at all.
    FinishOn(axis, Report::DriveValuesMissing);
    return std::nullopt;
  }
  return HomingRun(axis, *values, pressesAtStart);
}

bool EndedOnBothLimits(const HomingRun& run) {
  if (!(Session().NearLimitActive.load() && Session().FarLimitActive.load())) return false;
  run.EndWithReport(Report::BothLimitsActive);
  return true;
}

bool LeftSensor(const HomingRun& run, LockWait wait, const LeaveSensor& leave) {
  enum class Leaving { Left, Blocked, TimedOut };
  run.CommandBurst(wait, leave.jogOff);
  Session().HomingClock = ReadCounter();
  const auto outcome = Poll(run.Abort(), [&leave]() -> std::optional<Leaving> {
    if (!leave.sensor.load()) return Leaving::Left;
    if (leave.blocked()) return Leaving::Blocked;
    if (SecondsSince(Session().HomingClock.load()) >= kLeaveSensorLimitSeconds) return Leaving::TimedOut;
    return std::nullopt;
  });
  if (!outcome) {
    run.EndStopped();
    return false;
  }
  switch (*outcome) {
    case Leaving::Left:
      return true;
    case Leaving::Blocked:
      run.EndWithReport(leave.blockedReport);
      return false;
    case Leaving::TimedOut:
      run.EndStopped(leave.timeoutReport);
      return false;
  }
  return false;
}

void RunFinalSteps(const HomingRun& run, const FinalSteps& steps, std::int32_t offset) {
  const auto endOutOfRange = [&] {
    if (steps.approachIsJog) {
      run.EndStopped(Report::HomingTargetOutOfRange);
    } else {
      run.EndWithReport(Report::HomingTargetOutOfRange);
    }
  };
  // Back off one revolution, so that the last approach starts from the same side.
  if (!run.MoveBy(steps.moveWait, steps.away)) {
    endOutOfRange();
    return;
  }
  if (!WaitForRest(run.Abort())) {
    run.EndThroughStopSequence();
    return;
  }
  run.CreepBurst(steps.moveWait, /*lastApproach=*/true, steps.approach);
  if (!WaitForRest(run.Abort())) {
    if (steps.approachIsJog) {
      run.EndStopped();
    } else {
      run.End();
    }
    return;
  }
  if (offset != 0) {
    if (!run.MoveBy(steps.offsetWait, steps.away * offset)) {
      endOutOfRange();
      return;
    }
    if (!WaitForRest(run.Abort())) {
      run.EndThroughStopSequence();
      return;
    }
  }
  run.Succeed(steps.offsetWait);
}

}  // namespace engine::homing_steps
