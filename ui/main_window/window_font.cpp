/*
 * Picks the window's font by asking which families are installed and taking the first match in the
 * list, so the order of kFamilies is the order of preference.
 */
#include "ui/main_window/window_font.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>

QString ChooseWindowFont() {
  // The README's set-up installs the first; the others are common on desktops.
  static const char* const kFamilies[] = {"WenQuanYi Micro Hei", "Noto Sans CJK SC",
                                          "WenQuanYi Zen Hei", "Droid Sans Fallback",
                                          "AR PL UMing CN"};
  const QStringList installed = QFontDatabase::families();
  for (const char* family : kFamilies) {
    if (installed.contains(QLatin1String(family))) {
      QApplication::setFont(QFont(QLatin1String(family), 9));
      return QLatin1String(family);
    }
  }
  // The application font stays as it was.
  return {};
}
