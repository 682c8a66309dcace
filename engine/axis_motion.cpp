#include "engine/axis_motion.h"

#include "engine/drive_session.h"
#include "numeric/number_format.h"

namespace engine {
namespace {

AxisRecord* RecordOf(AxisId axis) {
  if (axis < 0 || axis >= kAxisAddresses) return nullptr;
  return &Session().Axes[static_cast<std::size_t>(axis)];
}

}  // namespace

AxisMotion MotionOf(AxisId axis) {
  const AxisRecord* record = RecordOf(axis);
  if (record == nullptr) return AxisMotion::kAtRest;
  if (record->unconfirmed.load()) return AxisMotion::kEndUnconfirmed;
  if (record->endsPending.load() > 0) return AxisMotion::kEnding;
  return record->turning.load() ? AxisMotion::kMoving : AxisMotion::kAtRest;
}

void EndGiven(AxisId axis) {
  if (AxisRecord* record = RecordOf(axis)) record->endsPending.fetch_add(1);
}

namespace {

void EndCameBack(AxisRecord& record) {
  // Never below 0: an end that was not announced (a stop sequence started by
  // a homing) comes back as well.
  int pending = record.endsPending.load();
  while (pending > 0 && !record.endsPending.compare_exchange_weak(pending, pending - 1)) {
  }
}

}  // namespace

void EndConfirmed(AxisId axis) {
  AxisRecord* record = RecordOf(axis);
  if (record == nullptr) return;
  // The drive took the command that ends motion: at rest until a reading
  // says otherwise.
  record->turning = false;
  record->unconfirmed = false;
  EndCameBack(*record);
}

void EndLost(AxisId axis) {
  AxisRecord* record = RecordOf(axis);
  if (record == nullptr) return;
  // Marked before the pending end is given back, so that nobody sees the
  // axis neither ending nor possibly moving in between.
  record->unconfirmed = true;
  EndCameBack(*record);
}

void MarkPossiblyMoving(AxisId axis) {
  if (AxisRecord* record = RecordOf(axis)) record->unconfirmed = true;
}

void SpeedRead(AxisId axis, bool turning) {
  AxisRecord* record = RecordOf(axis);
  if (record == nullptr) return;
  record->turning = turning;
  if (!turning) record->unconfirmed = false;
}

bool EndsPending() {
  for (const AxisRecord& record : Session().Axes) {
    if (record.endsPending.load() > 0) return true;
  }
  return false;
}

std::vector<AxisId> PossiblyMovingAxes() {
  std::vector<AxisId> axes;
  for (int axis = 0; axis < kAxisAddresses; ++axis) {
    if (Session().Axes[static_cast<std::size_t>(axis)].unconfirmed.load()) {
      axes.push_back(static_cast<AxisId>(axis));
    }
  }
  return axes;
}

bool AnyPossiblyMoving() { return !PossiblyMovingAxes().empty(); }

std::string PossiblyMovingText(const std::vector<AxisId>& axes) {
  if (axes.empty()) return {};
  std::string text;
  for (const AxisId axis : axes) {
    if (!text.empty()) text += "、";
    text += "轴" + numeric::FormatInteger(axis);
  }
  return text + "的停止未得到驱动器确认，电机可能仍在运动，请检查！";
}

}  // namespace engine
