#include "ui/homing_dialog/form2.h"

Form2::Form2(QWidget* owner, QLineEdit* hintLine) : QDialog(owner), hint_line_(hintLine) {
  ui.setupUi(this);
}
