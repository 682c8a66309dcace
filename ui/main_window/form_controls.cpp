#include "ui/main_window/form_controls.h"

#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <type_traits>
#include <utility>

#include "engine/axis_motion.h"
#include "engine/shared_state.h"
#include "ui/main_window/parameter_boxes.h"

namespace {

const QColor kLampRed(255, 0, 0);
const QColor kLampGreen(0, 255, 0);

}  // namespace

QColor ButtonFaceColour() { return QPalette().color(QPalette::Button); }

void FormControls::SetUp() {
  ui.setupUi(&window_);
  const auto gather = [this](auto& array, const char* name) {
    using Widget = std::remove_pointer_t<typename std::decay_t<decltype(array)>::value_type>;
    for (std::size_t i = 0; i < array.size(); ++i) {
      array[i] =
          window_.findChild<Widget*>(QStringLiteral("%1_%2").arg(QLatin1String(name)).arg(i));
    }
  };
  gather(Text2, "Text2");
  gather(Label1, "Label1");
  gather(Text6, "Text6");
  gather(Command5, "Command5");
  gather(Command6, "Command6");
  // Only the parameters' boxes show what a handshake read.
  auto parameterBoxes = decltype(Text2){};
  for (const ParameterBox& parameter : ParameterBoxes())
    parameterBoxes[parameter.box] = Text2[parameter.box];
  unsavedMarks.Watch(parameterBoxes);
}

void FormControls::ClearPolledDisplay() {
  ui.Text1->clear();
  ui.Text3->clear();
  ui.Text4->clear();
  for (auto* lamp : {ui.Shape2, ui.Shape3, ui.Shape4, ui.Shape5, ui.Shape6}) {
    lamp->setFillColour(ButtonFaceColour());
  }
}

void FormControls::ClearDriveDisplay() {
  ClearPolledDisplay();
  // The boxes stop showing a drive here (an axis change, the writes of a
  // save, closing the communication) until a handshake fills them again. An
  // emptied box is no edit of the operator's, and what this drive held says
  // nothing about the next one, so every mark goes. Closing too: the boxes
  // lose their texts, and the reopened port may lead to another drive.
  // Forgotten first, so that emptying the boxes marks nothing.
  unsavedMarks.Forget();
  for (auto* box : Text2) {
    if (box) box->clear();
  }
  // The parameters' units, and those of the polled figures (actual current,
  // actual speed, travel) that share the panel.
  for (const ParameterBox& parameter : ParameterBoxes()) {
    if (parameter.unit >= 0 && Label1[parameter.unit]) Label1[parameter.unit]->hide();
  }
  for (int unit : {23, 26, 46}) {
    if (Label1[unit]) Label1[unit]->hide();
  }
  ui.Check1->setChecked(false);
  ui.Check2->setChecked(false);
  ui.Check3->setChecked(false);
  SetMotionPanel(MotionPanelState::kStopOnlyIfMoving);
  ui.Picture2->setEnabled(false);
  ui.Combo5->setCurrentIndex(-1);
}

void FormControls::SetMotionPanel(MotionPanelState state) {
  // Whatever the panel was, its controls get their own enabling back first.
  for (const auto& [control, enabled] : std::exchange(stop_only_kept_, {})) {
    control->setEnabled(enabled);
  }
  const bool stopOnly = state == MotionPanelState::kStopOnlyIfMoving && engine::AnyPossiblyMoving();
  ui.Picture1->setEnabled(state == MotionPanelState::kEnabled || stopOnly);
  if (!stopOnly) return;
  for (QWidget* control : ui.Picture1->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (control == ui.Command7) continue;
    stop_only_kept_[control] = !control->testAttribute(Qt::WA_ForceDisabled);
    control->setEnabled(false);
  }
}

bool FormControls::motionPanelEnabled() const {
  return ui.Picture1->isEnabled() && stop_only_kept_.empty();
}

void FormControls::SetPanelControlEnabled(QWidget* control, bool enabled) {
  if (const auto kept = stop_only_kept_.find(control); kept != stop_only_kept_.end()) {
    kept->second = enabled;
  } else {
    control->setEnabled(enabled);
  }
}

void FormControls::ShowSensorControls(bool shown) {
  SetPanelControlEnabled(ui.Frame1, shown);
  SetPanelControlEnabled(ui.Command2, shown);
  for (const int label : {41, 42, 43}) Label1[label]->setVisible(shown);
  for (auto* lamp : {ui.Shape2, ui.Shape3, ui.Shape6}) lamp->setVisible(shown);
  engine::SensorLampsVisible = shown;
}

void FormControls::ApplyEngineText(engine::TextBox box, const QString& text) {
  QLineEdit* target = nullptr;
  switch (box) {
    case engine::TextBox::Text1: target = ui.Text1; break;
    case engine::TextBox::Text3: target = ui.Text3; break;
    case engine::TextBox::Text4: target = ui.Text4; break;
    case engine::TextBox::Text2_3: target = Text2[3]; break;
    case engine::TextBox::Text2_7: target = Text2[7]; break;
    case engine::TextBox::Text2_15: target = Text2[15]; break;
    case engine::TextBox::Text2_18: target = Text2[18]; break;
    case engine::TextBox::Text2_19: target = Text2[19]; break;
    case engine::TextBox::Text2_20: target = Text2[20]; break;
  }
  if (target && target->text() != text) target->setText(text);
}

void FormControls::ApplyEngineLabel(engine::Label label) {
  const int index = label == engine::Label::Label1_23 ? 23 : label == engine::Label::Label1_26 ? 26 : 46;
  if (Label1[index]) Label1[index]->show();
}

void FormControls::ApplyEngineLamp(engine::Lamp lamp, engine::LampColour colour) {
  Lamp* target = nullptr;
  switch (lamp) {
    case engine::Lamp::Shape2: target = ui.Shape2; break;
    case engine::Lamp::Shape3: target = ui.Shape3; break;
    case engine::Lamp::Shape4: target = ui.Shape4; break;
    case engine::Lamp::Shape5: target = ui.Shape5; break;
    case engine::Lamp::Shape6: target = ui.Shape6; break;
  }
  const QColor fill = colour == engine::LampColour::Red     ? kLampRed
                      : colour == engine::LampColour::Green ? kLampGreen
                                                            : ButtonFaceColour();
  if (target) target->setFillColour(fill);
}

void FormControls::ApplyEngineCaption(const QString& caption) { ui.Command9->setText(caption); }

void FormControls::ApplyHomingButtonRed(bool red) {
  ui.Command2->setStyleSheet(red ? QStringLiteral("background-color: rgb(255, 0, 0);") : QString());
}
