/*
 * Picks a string literal by homing mode, so the pointer stays valid for the whole run and must not
 * be freed.
 */
#include "ui/window_services/homing_texts.h"

#include "engine/drive_session.h"

const char* HomingModeDescription(std::int16_t mode) {
  switch (mode) {
    case engine::kHomeOnOrigin:
      return "归零方式：找原点传感器(Origin Sensor)；归零后偏移值：向后移动 ";
    case engine::kHomeOnFarLimit:
      return "归零方式：找远马达端极限(Limit Sensor)；归零后偏移值：向后移动 ";
    case engine::kHomeOnNearLimit:
      return "归零方式：找近马达端极限(Limit Sensor)；归零后偏移值：向后移动 ";
    default:
      return nullptr;
  }
}
