/*
 * Runs a real Form1 against a simulated drive line and takes both down again. The constructor
 * changes settings that outlive the object, namely the port folder, the line kind and the message
 * service, and the destructor resets them, so rigs must not overlap. A test checks ok(), calls
 * Load and then Open, and from there acts through the form and the bounded waits.
 */
#include "tests/ui/support/window_rig.h"

#include "serial/line_kind.h"
#include "sim/tool_line.h"

#include <QApplication>
#include <QTest>

#include "engine/drive_session.h"
#include "serial/com_ports.h"
#include "ui/main_window/window_waits.h"

namespace ui_testing {

void RecordingMessages::Show(QWidget*, const QString& title, const QString& text, MessageIcon icon) {
  messages.push_back({title, text, icon});
  if (onShow) onShow(messages.back());
}

// Only notes the code and returns, so the test process lives on and the caller continues after the
// call.
void RecordingMessages::EndProcess(int code) { endCodes.push_back(code); }

WindowRig::WindowRig(sim::Options options, bool start) {
  if (!folder_.isValid()) {
    error_ = "no temporary folder";
    return;
  }
  port_folder_ = folder_.path().toStdString() + "/ports";
  serial::SetPortFolder(port_folder_);
  if (!serial::EnsurePortFolder(&error_)) return;
  options.portFolder = port_folder_;
  // The window's port is timed as the line the simulator plays (its
  // pseudo-terminal would be taken for the slowest line).
  serial::SetGivenLineKind(sim::ToolLineKind(options));
  // The options are moved away here, so the folder and line kind must be settled before.
  sim_ = std::make_unique<sim::Simulator>(std::move(options));
  if (start && !sim_->Start(&error_)) return;
  com_number_ = sim_->ComNumber();
  SetMessageService(&messages_);
  form_ = std::make_unique<Form1>();
  ok_ = true;
}

WindowRig::~WindowRig() {
  // The form goes first, while the recorder and simulator still exist, so messages raised during
  // closing are still recorded.
  if (form_) {
    form_->close();  // stops the threads and closes the port
    form_.reset();
  }
  SetMessageService(nullptr);
  if (sim_) sim_->Stop();
  serial::SetPortFolder("");
  serial::SetGivenLineKind(std::nullopt);
}

bool WindowRig::ReplaceSim(sim::Options options) {
  // Still 0 if the constructor left before reading it; the old simulator must be asked before it
  // is replaced.
  if (com_number_ == 0) com_number_ = sim_->ComNumber();
  sim_->Stop();
  options.portFolder = port_folder_;
  options.comNumber = com_number_;
  serial::SetGivenLineKind(sim::ToolLineKind(options));
  sim_ = std::make_unique<sim::Simulator>(std::move(options));
  return sim_->Start(&error_);
}

bool WindowRig::Load() {
  if (!form_->Load()) return false;
  form_->show();
  return true;
}

bool WindowRig::Open(const QString& baud) {
  Form1& form = *form_;
  const int port = form.ui.Combo1->findText(QStringLiteral("COM%1").arg(sim_->ComNumber()));
  if (port < 0) return false;
  form.ui.Combo1->setCurrentIndex(port);
  form.ui.Combo2->setCurrentIndex(form.ui.Combo2->findText(baud));
  if (!form.ui.Command1->isEnabled()) return false;
  form.Command1_Click();
  return WaitCycleEnded() && form.ui.Picture1->isEnabled() && form.ui.Picture2->isEnabled();
}

bool WindowRig::WaitCycleEnded(std::chrono::milliseconds limit) {
  return WaitFor([this] { return !form_->Timer1.isActive() && !form_->cycleControlsLocked(); }, limit);
}

bool WindowRig::WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  return ProcessEventsWithin(pred, limit);
}

bool WindowRig::Activate() {
  form_->activateWindow();
  return WaitFor([this] { return form_->isActiveWindow(); });
}

void WindowRig::ClickThroughWindow(QWidget* widget, Qt::MouseButton button, std::optional<QPoint> at) {
  const QPoint point = at.value_or(widget->rect().center());
  // The native window handle exists only once the window has been shown, so Load must come first.
  QTest::mouseClick(form_->windowHandle(), button, {}, widget->mapTo(form_.get(), point));
}

}  // namespace ui_testing
