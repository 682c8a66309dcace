#pragma once
// The parameter panel: key filters and range checks of the value boxes, no
// context menu on them, and saving the parameters into the drive.

#include <QObject>

class Form1;
class FocusValidator;

class ParameterPanel final : public QObject {
 public:
  ParameterPanel(Form1& form, FocusValidator& validator);

 private:
  Form1& form_;
  FocusValidator& validator_;
};
