// Homing on the origin sensor. The reference is the origin edge met while
// searching toward the motor (to higher positions) from the lower side; the
// offset then moves the axis that many revolutions to lower positions.

#include "engine/homing_steps.h"
#include "engine/drive_session.h"

namespace engine::homing_steps {
namespace {

// Every burst of this sequence but its stops waits at most 3000 ms for the
// bus and is skipped without it.
constexpr LockWait kWait = LockWait::Limited;

// Finds the origin, searching away from the motor when the near limit ends the
// first search. True when the origin is active; otherwise the run has ended.
bool FoundOrigin(const HomingRun& run) {
  enum class Met { Origin, Limit };
  if (Session().OriginActive.load()) return true;
  struct Search {
    Command command;
    const std::atomic<bool>& limit;
  };
  const Search searches[] = {{protocol::CommandSeekToward, Session().NearLimitActive},
                             {protocol::CommandSeekAway, Session().FarLimitActive}};
  for (const Search& search : searches) {
    run.CommandBurst(kWait, search.command);
    const auto met = Poll(run.Abort(), [&search]() -> std::optional<Met> {
      if (Session().OriginActive.load()) return Met::Origin;
      if (search.limit.load()) return Met::Limit;
      return std::nullopt;
    });
    if (!met) {
      run.EndStopped();
      return false;
    }
    if (*met == Met::Origin) return true;
  }
  // Both ends reached without meeting the origin.
  run.EndWithReport(Report::OriginNotFound);
  return false;
}

}  // namespace

void RunOriginHoming(AxisId axis, std::int32_t offset, std::uint64_t pressesAtStart) {
  const auto run = BeginRun(axis, pressesAtStart);
  if (!run) return;
  if (EndedOnBothLimits(*run)) return;
  if ((Session().NearLimitActive.load() != Session().FarLimitActive.load()) && Session().OriginActive.load()) {
    run->EndWithReport(Report::LimitAndOriginActive);
    return;
  }
  run->HomingSpeedBurst(kWait, /*everyTry=*/true);

  if (!FoundOrigin(*run)) return;
  const LeaveSensor leave{protocol::CommandJogAway, Session().OriginActive,
                          [] { return Session().NearLimitActive.load() || Session().FarLimitActive.load(); }, Report::OriginStuckAtLimit,
                          Report::OriginNotLeftInTime};
  if (!LeftSensor(*run, kWait, leave)) return;

  // First slow approach: the search stops by itself on the origin edge.
  run->StopBurst();
  run->CreepBurst(kWait, /*lastApproach=*/false, protocol::CommandSeekToward);
  if (!WaitForRest(run->Abort())) {
    run->EndStopped();
    return;
  }
  RunFinalSteps(*run, {-1.0, protocol::CommandSeekToward, kWait, kWait, /*approachIsJog=*/false},
                offset);
}

}  // namespace engine::homing_steps
