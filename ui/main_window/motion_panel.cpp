#include "ui/main_window/motion_panel.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QValidator>
#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "engine/homing.h"
#include "engine/drive_session.h"
#include "engine/threads.h"
#include "engine/workers.h"
#include "numeric/number_format.h"
#include "ui/homing_dialog/form2.h"
#include "ui/main_window/focus_validation.h"
#include "ui/main_window/form_controls.h"
#include "ui/window_services/message_service.h"

namespace {

const char* const kErrorTitle = "错误信息";
const char* const kEnableCaption = "使能";
const char* const kPulseUnit = "脉冲";
const char* const kDistanceCaption = "移动距离";
const char* const kPositionCaption = "定位位置";
const char* const kNoDistance = "    错误，请输入移动距离；";
const char* const kNoPosition = "    错误，请输入定位位置；";
const char* const kBadNumber = "    输入的数值不合规范，请修改；";
const char* const kBadDistance = "    输入的不是有效的移动距离，请修改；";
const char* const kBadPosition = "    输入的不是有效的定位位置，请修改；";
const char* const kNoMinusLine1 = "    相对位移不可以输入负号[-]；";
const char* const kNoMinusLine2 = "    单击确定后负号[-]将被自动删除；";

// Text2(8): the pulses (position units) of one revolution.
constexpr int kRevolutionBox = 8;

// A whole number taken from a text or a product: either it has a value, or
// there was no number at all, or it lies beyond 32 bits.
enum class Outcome { Ok, NoNumber, OutOfRange };
struct Whole {
  Outcome outcome = Outcome::NoNumber;
  std::int32_t value = 0;
};

Whole WholeOf(double value) {
  const auto rounded = numeric::RoundToInt32(value);
  if (!rounded) return {Outcome::OutOfRange, 0};
  return {Outcome::Ok, *rounded};
}

std::optional<double> NumberOf(const QString& text) { return numeric::ParseNumber(text.toStdString()); }

Whole WholeOfText(const QString& text) {
  const auto number = NumberOf(text);
  if (!number) return {};
  return WholeOf(*number);
}

// Revolutions into pulses with the figure of Text2(8), which is first made a
// whole number. NoNumber: the figure is not shown (yet), or is 0 (the drive's
// resolution read 0: every distance would be 0 pulses, and an absolute move
// would run the axis to position 0 whatever was typed); OutOfRange: the
// figure or the product is beyond 32 bits.
Whole RevolutionsToPulses(const FormControls& form, double revolutions) {
  const QLineEdit* box = form.Text2[kRevolutionBox];
  const Whole steps = box ? WholeOfText(box->text()) : Whole{};
  if (steps.outcome != Outcome::Ok) return steps;
  if (steps.value == 0) return {};
  return WholeOf(revolutions * static_cast<double>(steps.value));
}

void ShowError(QWidget& owner, const QString& text) {
  Messages().Show(&owner, QString::fromUtf8(kErrorTitle), text, MessageIcon::Error);
}

// A whole number's value. A number beyond 32 bits is told; a figure that holds
// no number (Text4 before the first poll, Text2(8) before the handshake) is
// not: the window has simply nothing to compute with yet.
std::optional<std::int32_t> Settle(const FormControls& form, const Whole& whole) {
  if (whole.outcome == Outcome::Ok) return whole.value;
  if (whole.outcome == Outcome::OutOfRange) ShowError(*form.owner(), QString::fromUtf8(kBadNumber));
  return std::nullopt;
}

// A single-precision number holds the value (it does not overflow).
bool FitsSingle(double value) { return std::isfinite(value) && std::fabs(value) <= FLT_MAX; }

// Text5 takes only the characters its mode and unit allow, also from a paste,
// a drop or an input method; typed keys are filtered before this.
class Text5Characters final : public QValidator {
 public:
  Text5Characters(const MotionPanel& panel, QObject* parent) : QValidator(parent), panel_(panel) {}

  State validate(QString& input, int&) const override {
    for (const QChar c : input) {
      if (!panel_.Text5Accepts(c)) return Invalid;
    }
    return Acceptable;
  }

 private:
  const MotionPanel& panel_;
};

// A command for the selected axis of this moment: the worker never looks at
// the selection again.
bool StartWorker(void (*body)(engine::AxisId)) {
  return engine::StartBusWorker(body, engine::Session().CurrentAxis.load());
}

}  // namespace

MotionPanel::MotionPanel(FormControls& form, FocusValidator& validator)
    : QObject(form.owner()), form_(form), validator_(validator) {
  Ui::Form1& ui = form_.ui;
  connect(ui.Command9, &QPushButton::clicked, this, [this] { Command9_Click(); });
  connect(ui.Command2, &QPushButton::clicked, this, [this] { Command2_Click(); });
  connect(ui.Command4, &QPushButton::clicked, this, [this] { Command4_Click(); });
  connect(ui.Command7, &QPushButton::clicked, this, [this] { Command7_Click(); });
  connect(ui.Command8, &QPushButton::clicked, this, [this] { Command8_Click(); });
  connect(ui.Command10, &QPushButton::clicked, this, [this] { Command10_Click(); });
  for (int index : {0, 1}) {
    connect(form_.Command6[index], &QPushButton::clicked, this, [this, index] { Command6_Click(index); });
    form_.Command5[index]->installEventFilter(this);
  }
  // A click on an option that is already selected runs its handler too; a
  // selection by the keyboard comes as a toggle. Running twice does no harm.
  for (QRadioButton* option : {ui.Option1, ui.Option2}) {
    const auto handler = option == ui.Option1 ? &MotionPanel::Option1_Click : &MotionPanel::Option2_Click;
    connect(option, &QRadioButton::clicked, this, handler);
    connect(option, &QRadioButton::toggled, this, [this, handler](bool on) {
      if (on) (this->*handler)();
    });
  }
  // A choice from the list (the same entry too) and a selection by code both empty Text5.
  connect(ui.Combo5, &QComboBox::activated, this, &MotionPanel::Combo5_Click);
  connect(ui.Combo5, &QComboBox::currentIndexChanged, this, &MotionPanel::Combo5_Click);

  ui.Text5->installEventFilter(this);
  ui.Text5->setValidator(new Text5Characters(*this, ui.Text5));
  ui.Text3->installEventFilter(this);
  for (QLineEdit* box : {ui.Text3, ui.Text5}) box->setContextMenuPolicy(Qt::NoContextMenu);
  validator_.Guard(ui.Text5, [this] { return Text5MayLeave(); });

  // What can take a held JOG's release away: the window losing activation or
  // being blocked by a modal box, hidden or closed, and the whole program
  // going to the background.
  form_.owner()->installEventFilter(this);
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state != Qt::ApplicationActive) EndHeldJog();
  });
}

bool MotionPanel::Idle() const {
  if (cycle_running_ && cycle_running_()) return false;
  return !engine::WorkersHeld() && !engine::Session().MotionBusy.load() && engine::Session().HomingIdle.load();
}

bool MotionPanel::RevolutionUnit() const {
  return form_.ui.Combo5->currentText() != QString::fromUtf8(kPulseUnit);
}

bool MotionPanel::AbsoluteMode() const { return form_.ui.Option2->isChecked(); }

bool MotionPanel::Text5Accepts(QChar c) const {
  if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) return true;
  if (c == QLatin1Char('.')) return RevolutionUnit();
  if (c == QLatin1Char('-')) return AbsoluteMode();
  return false;
}

void MotionPanel::ShowError(const QString& text) { ::ShowError(*form_.owner(), text); }

// --- buttons ---

void MotionPanel::Command9_Click() {
  if (!Idle()) return;
  // The caption follows the worker's success through the coalesced updates:
  // bring it up to date before deciding by it, and start nothing while the
  // last click's worker has not ended (it may still be waiting for the bus).
  if (flush_updates_) flush_updates_();
  if (enable_pending_->load()) return;
  void (*const body)(engine::AxisId) =
      form_.ui.Command9->text() == QString::fromUtf8(kEnableCaption) ? engine::EnableThread : engine::FreeThread;
  const engine::AxisId axis = engine::Session().CurrentAxis.load();
  enable_pending_->store(true);
  const auto pending = enable_pending_;
  if (!engine::StartBusWorker([body, axis, pending] {
        body(axis);
        pending->store(false);
      })) {
    enable_pending_->store(false);
  }
}

void MotionPanel::Command2_Click() {
  if (!Idle()) return;
  const int axis = engine::Session().CurrentAxis.load();
  if (axis < 0 || axis >= engine::kHomingTableSize) return;
  // An unknown mode starts nothing (StartHoming refuses it).
  engine::StartHoming(engine::Session().HomingModeByAxis[axis].load(), engine::Session().HomingOffsetByAxis[axis].load());
}

void MotionPanel::Command4_Click() {
  if (!Idle()) return;
  StartWorker(engine::SetZeroThread);
}

void MotionPanel::Command7_Click() {
  // Stop-only (no drive polled, an axis possibly moving): the stop goes to
  // the axes that may run, not to a selected drive that may not answer.
  if (!form_.motionPanelEnabled()) {
    engine::StopPossiblyMoving();
    return;
  }
  engine::RequestAbort();
}

void MotionPanel::Command8_Click() {
  if (!Idle()) return;
  Form2 dialog(form_.owner(), form_.Text6[1]);
  dialog.exec();
}

// --- JOG ---

void MotionPanel::Command5_MouseDown(int index) {
  ++held_presses_;
  ended_presses_ = 0;  // a release owed by an earlier press can no longer come
  jog_axis_ = engine::Session().CurrentAxis.load();
  if (!Idle()) return;
  if (index == 1) {
    if (!engine::Session().NearLimitActive.load()) jog_started_ = StartWorker(engine::JogTowardThread) || jog_started_;
  } else {
    if (!engine::Session().FarLimitActive.load()) jog_started_ = StartWorker(engine::JogAwayThread) || jog_started_;
  }
}

void MotionPanel::Command5_MouseUp() {
  if (held_presses_ > 0) {
    --held_presses_;
  } else if (ended_presses_ > 0) {
    --ended_presses_;  // this press was already ended by its enable
    return;
  }
  // Always, also after a refused press: the drive must not keep running.
  EndJog();
}

void MotionPanel::EndHeldJog() {
  if (held_presses_ == 0) return;
  ended_presses_ += held_presses_;
  held_presses_ = 0;
  EndJog();
}

void MotionPanel::EndJog() {
  // While workers are held (the window talks on the port itself) both starts
  // send nothing: a JOG held before was ended before they were held, and
  // presses since were refused.
  if (std::exchange(jog_started_, false)) {
    engine::StartEndOfMotion(engine::EndJogThread, jog_axis_);
  } else {
    engine::StartBusWorker(engine::EndRefusedJogThread, jog_axis_);
  }
}

// --- moves ---

bool MotionPanel::Text5MayLeave() {
  const QString text = form_.ui.Text5->text();
  if (text.isEmpty() || NumberOf(text)) return true;
  ShowError(QString::fromUtf8(AbsoluteMode() ? kBadPosition : kBadDistance));
  return false;
}

std::optional<std::int32_t> MotionPanel::RelativeTarget(bool higher) {
  const auto number = NumberOf(form_.ui.Text5->text());
  if (!number) {
    ShowError(QString::fromUtf8(kBadNumber));
    return std::nullopt;
  }
  Whole pulses = WholeOf(*number);
  if (RevolutionUnit()) {
    // "+" reads the revolutions in single precision, "-" in double; the
    // caller has made sure that a single holds the number.
    const double revolutions = higher ? static_cast<double>(static_cast<float>(*number)) : *number;
    pulses = RevolutionsToPulses(form_, revolutions);
  }
  const auto distance = Settle(form_, pulses);
  if (!distance) return std::nullopt;
  const auto present = Settle(form_, WholeOfText(form_.ui.Text4->text()));
  if (!present) return std::nullopt;
  return Settle(form_, WholeOf(static_cast<double>(*present) + (higher ? *distance : -static_cast<double>(*distance))));
}

std::optional<std::int32_t> MotionPanel::AbsoluteTarget() {
  const auto number = NumberOf(form_.ui.Text5->text());
  if (!number) {
    ShowError(QString::fromUtf8(kBadNumber));
    return std::nullopt;
  }
  return Settle(form_, RevolutionUnit() ? RevolutionsToPulses(form_, *number) : WholeOf(*number));
}

bool MotionPanel::StartMove(std::int32_t target) {
  engine::Session().MoveTarget = target;
  const engine::AxisId axis = engine::Session().CurrentAxis.load();
  move_pending_->store(true);
  const auto pending = move_pending_;
  if (engine::StartBusWorker([axis, pending] {
        engine::MoveThread(axis);
        pending->store(false);
      })) {
    return true;
  }
  move_pending_->store(false);
  return false;
}

bool MotionPanel::InputPresent(const char* whenEmpty) {
  const QString text = form_.ui.Text5->text();
  if (text.isEmpty()) {
    ShowError(QString::fromUtf8(whenEmpty));
    return false;
  }
  // Revolutions must fit a single-precision number, whichever button.
  if (RevolutionUnit()) {
    const auto number = NumberOf(text);
    if (!number || !FitsSingle(*number)) {
      ShowError(QString::fromUtf8(kBadNumber));
      return false;
    }
  }
  return true;
}

void MotionPanel::Command6_Click(int index) { StartRelativeMove(index == 1); }

bool MotionPanel::StartRelativeMove(bool higher) {
  if (!InputPresent(kNoDistance) || !Idle()) return false;
  if (higher ? engine::Session().NearLimitActive.load() : engine::Session().FarLimitActive.load()) return false;
  const auto target = RelativeTarget(higher);
  return target && StartMove(*target);
}

void MotionPanel::Command10_Click() {
  if (!InputPresent(kNoPosition) || !Idle()) return;
  const auto target = AbsoluteTarget();
  if (!target) return;
  const auto present = Settle(form_, WholeOfText(form_.ui.Text4->text()));
  if (!present) return;
  if (*target == *present) return;
  if (*target > *present ? engine::Session().NearLimitActive.load() : engine::Session().FarLimitActive.load()) return;
  StartMove(*target);
}

// --- mode and unit ---

void MotionPanel::Option1_Click() {
  Ui::Form1& ui = form_.ui;
  if (!ui.Option1->isChecked()) return;
  form_.Command6[0]->show();
  form_.Command6[1]->show();
  ui.Command10->hide();
  form_.Label1[27]->setText(QString::fromUtf8(kDistanceCaption));
  ui.Text5->setAccessibleName(QString::fromUtf8(kDistanceCaption));
  if (!ui.Text5->text().contains(QLatin1Char('-'))) return;
  ShowError(JoinLines({kNoMinusLine1, kNoMinusLine2}));
  ui.Text5->setText(ui.Text5->text().remove(QLatin1Char('-')));
}

void MotionPanel::Option2_Click() {
  Ui::Form1& ui = form_.ui;
  if (!ui.Option2->isChecked()) return;
  ui.Command10->show();
  form_.Command6[0]->hide();
  form_.Command6[1]->hide();
  form_.Label1[27]->setText(QString::fromUtf8(kPositionCaption));
  ui.Text5->setAccessibleName(QString::fromUtf8(kPositionCaption));
}

void MotionPanel::Combo5_Click() { form_.ui.Text5->clear(); }

// --- events ---

bool MotionPanel::FilterText5Key(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      return false;
    default:
      break;
  }
  const QString text = event->text();
  // Keys that type nothing (arrows, Home, End, modifiers) move the cursor as usual.
  if (text.isEmpty()) return false;
  for (const QChar c : text) {
    if (!Text5Accepts(c)) return true;
  }
  return false;
}

bool MotionPanel::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  Ui::Form1& ui = form_.ui;

  if (watched == form_.owner()) {
    switch (type) {
      case QEvent::WindowDeactivate:
      case QEvent::WindowBlocked:
      case QEvent::Hide:
      case QEvent::Close:
        EndHeldJog();
        break;
      default:
        break;
    }
    return false;
  }

  if (watched == ui.Text5) {
    return type == QEvent::KeyPress && FilterText5Key(static_cast<QKeyEvent*>(event));
  }

  if (watched == ui.Text3) {
    if (type != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    // The keyboard may still move the focus on.
    if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) return false;
    return !key->text().isEmpty() || key->key() == Qt::Key_Delete;
  }

  for (int index : {0, 1}) {
    QPushButton* button = form_.Command5[index];
    if (watched != button) continue;
    switch (type) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
        // Filters see the mouse of a disabled button too; it is not a press.
        if (button->isEnabled()) Command5_MouseDown(index);
        break;
      case QEvent::MouseButtonRelease:
        if (button->isEnabled()) Command5_MouseUp();
        break;
      case QEvent::EnabledChange:
        if (!button->isEnabled()) EndHeldJog();
        break;
      case QEvent::ActivationChange:
        if (!button->isActiveWindow()) EndHeldJog();
        break;
      case QEvent::Hide:
      case QEvent::FocusOut:
      case QEvent::UngrabMouse:
      case QEvent::ParentChange:
        EndHeldJog();
        break;
      default:
        break;
    }
    return false;
  }
  return false;
}
