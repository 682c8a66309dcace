#include "ui/main_window/connection_cycle.h"

#include <QComboBox>
#include <QPushButton>
#include <QScopeGuard>
#include <utility>

#include "engine/axis_motion.h"
#include "engine/drive_session.h"
#include "engine/exchange_tries.h"
#include "engine/threads.h"
#include "engine/wait.h"
#include "ui/main_window/form_controls.h"
#include "ui/main_window/qt_form_view.h"
#include "ui/main_window/window_waits.h"
#include "ui/window_services/message_service.h"

ConnectionCycle::ConnectionCycle(FormControls& controls, QtFormView& view)
    : controls_(controls), view_(view) {}

bool ConnectionCycle::BeginClosing() {
  if (closing_) return false;
  closing_ = true;
  controls_.Timer1.stop();
  return true;
}

void ConnectionCycle::EndThreadsForGood() {
  // No limit and no give-up: the port closes next, and no thread may still be
  // using it. Bounded by the threads themselves: each ends soon after
  // StopRequested, since every exchange and wait of theirs is bounded.
  engine::StopThreads(engine::kNoStopLimit);
  view_.Discard();
  engine::HoldWorkers(false);
}

bool ConnectionCycle::EndHeldMotion() {
  if (end_held_motion_) end_held_motion_();
  // Bounded: an end of motion waits for the bus behind bounded bursts and
  // makes a bounded number of tries; closing the window ends this wait too.
  ProcessEventsUntil([this] { return closing_ || !engine::EndsPending(); });
  return !closing_;
}

void ConnectionCycle::TellPossiblyMoving() {
  const std::vector<engine::AxisId> axes = engine::PossiblyMovingAxes();
  if (axes.empty()) return;
  Messages().Show(controls_.owner(), QStringLiteral("错误信息"),
                  QString::fromStdString(engine::PossiblyMovingText(axes)), MessageIcon::Error);
}

void ConnectionCycle::SetCycleControlEnabled(QWidget* control, bool enabled) {
  if (locks_ > 0 && wishes_.count(control)) {
    wishes_[control] = enabled;
  } else {
    control->setEnabled(enabled);
  }
}

void ConnectionCycle::LockCycleControls() {
  if (locks_++ > 0) return;
  for (QWidget* control :
       {static_cast<QWidget*>(controls_.ui.Combo6), static_cast<QWidget*>(controls_.ui.Command1)}) {
    wishes_[control] = control->isEnabled();
    control->setEnabled(false);
  }
}

void ConnectionCycle::UnlockCycleControls() {
  if (locks_ == 0 || --locks_ > 0) return;
  const auto wishes = std::exchange(wishes_, {});
  if (closing_) return;
  for (const auto& [control, enabled] : wishes) control->setEnabled(enabled);
}

bool ConnectionCycle::StopThreads() {
  // No limit either: the threads end soon after StopRequested, and closing
  // the window ends this wait at once.
  if (engine::StopThreads(engine::kNoStopLimit, [this] { return closing_; }) !=
      engine::StopOutcome::Ended) {
    return false;
  }
  // The threads have ended; what they showed last is applied before anything
  // is cleared, so no late refresh paints over the cleared window.
  FlushEngineUpdates();
  return true;
}

void ConnectionCycle::FlushEngineUpdates() { view_.Flush(); }

std::optional<protocol::Result> ConnectionCycle::TryOnPort(
    int tries, std::int32_t pauseMs,
    const std::function<protocol::Result(serial::Handle, protocol::Slave)>& exchange) {
  return engine::TryExchange(tries, pauseMs, exchange, [this] { return closing_; });
}

void ConnectionCycle::RestartHandshake() {
  engine::LetThreadsRun();
  // The handshake talks on the port from this thread; the stop button (usable
  // while an axis is possibly moving) must not start a worker across it.
  engine::HoldWorkers(true);
  // Locked from now: a click on Combo6 or Command1 between the enabling of
  // the timer and its tick must not begin a second cycle either.
  LockCycleControls();
  controls_.Timer1.start();
}

void ConnectionCycle::HandshakeTick() {
  controls_.Timer1.stop();
  if (!closing_ && handshake_) handshake_();
  // The window's exchanges are over: the polling runs again (or the drive
  // failed the handshake and the stop button may still be needed).
  engine::HoldWorkers(false);
  UnlockCycleControls();
}

bool ConnectionCycle::WaitForRest() {
  // The running motion or homing, and the polling that watches it, keep
  // talking to the drive they started on until every thread has stopped. A
  // drive that reports an error is not waited for.
  if (!engine::Session().DriveHealthy.load()) return true;
  // No time limit: a motion that never ends keeps the window waiting, and
  // the stop button stays usable meanwhile; closing the window ends the wait.
  ProcessEventsUntil(
      [this] { return closing_ || (!engine::Session().MotionBusy.load() && engine::Session().HomingIdle.load()); });
  return !closing_;
}

void ConnectionCycle::Run(const Step& whileStopped, const Step& whenCleared) {
  // From here to the start of the handshake nobody else may begin a cycle.
  const CycleLock lock(*this);
  if (!EndHeldMotion() || !WaitForRest() || !StopThreads()) return;
  // Held from the threads' stop until the handshake has ended; a cycle that
  // ends before its handshake lets them go at once.
  engine::HoldWorkers(true);
  bool handshakeFollows = false;
  const auto release = qScopeGuard([&handshakeFollows] {
    if (!handshakeFollows) engine::HoldWorkers(false);
  });
  if (whileStopped && !whileStopped()) return;
  controls_.ClearDriveDisplay();
  if (whenCleared && !whenCleared()) return;
  handshakeFollows = true;
  RestartHandshake();
}
