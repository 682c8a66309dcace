#pragma once
// The engine's only way to the window. Workers and the polling thread say what
// they found through this interface, named by what it is, never by the control
// that shows it; the Qt window maps each to its control in one table of its
// own and carries each update onto the GUI thread (latest value wins), tests
// implement it with a recorder. Every method may be called from any thread and
// must not block.

#include <string>

#include "engine/poll_record.h"

namespace engine {

// The figures the polling thread shows, by what they are.
enum class Readout {
  PositionDeviation,
  ActualPosition,
  TargetPosition,
  ActualCurrent,
  ActualSpeed,
  TotalTravel,
  PortState,
  DriveStatus,  // the error text, or that the drive does not answer
  TotalTime,
};

// The unit shown beside a figure once the figure has a value.
enum class UnitLabel { Amps, Rpm, Revolutions };  // "A", "rpm", "圈"

// The lamps, by what they show.
enum class Indicator { FarLimit, NearLimit, AtRest, Moving, Origin };
enum class LampColour { ButtonFace, Green, Red };

// Why a homing gave up; the window shows each under the title "归零失败".
enum class Report {
  OriginNotLeftInTime,       // on the origin, and 3 s of jogging off did not leave it
  OriginStuckAtLimit,        // the origin never changed, a limit was met instead
  OriginNotFound,            // no origin between the two limits
  BothLimitsActive,          // both limits at once
  NearLimitStuckAtFarLimit,  // the near limit never changed, the far one was met
  NearLimitNotLeftInTime,    // on the near limit, and 3 s of jogging off did not leave it
  FarLimitStuckAtNearLimit,  // the far limit never changed, the near one was met
  FarLimitNotLeftInTime,     // on the far limit, and 3 s of jogging off did not leave it
  LimitAndOriginActive,      // one limit and the origin at once
  // Homing failures that no sensor report covers, lines joined with CR LF:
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
  // One poll cycle's findings; by default shown through the calls below.
  virtual void ShowPoll(const PollRecord& record) { ShowPollRecord(*this, record); }
  virtual void SetText(Readout readout, const std::string& text) = 0;
  virtual void ShowLabel(UnitLabel label) = 0;
  virtual void SetLampColour(Indicator indicator, LampColour colour) = 0;
  // The enable button's offer: kCaptionFree while the motor is enabled.
  virtual void SetEnableCaption(const std::string& caption) = 0;
  virtual void ShowHomingRunning(bool running) = 0;
  // The window shows the report once, a moment later, however often it is raised meanwhile.
  virtual void RaiseReport(Report report) = 0;
};

// The view in use; a view that ignores everything until one is set. The view
// must outlive every thread that may still call it.
FormView& View();
void SetView(FormView* view);  // nullptr: back to the ignoring view

// Captions of the enable button. MotorEnabled and the caption always change
// together through SetMotorEnabled.
inline constexpr const char* kCaptionFree = "脱机";    // offered while enabled
inline constexpr const char* kCaptionEnable = "使能";  // offered while free
void SetMotorEnabled(bool enabled);

}  // namespace engine
