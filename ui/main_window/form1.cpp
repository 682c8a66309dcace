#include "ui/main_window/form1.h"

#include <QCloseEvent>

#include "engine/form_view.h"
#include "engine/wait.h"
#include "ui/main_window/connection_cycle.h"
#include "ui/main_window/focus_validation.h"
#include "ui/main_window/handshake.h"
#include "ui/main_window/motion_panel.h"
#include "ui/main_window/parameter_panel.h"
#include "ui/main_window/qt_form_view.h"
#include "ui/main_window/window_waits.h"

namespace {

// Every one-shot timer of the window ticks 10 ms after it is enabled.
constexpr int kOneShotMs = 10;

}  // namespace

Form1::Form1(QWidget* parent)
    : QWidget(parent),
      FormControls(static_cast<QWidget&>(*this)),
      view_(std::make_unique<QtFormView>(*this,
                                         [this](engine::Report report) { ApplyReport(report); })),
      pump_(std::make_unique<QtEventPump>()),
      cycle_(std::make_unique<ConnectionCycle>(*this, *view_)),
      handshake_(std::make_unique<Handshake>(*cycle_, *this)) {
  SetUp();
  // A normal top-level window (it keeps its task-bar entry) of fixed size,
  // with a close button and neither minimise nor maximise.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(size());
  cycle_->SetHandshake([this] { handshake_->Run(); });
  CreateTimers();
  ConnectHandlers();
  validator_ = new FocusValidator(this);
  motion_ = new MotionPanel(*this, *validator_);
  motion_->SetCycleRunning([this] { return cycle_->cycleRunning(); });
  motion_->SetFlushUpdates([this] { FlushEngineUpdates(); });
  cycle_->SetEndHeldMotion([this] { motion_->EndHeldJog(); });
  parameters_ = new ParameterPanel(*cycle_, *this, *validator_);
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

void Form1::CreateTimers() {
  Timer1.setInterval(kOneShotMs);
  connect(&Timer1, &QTimer::timeout, this, [this] { cycle_->HandshakeTick(); });
  // The report timers, by the failure each shows.
  struct ReportTimer {
    engine::Report report;
    const char* name;
  };
  static constexpr ReportTimer kReportTimers[] = {
      {engine::Report::OriginNotLeftInTime, "Timer3"},
      {engine::Report::OriginStuckAtLimit, "Timer4"},
      {engine::Report::OriginNotFound, "Timer5"},
      {engine::Report::BothLimitsActive, "Timer6"},
      {engine::Report::NearLimitStuckAtFarLimit, "Timer7"},
      {engine::Report::NearLimitNotLeftInTime, "Timer8"},
      {engine::Report::FarLimitStuckAtNearLimit, "Timer9"},
      {engine::Report::FarLimitNotLeftInTime, "Timer10"},
      {engine::Report::LimitAndOriginActive, "Timer12"},
      {engine::Report::DriveValuesMissing, "TimerDriveValuesMissing"},
      {engine::Report::HomingTargetOutOfRange, "TimerHomingTargetOutOfRange"},
  };
  for (const auto& [report, name] : kReportTimers) {
    auto* timer = new QTimer(this);
    timer->setObjectName(QString::fromLatin1(name));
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
  connect(ui.Command11, &QPushButton::clicked, this, &Form1::Command11_Click);
  ui.Shape1->installEventFilter(this);
}

void Form1::closeEvent(QCloseEvent* event) {
  WindowClosing();
  event->accept();  // the close is never refused
}

bool Form1::closing() const { return cycle_->closing(); }

bool Form1::cycleControlsLocked() const { return cycle_->cycleControlsLocked(); }

void Form1::FlushEngineUpdates() { cycle_->FlushEngineUpdates(); }

std::uint64_t Form1::EngineRefreshes() const { return view_->refreshes(); }
