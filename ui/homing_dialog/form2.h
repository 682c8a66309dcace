#pragma once
// The homing settings dialog: the homing mode and offset of the selected axis,
// kept in memory for the life of the process. Modal, owned by the main window.

#include <QDialog>

#include "ui_form2.h"

class QLineEdit;

class Form2 final : public QDialog {
 public:
  // owner: the main window, on which the dialog is centred.
  // hintLine: the main window's hint line, which a save rewrites.
  Form2(QWidget* owner, QLineEdit* hintLine);

  Ui::Form2 ui;

  // Save ("保存"): checks and stores the offset and the mode of CurrentAxis,
  // rewrites the hint line and closes; on a refused offset it shows why,
  // stores nothing and stays open.
  void Command1_Click();

  void setVisible(bool visible) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Form_Load();

  QLineEdit* hint_line_;
};
