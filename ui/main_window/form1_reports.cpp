// Homing reports: a homing sequence that gives up raises one; its one-shot
// timer shows it on the window's thread, once per raise.

#include "ui/main_window/form1.h"
#include "ui/window_services/message_service.h"

// Each report needs a case here and an entry in CreateTimers' table, since ApplyReport looks its
// timer up there.
QString Form1::ReportText(engine::Report report) {
  using engine::Report;
  switch (report) {
    // The 3 seconds is plain text, repeated in the two limit reports of the same kind below, and
    // is not read from the engine.
    case Report::OriginNotLeftInTime:
      return JoinLines({"原点传感器处于触发状态，移动离开原点传感器的时间超过3秒，原点传感器信号未变化；",
                        "判断原点传感器信号未接入，请修改归零方式或接入原点传感器后再试；",
                        "或运动速度太慢，请修改移动速度后再试；", "归零未完成；"});
    case Report::OriginStuckAtLimit:
      return JoinLines({"原点传感器信号一直处于触发状态，未改变；", "刚刚触发了极限信号；",
                        "判断原点传感器信号未接入，请修改归零方式后再试；", "归零未完成；"});
    case Report::OriginNotFound:
      return JoinLines({"在两个极限传感器之间没有找到原点传感器；",
                        "一种可能是没有原点传感器，请修改归零方式后再试；",
                        "另一种可能是两个极限传感器未接入，请检查后再试；", "归零未完成；"});
    case Report::BothLimitsActive:
      return JoinLines({"两个极限传感器同时触发；", "判断为两个极限信号未接入，请检查后再试；",
                        "归零未完成；"});
    // The near limit is 上限位 to the operator and the far limit 下限位; the sensor that stayed active
    // is named first, then the one just reached.
    case Report::NearLimitStuckAtFarLimit:
      return JoinLines({"上限位传感器信号一直处于触发状态，未改变；", "刚刚触发了下限位传感器；",
                        "判断上限位传感器信号未接入，请检查后再试；", "归零未完成；"});
    case Report::NearLimitNotLeftInTime:
      return JoinLines({"上限位传感器处于触发状态，移动离开上限位传感器的时间超过3秒，上限位传感器信号未变化；",
                        "判断上限位传感器信号未接入，请检查后再试；", "归零未完成；"});
    case Report::FarLimitStuckAtNearLimit:
      return JoinLines({"下限位传感器信号一直处于触发状态，未改变；", "刚刚触发了上限位传感器；",
                        "判断下限位传感器信号未接入，请检查后再试；", "归零未完成；"});
    case Report::FarLimitNotLeftInTime:
      return JoinLines({"下限位传感器处于触发状态，移动离开下限位传感器的时间超过3秒，下限位传感器信号未变化；",
                        "判断下限位传感器信号未接入，请检查后再试；", "归零未完成；"});
    case Report::LimitAndOriginActive:
      return JoinLines({"其中一个极限传感器被触发，同时原点传感器也被触发，判断：",
                        "一种可能为原点传感器未接入，请检查后再试；",
                        "另一种可能为有一个极限传感器未接入，请检查后再试；", "归零未完成；"});
    case Report::DriveValuesMissing:
      return JoinLines({"圈脉冲数、脉冲长度或速度系数为0或无效，无法换算归零的速度和距离；",
                        "判断驱动器参数未读取完整，请重新打开通讯后再试；", "归零未完成；"});
    case Report::HomingTargetOutOfRange:
      return JoinLines({"归零移动的目标位置超出位置范围；", "请减小归零后偏移值，或将当前位置置零后再试；",
                        "归零未完成；"});
  }
  // A value outside the cases gives an empty text.
  return {};
}

// Throws std::out_of_range when the report has no timer.
void Form1::ApplyReport(engine::Report report) {
  // Enabling a timer that is already enabled changes nothing: a report
  // raised twice before its tick shows one box.
  QTimer* timer = ReportTimers.at(report);
  // Starting a running QTimer would begin its interval again: raised at 0 and 6 ms, the report
  // still ticks at 10 ms, not 16. WindowClosing stops the timers once, so none may start after it.
  if (!closing() && !timer->isActive()) timer->start();
}

void Form1::ReportTimer_Timer(engine::Report report) {
  // The timer repeats until stopped, so it stops before the box opens; a raise after this can
  // start it again.
  ReportTimers.at(report)->stop();
  if (closing()) return;
  Messages().Show(this, QStringLiteral("归零失败"), ReportText(report), MessageIcon::Error);
}
