#pragma once
// The motion panel: enable/free, homing, set zero, stop, the homing settings,
// JOG while a button is held, and moves by a distance or to a position. Its
// handlers only check inputs and flags and start worker threads.

#include <QObject>

class Form1;
class FocusValidator;

class MotionPanel final : public QObject {
 public:
  MotionPanel(Form1& form, FocusValidator& validator);

 private:
  Form1& form_;
  FocusValidator& validator_;
};
