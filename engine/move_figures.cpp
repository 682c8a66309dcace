#include "engine/move_figures.h"

#include "engine/shared_state.h"

namespace engine {

MoveLimits CurrentMoveLimits() {
  MoveLimits limits;
  limits.deviationAlarm = DeviationAlarmPulses.load();
  limits.inPositionWindow = InPositionWindowPulses.load();
  limits.inPositionTimeUs = std::int64_t{InPositionTimeMs.load()} * 1000;
  return limits;
}

}  // namespace engine
