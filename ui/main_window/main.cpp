// The tool: one per user, then the main window.

#include <QApplication>
#include <optional>

#include "ui/app_icon/app_icon.h"
#include "ui/main_window/form1.h"
#include "ui/main_window/single_instance.h"
#include "ui/main_window/window_font.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // The icon of its window, and the desktop entry that window lists match it with.
  QApplication::setWindowIcon(AppIcon());
  QGuiApplication::setDesktopFileName(QStringLiteral("drive-setup"));
  const std::string lockFolder = InstanceLockFolder();
  const SingleInstance instance(lockFolder);
  if (const std::optional<int> code = RefuseStart(instance, lockFolder)) return *code;
  ChooseWindowFont();
  Form1 form;
  if (!form.Load()) return 1;
  form.show();
  return app.exec();
}
