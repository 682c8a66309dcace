#include "ui/main_window/parameter_panel.h"

#include "ui/main_window/focus_validation.h"
#include "ui/main_window/form1.h"

ParameterPanel::ParameterPanel(Form1& form, FocusValidator& validator)
    : QObject(&form), form_(form), validator_(validator) {}
