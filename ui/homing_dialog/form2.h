#pragma once
// The homing settings dialog: the homing mode and offset of the selected axis,
// kept in memory for the life of the process. Modal, owned by the main window.

#include <QDialog>

#include "ui_form2.h"

class QLineEdit;

class Form2 final : public QDialog {
 public:
  // hintLine: the main window's hint line, which a save rewrites.
  Form2(QWidget* owner, QLineEdit* hintLine);

  Ui::Form2 ui;

 private:
  QLineEdit* hint_line_;
};
