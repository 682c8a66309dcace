#pragma once
// Validation before the focus leaves a box. While a guarded box has the focus,
// a mouse press that would move the focus elsewhere in the window (or click a
// button there), and Tab / Backtab in the box, first run the box's check. A
// refused value keeps the focus in its box and the event is swallowed, so the
// click never reaches its button: no move and no save starts from a value the
// operator has been told is wrong.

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

  QWidget* window_;
  std::map<QLineEdit*, Check> checks_;
  bool checking_ = false;
};
