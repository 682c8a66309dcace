#include "ui/main_window/focus_validation.h"

#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTimer>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>

namespace {

// The list that a widget is, or is part of (its line edit, its frame).
QComboBox* ListOf(QWidget* widget) {
  for (; widget; widget = widget->parentWidget()) {
    if (auto* list = qobject_cast<QComboBox*>(widget)) return list;
    if (widget->isWindow()) return nullptr;
  }
  return nullptr;
}

// The first widget from `target` outwards that takes the focus by `policy`.
QWidget* FocusTaker(QWidget* target, QWidget* window, Qt::FocusPolicy policy) {
  while (target && target != window && (target->focusPolicy() & policy) != policy) {
    target = target->parentWidget();
  }
  return target == window ? nullptr : target;
}

// The ways an operator moves the focus. The tool's own moves (OtherFocusReason:
// a check giving the focus back, a panel being disabled) and a popup of the
// box itself are not the operator leaving the value.
bool OperatorMovedFocus(Qt::FocusReason reason) {
  switch (reason) {
    case Qt::MouseFocusReason:
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    case Qt::ActiveWindowFocusReason:
    case Qt::ShortcutFocusReason:
    case Qt::MenuBarFocusReason:
      return true;
    default:
      return false;
  }
}

}  // namespace

FocusValidator::FocusValidator(QWidget* window) : QObject(window), window_(window) {
  qApp->installEventFilter(this);
}

FocusValidator::~FocusValidator() { qApp->removeEventFilter(this); }

void FocusValidator::Guard(QLineEdit* box, Check check) { checks_[box] = std::move(check); }

bool FocusValidator::MayLeave(QLineEdit* box) {
  const auto it = checks_.find(box);
  if (it == checks_.end() || checking_) return true;
  // The check may open a modal message box, whose loop delivers events here
  // again; those pass unchecked until it has answered.
  checking_ = true;
  const bool accepted = it->second();
  checking_ = false;
  if (!accepted) box->setFocus(Qt::OtherFocusReason);
  return accepted;
}

QLineEdit* FocusValidator::GuardedFocus() const {
  auto* box = qobject_cast<QLineEdit*>(QApplication::focusWidget());
  if (!box || !checks_.count(box) || box->window() != window_) return nullptr;
  return box;
}

bool FocusValidator::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Wheel:
      return FilterWheel(watched, event);
    case QEvent::FocusOut: {
      auto* box = qobject_cast<QLineEdit*>(watched);
      if (box && checks_.count(box)) FocusLeft(box, static_cast<QFocusEvent*>(event)->reason());
      return false;
    }
    case QEvent::KeyPress: {
      QLineEdit* box = GuardedFocus();
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (!box || watched != box || (key != Qt::Key_Tab && key != Qt::Key_Backtab)) return false;
      return !MayLeave(box);
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
      QLineEdit* box = GuardedFocus();
      return box && FilterPress(watched, event, box);
    }
    default:
      return false;
  }
}

bool FocusValidator::FilterPress(QObject* watched, QEvent* event, QLineEdit* box) {
  // A real press reaches the window's native window first; Qt gives the focus
  // to the pressed widget before the widget's own press passes any filter, so
  // the check has to run here, on the way in. Presses sent straight to a
  // widget (synthetic ones) are caught on the widget.
  QWidget* target = nullptr;
  if (auto* native = qobject_cast<QWindow*>(watched)) {
    if (native != window_->windowHandle()) return false;
    const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
    target = window_->childAt(at);
  } else {
    target = qobject_cast<QWidget*>(watched);
    if (!target || target->window() != window_ || event->spontaneous()) return false;
  }
  // Only a press that takes the focus (buttons, boxes, lists) leaves the box;
  // a press on a label, a frame or the window's background does not.
  target = FocusTaker(target, window_, Qt::ClickFocus);
  if (!target || target == box || !target->isEnabled()) return false;
  return !MayLeave(box);
}

bool FocusValidator::FilterWheel(QObject* watched, QEvent* event) {
  // Like a press, a real wheel turn reaches the native window first, and Qt
  // hands the focus to a control that takes it by the wheel before the
  // control sees the turn.
  QWidget* target = nullptr;
  if (auto* native = qobject_cast<QWindow*>(watched)) {
    const QPoint at = static_cast<QWheelEvent*>(event)->position().toPoint();
    for (QWidget* topLevel : QApplication::topLevelWidgets()) {
      if (topLevel->windowHandle() == native) target = topLevel->childAt(at);
    }
  } else {
    target = qobject_cast<QWidget*>(watched);
  }
  if (!target) return false;
  if (QComboBox* list = ListOf(target); list && !list->hasFocus()) return true;
  if (target->window() != window_) return false;
  QLineEdit* box = GuardedFocus();
  QWidget* taker = FocusTaker(target, window_, Qt::WheelFocus);
  if (!box || !taker || taker == box || !taker->isEnabled()) return false;
  return !MayLeave(box);
}

void FocusValidator::FocusLeft(QLineEdit* box, Qt::FocusReason reason) {
  // A check under way (its message box takes the activation), or a box that
  // can no longer hold the focus (disabled, hidden, its window closing): the
  // operator did not move away from the value.
  if (!OperatorMovedFocus(reason) || checking_ || !box->isEnabled() || !box->isVisible()) return;
  // The focus change is still under way; check once it has settled, so that
  // a message box does not open in the middle of Qt's own focus handling.
  QTimer::singleShot(0, this, [this, box = QPointer<QLineEdit>(box)] {
    if (!box || checking_ || !box->isEnabled() || !box->isVisible()) return;
    if (QApplication::focusWidget() == box) return;  // back already: nothing left it
    if (box->window()->focusWidget() == box && QApplication::activeModalWidget()) return;
    MayLeave(box);
  });
}
