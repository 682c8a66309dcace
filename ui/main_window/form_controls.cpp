#include "ui/main_window/form_controls.h"

#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <type_traits>
#include <utility>

#include "engine/axis_motion.h"
#include "engine/drive_session.h"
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
  engine::Session().SensorLampsVisible = shown;
}

namespace {

// Where the window shows what the engine reports, one row per report: the
// engine names what a figure or lamp is, and only these tables know which
// control shows it.
struct ReadoutPlace {
  engine::Readout readout;
  QLineEdit* Ui::Form1::*box;  // nullptr: Text2(text2)
  int text2;
};
constexpr ReadoutPlace kReadoutPlaces[] = {
    {engine::Readout::PositionDeviation, &Ui::Form1::Text1, -1},
    {engine::Readout::ActualPosition, &Ui::Form1::Text3, -1},
    {engine::Readout::TargetPosition, &Ui::Form1::Text4, -1},
    {engine::Readout::ActualCurrent, nullptr, 3},
    {engine::Readout::ActualSpeed, nullptr, 7},
    {engine::Readout::TotalTravel, nullptr, 15},
    {engine::Readout::PortState, nullptr, 18},
    {engine::Readout::DriveStatus, nullptr, 19},
    {engine::Readout::TotalTime, nullptr, 20},
};

struct UnitPlace {
  engine::UnitLabel unit;
  int label1;
};
constexpr UnitPlace kUnitPlaces[] = {
    {engine::UnitLabel::Amps, 23}, {engine::UnitLabel::Rpm, 26}, {engine::UnitLabel::Revolutions, 46}};

struct LampPlace {
  engine::Indicator indicator;
  Lamp* Ui::Form1::*lamp;
};
constexpr LampPlace kLampPlaces[] = {
    {engine::Indicator::FarLimit, &Ui::Form1::Shape2}, {engine::Indicator::NearLimit, &Ui::Form1::Shape3},
    {engine::Indicator::AtRest, &Ui::Form1::Shape4},   {engine::Indicator::Moving, &Ui::Form1::Shape5},
    {engine::Indicator::Origin, &Ui::Form1::Shape6},
};

}  // namespace

void FormControls::ApplyEngineText(engine::Readout readout, const QString& text) {
  for (const ReadoutPlace& place : kReadoutPlaces) {
    if (place.readout != readout) continue;
    QLineEdit* target = place.box ? ui.*place.box : Text2[static_cast<std::size_t>(place.text2)];
    if (target && target->text() != text) target->setText(text);
  }
}

void FormControls::ApplyEngineLabel(engine::UnitLabel unit) {
  for (const UnitPlace& place : kUnitPlaces) {
    if (place.unit == unit && Label1[static_cast<std::size_t>(place.label1)]) {
      Label1[static_cast<std::size_t>(place.label1)]->show();
    }
  }
}

void FormControls::ApplyEngineLamp(engine::Indicator indicator, engine::LampColour colour) {
  const QColor fill = colour == engine::LampColour::Red     ? kLampRed
                      : colour == engine::LampColour::Green ? kLampGreen
                                                            : ButtonFaceColour();
  for (const LampPlace& place : kLampPlaces) {
    if (place.indicator == indicator && ui.*place.lamp) (ui.*place.lamp)->setFillColour(fill);
  }
}

void FormControls::ApplyEngineCaption(const QString& caption) { ui.Command9->setText(caption); }

void FormControls::ApplyHomingButtonRed(bool red) {
  ui.Command2->setStyleSheet(red ? QStringLiteral("background-color: rgb(255, 0, 0);") : QString());
}
