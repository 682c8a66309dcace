// Axis selection: the hint line, and with communication open a connection
// cycle (connection_cycle.h) that brings the new axis in with a new handshake.

#include <QSignalBlocker>

#include "engine/drive_session.h"
#include "ui/main_window/connection_cycle.h"
#include "ui/main_window/form1.h"
#include "ui/window_services/homing_texts.h"

void Form1::WriteHintLine() { WriteHintLine(engine::Session().CurrentAxis.load()); }

void Form1::WriteHintLine(int axis) {
  const char* words = HomingModeDescription(engine::Session().HomingModeByAxis[axis].load());
  if (!words) return;
  Text6[1]->setText(QStringLiteral("当前轴：轴 ") + QString::number(axis) + QStringLiteral(" ；") +
                    QString::fromUtf8(words) +
                    QString::number(engine::Session().HomingOffsetByAxis[axis].load()) +
                    QStringLiteral(" 圈；"));
}

void Form1::Combo6_Click() {
  if (cycle_->closing() || ui.Combo6->currentIndex() < 0) return;
  if (cycle_->cycleControlsLocked()) {
    // Only code can select while the list is locked; a second cycle must not
    // begin inside the first, and the list keeps showing the axis in use.
    const QSignalBlocker quiet(ui.Combo6);
    ui.Combo6->setCurrentIndex(ui.Combo6->findData(static_cast<int>(engine::Session().CurrentAxis.load())));
    return;
  }
  const auto chosen = static_cast<std::int16_t>(ui.Combo6->currentData().toInt());
  WriteHintLine(chosen);
  ShowTrendAxis(chosen);
  if (!communicationOpen()) {
    engine::Session().CurrentAxis = chosen;
    return;
  }

  // The new address takes effect only once every thread has stopped: the
  // running motion or homing, and the polling that watches it, keep talking
  // to the axis they started on, or a homing's next command and the rest
  // check would go to the other drive.
  cycle_->Run([this, chosen] {
    // Told before the new axis is taken: the one left may still be running.
    cycle_->TellPossiblyMoving();
    if (cycle_->closing()) return false;
    engine::Session().CurrentAxis = chosen;
    return true;
  });
}
