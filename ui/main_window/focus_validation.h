#pragma once
// Validation before the focus leaves a box. While a guarded box has the focus,
// a mouse press that would move the focus elsewhere in the window (or click a
// button there), a wheel turn over a control that takes the focus by the
// wheel, and Tab / Backtab in the box, first run the box's check. A refused
// value keeps the focus in its box and the event is swallowed, so the click
// never reaches its button: no move and no save starts from a value the
// operator has been told is wrong. Any other way the focus leaves a box (a
// shortcut, a switch to another window) runs the check just after it, and a
// refused value takes the focus back.
//
// Lists: the wheel over a list (QComboBox) that does not have the focus is
// swallowed, in every window of the program. A list changes its choice only
// when the operator opens it or has given it the focus, never because the
// pointer happened to rest on it while the wheel turned.

#include <QObject>
#include <QPointer>
#include <functional>
#include <map>

class QLineEdit;
class QWidget;

class FocusValidator final : public QObject {
 public:
  // True when the value is accepted; a check shows its own message when it refuses.
  using Check = std::function<bool()>;

  explicit FocusValidator(QWidget* window);
  ~FocusValidator() override;

  void Guard(QLineEdit* box, Check check);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Runs the check of the box that has the focus, when it is guarded; true
  // when the focus may leave it.
  bool MayLeave(QLineEdit* box);
  // The guarded box of this window that has the focus, or nullptr.
  QLineEdit* GuardedFocus() const;
  // True when the event is to be swallowed.
  bool FilterPress(QObject* watched, QEvent* event, QLineEdit* box);
  bool FilterWheel(QObject* watched, QEvent* event);
  // The focus has left a guarded box by a way no filter above saw.
  void FocusLeft(QLineEdit* box, Qt::FocusReason reason);

  QWidget* window_;
  std::map<QLineEdit*, Check> checks_;
  bool checking_ = false;
};
