// Axis selection: the hint line, and with communication open the wait for the
// axis to come to rest, the stop of the threads, the clearing and a new handshake.

#include <QSignalBlocker>

#include "engine/shared_state.h"
#include "ui/main_window/form1.h"
#include "ui/main_window/homing_texts.h"
#include "ui/main_window/window_waits.h"

void Form1::WriteHintLine() { WriteHintLine(engine::CurrentAxis.load()); }

void Form1::WriteHintLine(int axis) {
  const char* words = HomingModeDescription(engine::HomingModeByAxis[axis].load());
  if (!words) return;
  Text6[1]->setText(QStringLiteral("当前轴：轴 ") + QString::number(axis) + QStringLiteral(" ；") +
                    QString::fromUtf8(words) +
                    QString::number(engine::HomingOffsetByAxis[axis].load()) +
                    QStringLiteral(" 圈；"));
}

void Form1::Combo6_Click() {
  if (closing_ || ui.Combo6->currentIndex() < 0) return;
  if (cycle_locks_ > 0) {
    // Only code can select while the list is locked; a second cycle must not
    // begin inside the first, and the list keeps showing the axis in use.
    const QSignalBlocker quiet(ui.Combo6);
    ui.Combo6->setCurrentIndex(ui.Combo6->findData(static_cast<int>(engine::CurrentAxis.load())));
    return;
  }
  const auto chosen = static_cast<std::int16_t>(ui.Combo6->currentData().toInt());
  WriteHintLine(chosen);
  if (!communicationOpen()) {
    engine::CurrentAxis = chosen;
    return;
  }

  // From here to the start of the handshake nobody else may begin a cycle.
  CycleLock lock(*this);
  // The running motion or homing, and the polling that watches it, keep
  // talking to the axis they started on until every thread has stopped: the
  // new address takes effect only then, or a homing's next command and the
  // rest check would go to the other drive.
  if (engine::DriveHealthy.load()) {
    // No time limit: a motion that never ends keeps the window waiting, and
    // the stop button stays usable meanwhile.
    ProcessEventsUntil(
        [this] { return closing_ || (!engine::MotionBusy.load() && engine::HomingIdle.load()); });
    if (closing_) return;
  }
  if (!StopThreads()) return;
  engine::CurrentAxis = chosen;
  ClearDriveDisplay();
  ui.Combo5->setCurrentIndex(-1);
  engine::StopRequested = false;
  StartHandshake();
}
