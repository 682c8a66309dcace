#include "soak/window_operator.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include "ui/homing_dialog/form2.h"
#include "ui/main_window/form1.h"
#include "ui/main_window/window_waits.h"

namespace soak {

using namespace std::chrono_literals;

namespace {

// End, then shift+Home: keys that type no character, so no key filter of a
// box drops them (Ctrl+A carries the text "a", which a number box refuses).
void SelectAll(QLineEdit* box) {
  QTest::keyClick(box, Qt::Key_End);
  QTest::keyClick(box, Qt::Key_Home, Qt::ShiftModifier);
}

}  // namespace

void WindowOperator::Activate() {
  if (form_->isActiveWindow()) return;
  form_->activateWindow();
  WaitFor([this] { return form_->isActiveWindow(); }, 2s);
}

QPoint WindowOperator::At(QWidget* widget) {
  Activate();
  return widget->mapTo(form_, widget->rect().center());
}

void WindowOperator::Click(QWidget* widget) {
  QTest::mouseClick(form_->windowHandle(), Qt::LeftButton, {}, At(widget));
}

void WindowOperator::Press(QWidget* widget) {
  QTest::mousePress(form_->windowHandle(), Qt::LeftButton, {}, At(widget));
}

void WindowOperator::Release(QWidget* widget) {
  QTest::mouseRelease(form_->windowHandle(), Qt::LeftButton, {}, At(widget));
}

bool WindowOperator::Type(QLineEdit* box, const QString& text) {
  Click(box);
  if (!box->hasFocus()) return false;
  SelectAll(box);
  if (text.isEmpty()) {
    QTest::keyClick(box, Qt::Key_Backspace);
  } else {
    QTest::keyClicks(box, text);
  }
  return true;
}

bool WindowOperator::WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  return ProcessEventsWithin(pred, limit);
}

void WindowOperator::Pause(std::chrono::milliseconds span) {
  ProcessEventsWithin([] { return false; }, span);
}

bool WindowOperator::SetHoming(int option, const QString& offset, bool emptyFirst) {
  bool opened = false;
  // The dialog runs its own modal loop inside the click; this timer is the
  // operator's hand inside that loop.
  QTimer hand;
  hand.setInterval(20);
  QObject::connect(&hand, &QTimer::timeout, [&] {
    auto* dialog = dynamic_cast<Form2*>(QApplication::activeModalWidget());
    if (!dialog || !dialog->isVisible()) return;
    hand.stop();
    opened = true;
    const auto clickIn = [dialog](QWidget* widget) {
      QTest::mouseClick(dialog->windowHandle(), Qt::LeftButton, {},
                        widget->mapTo(dialog, widget->rect().center()));
    };
    QRadioButton* options[] = {dialog->ui.Option1, dialog->ui.Option2, dialog->ui.Option3};
    clickIn(options[(option - 1) % 3]);
    QLineEdit* box = dialog->ui.Text1;
    if (emptyFirst) {
      SelectAll(box);
      QTest::keyClick(box, Qt::Key_Backspace);
      clickIn(dialog->ui.Command1);  // refused: the dialog stays open
    }
    if (!dialog->isVisible()) return;
    box->setFocus();
    SelectAll(box);
    QTest::keyClicks(box, offset);
    clickIn(dialog->ui.Command1);
    // Whatever went wrong, the dialog does not stay open behind the soak.
    if (dialog->isVisible()) dialog->reject();
  });
  hand.start();
  Click(form_->ui.Command8);
  hand.stop();
  return opened;
}

}  // namespace soak
