// Start-up, port and baud selection, opening and closing communication, and
// closing the window.

#include <QLineEdit>

#include <optional>

#include "engine/drive_session.h"
#include "protocol/line_health.h"
#include "serial/com_ports.h"
#include "serial/port_listing.h"
#include "serial/serial_port.h"
#include "ui/main_window/connection_cycle.h"
#include "ui/main_window/form1.h"
#include "ui/main_window/port_tips.h"
#include "ui/window_services/message_service.h"

namespace {

const QColor kConnectedFill(0, 255, 0);
const QColor kDisconnectedFill(128, 128, 128);
// The device each entry of the port list named when the list was filled (its
// canonical path) is kept in its own role; the entry's tool tip begins with
// it, so that the operator sees the very device that 开启通信 opens, and says
// what kind of line it is. The entry's item data stays its COM number.
using port_tips::kListedDeviceRole;

// The closed list shows the chosen entry's tip as its own tool tip (the
// entries' tool tips show only while the list is open).
void ShowChosenDevice(QComboBox& list) { list.setToolTip(list.currentData(Qt::ToolTipRole).toString()); }

// Enables Command1 when both lists have a choice, disables it when this one has none.
void PortOrBaudChosen(ConnectionCycle& cycle, QPushButton& command1, const QComboBox& self,
                      const QComboBox& other) {
  if (self.currentText().isEmpty()) {
    cycle.SetCycleControlEnabled(&command1, false);
  } else if (!other.currentText().isEmpty() && !command1.isEnabled()) {
    cycle.SetCycleControlEnabled(&command1, true);
  }
}

}  // namespace

bool Form1::Load() {
  engine::ResetSession();
  engine::Session().CounterFrequency = engine::CounterTicksPerSecond();
  for (auto& mode : engine::Session().HomingModeByAxis) mode = engine::kHomeOnOrigin;
  for (auto& offset : engine::Session().HomingOffsetByAxis) offset = 1;
  engine::Session().HomingIdle = true;

  // What the form cannot say about its start: hidden controls.
  ui.Command10->hide();
  for (int unit : {17, 20, 21, 22, 23, 24, 25, 26, 32, 33, 34, 35, 46}) {
    if (Label1[unit]) Label1[unit]->hide();
  }

  ui.Combo5->setCurrentIndex(0);
  ui.Text5->clear();

  ui.Combo6->clear();
  for (int axis = 1; axis <= 6; ++axis) {
    ui.Combo6->addItem(QStringLiteral("轴%1").arg(axis), axis);
  }
  ui.Combo6->setCurrentIndex(0);  // sets CurrentAxis and the hint line

  // No thread runs and none is asked to stop: ResetSharedState cleared both.

  FillPortList();
  return !ended_;
}

// Opens no device: an open raises DTR and RTS (port_listing.h). One scan
// decides both what is listed and which device each entry will open.
void Form1::FillPortList() {
  ui.Combo1->clear();
  const auto devices = serial::ResolveComDevices();
  for (int n = serial::kFirstComNumber; n <= serial::kLastComNumber; ++n) {
    const std::string& device = devices[n - serial::kFirstComNumber];
    if (!serial::ListableDevice(device)) continue;
    ui.Combo1->addItem(QStringLiteral("COM%1").arg(n), n);
    const int entry = ui.Combo1->count() - 1;
    ui.Combo1->setItemData(entry, QString::fromStdString(device), kListedDeviceRole);
    // Read from sysfs: still no open.
    const std::string tip = port_tips::ListedPortTip(device, serial::DetectLineKind(device));
    ui.Combo1->setItemData(entry, QString::fromStdString(tip), Qt::ToolTipRole);
  }
  if (ui.Combo1->count() == 0) {
    Messages().Show(this, QStringLiteral("终止运行"),
                    QStringLiteral("自动识别串口号最大COM32，请检查系统分配的串口号是否超过32；"),
                    MessageIcon::Error);
    EndProcess();
    return;
  }
  ui.Combo1->setCurrentIndex(0);
  // The first entry became current as it was added, before it had its device.
  ShowChosenDevice(*ui.Combo1);
}

void Form1::Combo1_Click() {
  ShowChosenDevice(*ui.Combo1);
  PortOrBaudChosen(*cycle_, *ui.Command1, *ui.Combo1, *ui.Combo2);
}

void Form1::Combo2_Click() { PortOrBaudChosen(*cycle_, *ui.Command1, *ui.Combo2, *ui.Combo1); }

void Form1::Command1_Click() {
  if (cycle_->closing() || ended_) return;
  if (!communicationOpen()) {
    OpenCommunication();
  } else {
    CloseCommunication();
  }
}

void Form1::OpenCommunication() {
  ui.Command1->setText(QString::fromUtf8(kCaptionClose));
  ui.Shape1->setFillColour(kConnectedFill);
  // The device the entry named when the list was filled, not what its number
  // names now: a link moved since (a simulator stopped, an adapter plugged in
  // again) must not send the drives' commands to another device. When that
  // device is gone the open fails like any other.
  const std::string device = ui.Combo1->currentData(kListedDeviceRole).toString().toStdString();
  const int baud = ui.Combo2->currentText().toInt();
  engine::Session().PortHandle = serial::OpenDevice(device, baud, 8, serial::kOneStopBit, serial::kEvenParity);
  if (engine::Session().PortHandle.load() == 0) {
    Messages().Show(this, QStringLiteral("提示信息"), QStringLiteral("打开串口失败"), MessageIcon::Error);
    EndProcess();
    return;
  }
  // The line's health counts this session's exchanges, from the handshake on.
  protocol::ResetLineHealth();
  ui.Combo1->setEnabled(false);
  // The disabled list tells what was opened and what the open achieved.
  if (const std::optional<serial::OpenedLine> line = serial::OpenedLineOf(engine::Session().PortHandle.load())) {
    ui.Combo1->setToolTip(QString::fromStdString(port_tips::OpenPortTip(*line)));
  }
  ui.Combo2->setEnabled(false);
  ui.Command11->setEnabled(true);
  cycle_->SetCycleControlEnabled(ui.Combo6, true);
  cycle_->RestartHandshake();
}

void Form1::CloseCommunication() {
  if (engine::Session().MotionBusy.load() || !engine::Session().HomingIdle.load()) {
    Messages().Show(this, QStringLiteral("不能操作"),
                    JoinLines({"等待归零动作完成或者运动动作完成；",
                               "或单击中断，终止归零动作或者其他运动动作；"}),
                    MessageIcon::Error);
    return;
  }
  // A second click on Command1 while the threads stop must not close twice.
  CycleLock lock(*cycle_);
  if (!cycle_->EndHeldMotion() || !cycle_->StopThreads()) return;
  // Told before the port closes: nothing can stop such an axis afterwards.
  cycle_->TellPossiblyMoving();
  if (cycle_->closing()) return;
  ui.Command1->setText(QString::fromUtf8(kCaptionOpen));
  ui.Shape1->setFillColour(kDisconnectedFill);
  const serial::Handle handle = engine::Session().PortHandle.exchange(0);
  serial::ClosePort(handle);
  ui.Combo1->setEnabled(true);
  ShowChosenDevice(*ui.Combo1);
  ui.Combo2->setEnabled(true);
  // An open trend window stays, with what it has recorded.
  ui.Command11->setEnabled(false);
  cycle_->SetCycleControlEnabled(ui.Combo6, false);
  ClearDriveDisplay();
  // No port: the stop button could not reach any axis either.
  SetMotionPanel(MotionPanelState::kDisabled);
  ui.Combo6->setCurrentIndex(-1);  // CurrentAxis keeps its value
}

void Form1::WindowClosing() {
  // Nothing more may start: no handshake, no report box.
  if (!cycle_->BeginClosing()) return;
  for (auto& [report, timer] : ReportTimers) timer->stop();
  // The trend window is a window of its own: it closes with this one, or the
  // application would stay open for it.
  CloseTrendWindow();
  cycle_->EndThreadsForGood();
  // The last word before the port closes with the program: an axis whose
  // stop was never confirmed may run on after it.
  cycle_->TellPossiblyMoving();
  const serial::Handle handle = engine::Session().PortHandle.exchange(0);
  serial::ClosePort(handle);
}

void Form1::EndProcess() {
  ended_ = true;
  Messages().EndProcess(1);
}
