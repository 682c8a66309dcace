#include "ui/main_window/focus_validation.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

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

bool FocusValidator::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick &&
      type != QEvent::KeyPress) {
    return false;
  }
  auto* box = qobject_cast<QLineEdit*>(QApplication::focusWidget());
  if (!box || !checks_.count(box) || box->window() != window_) return false;

  if (type == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (watched != box || (key != Qt::Key_Tab && key != Qt::Key_Backtab)) return false;
    return !MayLeave(box);
  }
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
  while (target && target != window_ && !(target->focusPolicy() & Qt::ClickFocus)) {
    target = target->parentWidget();
  }
  if (!target || target == window_ || target == box || !target->isEnabled()) return false;
  return !MayLeave(box);
}
