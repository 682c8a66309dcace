#pragma once
// Where a widget of a Qt Designer form sits in its window: the form's own
// absolute geometry, summed over the widget's parents. The real-input test
// clicks there, so a widget that moves in the form moves the click with it.

#include <QRect>
#include <QString>

namespace xvfb_testing {

// The widget's rectangle in the window's coordinates, or an empty rectangle
// when the form has no widget of that name (or cannot be read).
QRect WidgetRect(const QString& uiFile, const QString& widgetName);

}  // namespace xvfb_testing
