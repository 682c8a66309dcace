#include "ui/main_window/handshake.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/drive_handshake.h"
#include "engine/polling_thread.h"
#include "engine/threads.h"
#include "numeric/number_format.h"
#include "protocol/drive_bits.h"
#include "protocol/drive_protocol.h"
#include "ui/main_window/connection_cycle.h"
#include "ui/main_window/form_controls.h"
#include "ui/main_window/parameter_boxes.h"
#include "ui/window_services/message_service.h"

namespace {

using engine::BoxFigure;
using engine::HandshakeStage;
using protocol::Result;

constexpr int kListOpen = 0;    // "常开"
constexpr int kListClosed = 1;  // "常闭"

constexpr const char* kTipAway = "向远离马达方向移动";
constexpr const char* kTipToward = "向靠近马达方向移动";

QString Shown(const std::string& text) {
  return QString::fromStdString(text);
}

// "轴1" + "    1不可用或者故障(" + "1" + ")，请检查硬件！"; only the first
// number has its four spaces.
QString FailureText(const QString& axis, int number, Result code) {
  const QString piece =
      number == 1 ? QStringLiteral("    1") : Shown(numeric::FormatInteger(number));
  return axis + piece + QStringLiteral("不可用或者故障(") + Shown(numeric::FormatInteger(code)) +
         QStringLiteral(")，请检查硬件！");
}

// One run of the handshake: the engine reads the drive, the window shows what
// each stage found.
class HandshakeRun {
 public:
  HandshakeRun(ConnectionCycle& cycle, FormControls& form)
      : cycle_(cycle),
        form_(form),
        ui_(form.ui),
        drive_([&cycle](int tries, std::int32_t pauseMs, const engine::HandshakeExchange& exchange) {
          // Each try with the port and axis of its moment.
          return cycle.TryOnPort(tries, pauseMs, exchange);
        }) {}

  void Steps() {
    form_.Timer1.stop();
    ui_.Combo5->setCurrentIndex(0);
    ui_.Text5->clear();

    const HandshakeStage scalings = drive_.ReadScalings();
    ShowBoxes(engine::HandshakeShows::kScalings);
    ShowSensorPolarity();
    if (!Continues(scalings)) return;
    if (drive_.readings().polarityUnreadable && !TellPolarityUnreadable()) return;

    const HandshakeStage parameters = drive_.ReadParameters();
    ShowBoxes(engine::HandshakeShows::kParameters);
    // The caption shows at once, not at the next refresh.
    if (drive_.figures().motorEnabled) cycle_.FlushEngineUpdates();
    ShowControlWord();
    if (!Continues(parameters)) return;
    Finish();
  }

 private:
  // A box whose figure no conversion can give shows nothing, nor its unit.
  // What a box shows now is what the drive holds: its unsaved mark compares
  // against it. A figure that did not come leaves the box, and its mark, as
  // they were.
  void ShowBoxes(engine::HandshakeShows stage) {
    for (const engine::Parameter& parameter : engine::Parameters()) {
      if (parameter.stage != stage) continue;
      const BoxFigure& figure = drive_.figures().boxes[parameter.id];
      const ParameterBox& place = BoxOf(parameter.id);
      QLineEdit* box = form_.Text2[place.box];
      QLabel* unit = place.unit >= 0 ? form_.Label1[place.unit] : nullptr;
      switch (figure.kind) {
        case BoxFigure::Kind::kKeep:
          break;
        case BoxFigure::Kind::kEmpty:
          box->clear();
          if (unit) unit->hide();
          form_.unsavedMarks.Read(place.box);
          break;
        case BoxFigure::Kind::kNumber:
          box->setText(Shown(engine::FormattedFigure(parameter.format, figure.number)));
          if (unit) unit->show();
          form_.unsavedMarks.Read(place.box);
          break;
      }
    }
  }

  // The lists are shown only for a drive that keeps a sensor polarity; each
  // takes the contact the field names, and keeps its choice for a field it
  // does not recognise.
  void ShowSensorPolarity() {
    const engine::HandshakeFigures& figures = drive_.figures();
    if (figures.polarityListsShown) {
      for (QWidget* control :
           {static_cast<QWidget*>(form_.Label1[55]), static_cast<QWidget*>(form_.Label1[56]),
            static_cast<QWidget*>(ui_.Combo3), static_cast<QWidget*>(ui_.Combo7)}) {
        control->setVisible(*figures.polarityListsShown);
      }
    }
    ShowContact(ui_.Combo7, figures.limitsContact);
    ShowContact(ui_.Combo3, figures.originContact);
  }

  static void ShowContact(QComboBox* list, std::optional<protocol::Contact> contact) {
    if (contact == protocol::Contact::kNormallyClosed) {
      list->setCurrentIndex(kListClosed);
    } else if (contact == protocol::Contact::kNormallyOpen) {
      list->setCurrentIndex(kListOpen);
    }
  }

  // False: the window began to close while the message was up.
  bool TellPolarityUnreadable() {
    ui_.Combo3->setCurrentIndex(-1);
    ui_.Combo7->setCurrentIndex(-1);
    Messages().Show(form_.owner(), QStringLiteral("提示信息"),
                    QStringLiteral("未能正确读取传感器有效状态参数"), MessageIcon::Information);
    return !cycle_.closing();
  }

  void ShowControlWord() {
    const std::optional<protocol::ControlFlags>& control = drive_.figures().control;
    if (!control) return;
    form_.ShowSensorControls(true);
    ui_.Check2->setChecked(control->initiallyFree);
    ui_.Check1->setChecked(control->motorReversed);
    // With the application's direction reversed, the left buttons move toward the motor.
    const bool reversed = control->appReversed;
    ui_.Check3->setChecked(reversed);
    const QString left = QString::fromUtf8(reversed ? kTipToward : kTipAway);
    const QString right = QString::fromUtf8(reversed ? kTipAway : kTipToward);
    form_.Command5[0]->setToolTip(left);
    form_.Command6[0]->setToolTip(left);
    form_.Command5[1]->setToolTip(right);
    form_.Command6[1]->setToolTip(right);
  }

  // False when the run ends here: the window is closing (no message, nothing
  // more), or a read it cannot do without failed (its numbered message, the
  // parameter panel disabled).
  bool Continues(HandshakeStage stage) {
    if (stage == HandshakeStage::kDone) return true;
    if (stage == HandshakeStage::kClosing) return false;
    const engine::HandshakeFailure& failure = *drive_.failure();
    Messages().Show(form_.owner(), QStringLiteral("错误信息"),
                    FailureText(AxisName(), failure.number, failure.code), MessageIcon::Error);
    if (!cycle_.closing()) {
      ui_.Picture2->setEnabled(false);
      // A save disables Command1 for its writes and leaves it to this run to
      // give it back. A drive that has gone fails every run, so without this
      // the port could only be closed with the window.
      cycle_.SetCycleControlEnabled(ui_.Command1, true);
    }
    return false;
  }

  // The message names the axis as the list shows it (empty after a reopen,
  // when the list shows no selection).
  QString AxisName() const { return ui_.Combo6->currentText(); }

  void Finish() {
    if (!form_.motionPanelEnabled()) {
      form_.SetMotionPanel(FormControls::MotionPanelState::kEnabled);
      ui_.Picture2->setEnabled(true);
      cycle_.SetCycleControlEnabled(ui_.Command1, true);
    }
    // Without a polling thread no reading would ever end a wait for rest:
    // the drive counts as given up, as after a long silence.
    if (!engine::StartThread(engine::PollingThread)) engine::GiveUpDrive();
  }

  ConnectionCycle& cycle_;
  FormControls& form_;
  Ui::Form1& ui_;
  engine::DriveHandshake drive_;
};

}  // namespace

void Handshake::Run() {
  HandshakeRun(cycle_, form_).Steps();
}
