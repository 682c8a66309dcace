#pragma once
// The engine's only way to the window. Workers and the polling thread write
// controls through this interface; the Qt window implements it by carrying each
// update onto the GUI thread (latest value wins), tests implement it with a
// recorder. Every method may be called from any thread and must not block.

#include <string>

namespace engine {

enum class TextBox {
  Text1,     // position deviation
  Text3,     // actual position
  Text4,     // target position
  Text2_3,   // actual current
  Text2_7,   // actual speed
  Text2_15,  // accumulated travel
  Text2_18,  // port state
  Text2_19,  // error text
  Text2_20,  // accumulated time
};

enum class Label { Label1_23, Label1_26, Label1_46 };  // units "A", "rpm", "圈"

enum class Lamp { Shape2, Shape3, Shape4, Shape5, Shape6 };
enum class LampColour { ButtonFace, Green, Red };

enum class Report {
  Timer3, Timer4, Timer5, Timer6, Timer7, Timer8, Timer9, Timer10, Timer12,
  // Homing failures that no sensor report covers. Shown like the others, under
  // the title "归零失败", lines joined with CR LF:
  //
  // DriveValuesMissing: the pulses per revolution, the pulse length or the speed
  // factor read 0 (or another value no conversion can use, such as a speed
  // that the scaling takes beyond 32 bits, or a creep or homing speed beyond
  // the drive's 16-bit speed register), so no speed or distance of the
  // sequence can be converted; it ends before any write but the restored speeds.
  //   "圈脉冲数、脉冲长度或速度系数为0或无效，无法换算归零的速度和距离；"
  //   "判断驱动器参数未读取完整，请重新打开通讯后再试；"
  //   "归零未完成；"
  //
  // HomingTargetOutOfRange: the back-off or offset target lies outside the
  // 32-bit position range; the axis is left standing at the sensor.
  //   "归零移动的目标位置超出位置范围；"
  //   "请减小归零后偏移值，或将当前位置置零后再试；"
  //   "归零未完成；"
  DriveValuesMissing,
  HomingTargetOutOfRange,
};

class FormView {
 public:
  virtual ~FormView() = default;
  virtual void SetText(TextBox box, const std::string& text) = 0;
  virtual void ShowLabel(Label label) = 0;
  virtual void SetLampColour(Lamp lamp, LampColour colour) = 0;
  virtual void SetEnableCaption(const std::string& caption) = 0;  // Command9
  virtual void SetHomingButtonRed(bool red) = 0;                   // back colour of Command2
  virtual void RaiseReport(Report report) = 0;                     // enables the report timer
};

// The view in use; a view that ignores everything until one is set. The view
// must outlive every thread that may still call it.
FormView& View();
void SetView(FormView* view);  // nullptr: back to the ignoring view

// Captions of Command9. MotorEnabled and the caption always change together
// through SetMotorEnabled.
inline constexpr const char* kCaptionFree = "脱机";    // offered while enabled
inline constexpr const char* kCaptionEnable = "使能";  // offered while free
void SetMotorEnabled(bool enabled);

}  // namespace engine
