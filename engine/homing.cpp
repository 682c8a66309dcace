#include "engine/homing.h"

#include "engine/homing_steps.h"
#include "engine/shared_state.h"
#include "engine/threads.h"

namespace engine {

void OriginHomingThread(std::int32_t offset) { homing_steps::RunOriginHoming(offset, AbortCount.load()); }

void NearLimitHomingThread(std::int32_t offset) {
  homing_steps::RunNearLimitHoming(offset, AbortCount.load());
}

void FarLimitHomingThread(std::int32_t offset) { homing_steps::RunFarLimitHoming(offset, AbortCount.load()); }

bool StartHoming(std::int16_t mode, std::int32_t offset) {
  void (*run)(std::int32_t, std::uint64_t) = nullptr;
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
  if (!HomingIdle.compare_exchange_strong(idle, false)) return false;
  // The press count of this moment: a stop pressed from now on ends this run,
  // even one pressed before its thread has begun.
  const std::uint64_t presses = AbortCount.load();
  if (StartThread([run, offset, presses] { run(offset, presses); })) return true;
  HomingIdle = true;  // no thread: nothing runs that would give it back
  return false;
}

}  // namespace engine
