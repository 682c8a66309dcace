#include "ui/main_window/form1.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "engine/form_view.h"
#include "engine/shared_state.h"
#include "engine/wait.h"
#include "ui/main_window/focus_validation.h"
#include "ui/main_window/handshake.h"
#include "ui/main_window/motion_panel.h"
#include "ui/main_window/parameter_panel.h"
#include "ui/main_window/qt_form_view.h"
#include "ui/main_window/window_waits.h"

namespace {

// Every one-shot timer of the window ticks 10 ms after it is enabled.
constexpr int kOneShotMs = 10;

const QColor kLampRed(255, 0, 0);
const QColor kLampGreen(0, 255, 0);

}  // namespace

QColor ButtonFaceColour() { return QPalette().color(QPalette::Button); }

Form1::Form1(QWidget* parent)
    : QWidget(parent),
      view_(std::make_unique<QtFormView>(*this)),
      pump_(std::make_unique<QtEventPump>()),
      handshake_(std::make_unique<Handshake>(*this)) {
  ui.setupUi(this);
  // A normal top-level window (it keeps its task-bar entry) of fixed size,
  // with a close button and neither minimise nor maximise.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(size());
  GatherControlArrays();
  CreateTimers();
  ConnectHandlers();
  validator_ = new FocusValidator(this);
  motion_ = new MotionPanel(*this, *validator_);
  parameters_ = new ParameterPanel(*this, *validator_);
  engine::SetView(view_.get());
  engine::SetThreadEventPump(pump_.get());
}

Form1::~Form1() {
  // A window destroyed without closing (tests) still stops what it started;
  // after a close this does nothing.
  WindowClosing();
  engine::SetThreadEventPump(nullptr);
  engine::SetView(nullptr);
}

void Form1::GatherControlArrays() {
  const auto gather = [this](auto& array, const char* name) {
    using Widget = std::remove_pointer_t<typename std::decay_t<decltype(array)>::value_type>;
    for (std::size_t i = 0; i < array.size(); ++i) {
      array[i] = findChild<Widget*>(QStringLiteral("%1_%2").arg(QLatin1String(name)).arg(i));
    }
  };
  gather(Text2, "Text2");
  gather(Label1, "Label1");
  gather(Text6, "Text6");
  gather(Command5, "Command5");
  gather(Command6, "Command6");
}

void Form1::CreateTimers() {
  Timer1.setInterval(kOneShotMs);
  connect(&Timer1, &QTimer::timeout, this, &Form1::Timer1_Timer);
  for (const auto report :
       {engine::Report::Timer3, engine::Report::Timer4, engine::Report::Timer5, engine::Report::Timer6,
        engine::Report::Timer7, engine::Report::Timer8, engine::Report::Timer9, engine::Report::Timer10,
        engine::Report::Timer12, engine::Report::DriveValuesMissing,
        engine::Report::HomingTargetOutOfRange}) {
    auto* timer = new QTimer(this);
    timer->setInterval(kOneShotMs);
    connect(timer, &QTimer::timeout, this, [this, report] { ReportTimer_Timer(report); });
    ReportTimers[report] = timer;
  }
}

void Form1::ConnectHandlers() {
  // Selections made by code count as clicks, as the lists' handlers expect.
  connect(ui.Combo1, &QComboBox::currentIndexChanged, this, &Form1::Combo1_Click);
  connect(ui.Combo2, &QComboBox::currentIndexChanged, this, &Form1::Combo2_Click);
  connect(ui.Combo6, &QComboBox::currentIndexChanged, this, &Form1::Combo6_Click);
  connect(ui.Command1, &QPushButton::clicked, this, &Form1::Command1_Click);
}

void Form1::closeEvent(QCloseEvent* event) {
  WindowClosing();
  event->accept();  // the close is never refused
}

bool Form1::StopThreads() {
  engine::StopRequested = true;
  ProcessEventsUntil([this] { return closing_ || engine::ActiveThreadCount.load() == 0; });
  if (closing_) return false;
  // The threads have ended; what they showed last is applied before anything
  // is cleared, so no late refresh paints over the cleared window.
  FlushEngineUpdates();
  return true;
}

void Form1::FlushEngineUpdates() { view_->Flush(); }

std::uint64_t Form1::EngineRefreshes() const { return view_->refreshes(); }

std::optional<protocol::Result> Form1::TryOnPort(
    int tries, std::int32_t pauseMs,
    const std::function<protocol::Result(serial::Handle, protocol::Slave)>& exchange) {
  protocol::Result result = protocol::kNoAnswer;
  for (int attempt = 0; attempt < tries; ++attempt) {
    result = exchange(engine::PortHandle.load(), engine::CurrentAxis.load());
    if (result == protocol::kOk) break;
    if (pauseMs > 0) {
      engine::WaitMs(pauseMs);
      if (closing_) return std::nullopt;
    }
  }
  return result;
}

void Form1::ClearDriveDisplay() {
  ui.Text1->clear();
  ui.Text3->clear();
  ui.Text4->clear();
  for (auto* lamp : {ui.Shape2, ui.Shape3, ui.Shape4, ui.Shape5, ui.Shape6}) {
    lamp->setFillColour(ButtonFaceColour());
  }
  for (auto* box : Text2) {
    if (box) box->clear();
  }
  for (int unit : {17, 20, 21, 22, 23, 24, 25, 26, 32, 33, 34, 35, 46}) {
    if (Label1[unit]) Label1[unit]->hide();
  }
  ui.Check1->setChecked(false);
  ui.Check2->setChecked(false);
  ui.Check3->setChecked(false);
  ui.Picture1->setEnabled(false);
  ui.Picture2->setEnabled(false);
}

void Form1::ShowSensorControls(bool shown) {
  ui.Frame1->setEnabled(shown);
  ui.Command2->setEnabled(shown);
  for (const int label : {41, 42, 43}) Label1[label]->setVisible(shown);
  for (auto* lamp : {ui.Shape2, ui.Shape3, ui.Shape6}) lamp->setVisible(shown);
  engine::SensorLampsVisible = shown;
}

void Form1::SetCycleControlEnabled(QWidget* control, bool enabled) {
  if (cycle_locks_ > 0 && cycle_wishes_.count(control)) {
    cycle_wishes_[control] = enabled;
  } else {
    control->setEnabled(enabled);
  }
}

void Form1::LockCycleControls() {
  if (cycle_locks_++ > 0) return;
  for (QWidget* control : {static_cast<QWidget*>(ui.Combo6), static_cast<QWidget*>(ui.Command1)}) {
    cycle_wishes_[control] = control->isEnabled();
    control->setEnabled(false);
  }
}

void Form1::UnlockCycleControls() {
  if (cycle_locks_ == 0 || --cycle_locks_ > 0) return;
  const auto wishes = std::exchange(cycle_wishes_, {});
  if (closing_) return;
  for (const auto& [control, enabled] : wishes) control->setEnabled(enabled);
}

void Form1::ApplyEngineText(engine::TextBox box, const QString& text) {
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

void Form1::ApplyEngineLabel(engine::Label label) {
  const int index = label == engine::Label::Label1_23 ? 23 : label == engine::Label::Label1_26 ? 26 : 46;
  if (Label1[index]) Label1[index]->show();
}

void Form1::ApplyEngineLamp(engine::Lamp lamp, engine::LampColour colour) {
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

void Form1::ApplyEngineCaption(const QString& caption) { ui.Command9->setText(caption); }

void Form1::ApplyHomingButtonRed(bool red) {
  ui.Command2->setStyleSheet(red ? QStringLiteral("background-color: rgb(255, 0, 0);") : QString());
}

void Form1::StartHandshake() {
  // Locked from now: a click on Combo6 or Command1 between the enabling of
  // the timer and its tick must not begin a second cycle either.
  LockCycleControls();
  Timer1.start();
}

void Form1::Timer1_Timer() {
  Timer1.stop();
  if (!closing_) handshake_->Run();
  UnlockCycleControls();
}
