#pragma once
// The soak's hands on the window: presses, clicks and keys go in as the window
// system delivers them (to the window, which finds the widget and runs its
// focus checks), lists are chosen as the window's own code would see a choice,
// and every wait runs the window's event loop with a limit.

#include <QPoint>
#include <QString>
#include <chrono>
#include <functional>

class Form1;
class QLineEdit;
class QWidget;

namespace soak {

class WindowOperator {
 public:
  explicit WindowOperator(Form1*& form) : form_(form) {}

  // Gives the window the activation back when a box or dialog took it.
  void Activate();
  void Click(QWidget* widget);
  void Press(QWidget* widget);
  void Release(QWidget* widget);
  // Clicks into the box, selects all and types the text (empty: erases).
  // False when the box did not get the focus (a refused value elsewhere kept it).
  bool Type(QLineEdit* box, const QString& text);

  // Runs the window's events until pred holds or the limit passes.
  static bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit);
  static void Pause(std::chrono::milliseconds span);

  // The homing settings dialog: opens it with a click on its button, chooses
  // the option (1..3), types the offset and saves. An empty first offset is
  // refused by the dialog and typed again. False when no dialog opened.
  bool SetHoming(int option, const QString& offset, bool emptyFirst);

 private:
  QPoint At(QWidget* widget);
  Form1*& form_;
};

}  // namespace soak
