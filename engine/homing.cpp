#include "engine/homing.h"

#include "engine/homing_steps.h"
#include "engine/drive_session.h"
#include "engine/threads.h"

namespace engine {

bool StartHoming(std::int16_t mode, std::int32_t offset) {
  void (*run)(AxisId, std::int32_t, std::uint64_t) = nullptr;
  switch (mode) {
    case kHomeOnOrigin:
      run = homing_steps::RunOriginHoming;
      break;
    case kHomeOnNearLimit:
      run = homing_steps::RunNearLimitHoming;
      break;
    case kHomeOnFarLimit:
      run = homing_steps::RunFarLimitHoming;
      break;
    default:
      return false;
  }
  bool idle = true;
  if (!Session().HomingIdle.compare_exchange_strong(idle, false)) return false;
  // The press count of this moment: a stop pressed from now on ends this run,
  // even one pressed before its thread has begun.
  const std::uint64_t presses = Session().AbortCount.load();
  // The axis of the click; the sequence never looks at the selection again.
  const AxisId axis = Session().CurrentAxis.load();
  if (StartThread([run, axis, offset, presses] { run(axis, offset, presses); })) return true;
  Session().HomingIdle = true;  // no thread: nothing runs that would give it back
  return false;
}

}  // namespace engine
