// Homing on a limit sensor: one sequence, mirrored for the two ends by the
// table below. The reference is the edge of the limit met while jogging onto it.

#include "engine/homing_steps.h"
#include "engine/drive_session.h"

namespace engine::homing_steps {
namespace {

// These bursts wait for the bus as long as it takes; only the offset move and
// the zero wait at most 3000 ms.
constexpr LockWait kWait = LockWait::Unlimited;

struct LimitSide {
  const std::atomic<bool>& limit;
  const std::atomic<bool>& otherLimit;
  Command jogOnto;
  Command jogOff;
  double away;  // direction of the back-off and the offset, in revolutions
  Report otherLimitReport;
  Report timeoutReport;
  Pause firstApproachStopPause;
};

const LimitSide kNearLimit{Session().NearLimitActive,           Session().FarLimitActive, protocol::CommandJogToward,
                           protocol::CommandJogAway,  -1.0,           Report::NearLimitStuckAtFarLimit,
                           Report::NearLimitNotLeftInTime,            Pause::None};
const LimitSide kFarLimit{Session().FarLimitActive,             Session().NearLimitActive, protocol::CommandJogAway,
                          protocol::CommandJogToward, +1.0,            Report::FarLimitStuckAtNearLimit,
                          Report::FarLimitNotLeftInTime,            Pause::AfterFailure};

void RunLimitHoming(const LimitSide& side, AxisId axis, std::int32_t offset,
                    std::uint64_t pressesAtStart) {
  const auto run = BeginRun(axis, pressesAtStart);
  if (!run) return;
  if (EndedOnBothLimits(*run)) return;
  run->HomingSpeedBurst(kWait, /*everyTry=*/false);

  // Reach the limit.
  if (!side.limit.load()) {
    run->CommandBurst(kWait, side.jogOnto);
    if (!PollUntilSet(run->Abort(), side.limit)) {
      run->EndStopped();
      return;
    }
  }
  const LeaveSensor leave{side.jogOff, side.limit, [&side] { return side.otherLimit.load(); },
                          side.otherLimitReport, side.timeoutReport};
  if (!LeftSensor(*run, kWait, leave)) return;

  // First slow approach: the drive stops at the limit by itself.
  run->StopBurst();
  run->CreepBurst(kWait, /*lastApproach=*/false, side.jogOnto);
  if (!PollUntilSet(run->Abort(), side.limit)) {
    run->EndStopped(side.firstApproachStopPause);
    return;
  }
  RunFinalSteps(*run, {side.away, side.jogOnto, kWait, LockWait::Limited, /*approachIsJog=*/true},
                offset);
}

}  // namespace

void RunNearLimitHoming(AxisId axis, std::int32_t offset, std::uint64_t pressesAtStart) {
  RunLimitHoming(kNearLimit, axis, offset, pressesAtStart);
}

void RunFarLimitHoming(AxisId axis, std::int32_t offset, std::uint64_t pressesAtStart) {
  RunLimitHoming(kFarLimit, axis, offset, pressesAtStart);
}

}  // namespace engine::homing_steps
