#pragma once
// How the window words a homing mode, in the hint line and in the dialog.

#include <cstdint>

// "归零方式：...；归零后偏移值：向后移动 " (ending in one blank, the offset
// follows); nullptr for a mode that has no words.
const char* HomingModeDescription(std::int16_t mode);
