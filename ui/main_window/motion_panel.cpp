#include "ui/main_window/motion_panel.h"

#include "ui/main_window/focus_validation.h"
#include "ui/main_window/form1.h"

MotionPanel::MotionPanel(Form1& form, FocusValidator& validator)
    : QObject(&form), form_(form), validator_(validator) {}
