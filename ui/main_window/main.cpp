// The tool: one per user, then the main window.

#include <QApplication>

#include "ui/app_icon/app_icon.h"
#include "ui/main_window/form1.h"
#include "ui/main_window/single_instance.h"
#include "ui/main_window/window_font.h"
#include "ui/window_services/message_service.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // The icon of its window, and the desktop entry that window lists match it with.
  QApplication::setWindowIcon(AppIcon());
  QGuiApplication::setDesktopFileName(QStringLiteral("drive-setup"));
  const std::string lockFolder = InstanceLockFolder();
  const SingleInstance instance(lockFolder);
  switch (instance.state()) {
    case SingleInstance::State::kFirst:
      break;
    case SingleInstance::State::kRunning:
      Messages().Show(nullptr, QStringLiteral("重复运行"), QStringLiteral("程序正在运行或未完全退出"),
                      MessageIcon::Error);
      return 0;
    case SingleInstance::State::kNoPrivateFolder:
      // Not another instance: the folder that would hold the lock (and the
      // port links) cannot be trusted, so say which one.
      Messages().Show(nullptr, QStringLiteral("终止运行"),
                      QStringLiteral("无法建立本用户专用的文件夹：\r\n") + QString::fromStdString(lockFolder) +
                          QStringLiteral("\r\n该文件夹须属于当前用户，且其他用户不可写入；"),
                      MessageIcon::Error);
      return 1;
  }
  ChooseWindowFont();
  Form1 form;
  if (!form.Load()) return 1;
  form.show();
  return app.exec();
}
