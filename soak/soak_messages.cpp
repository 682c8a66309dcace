/*
 * Records each message box and returns without waiting, and passes unknown titles and a request to
 * end the process to onFailure.
 */
#include "soak/soak_messages.h"

#include <QStringList>
#include <cstdio>

namespace soak {

bool SoakMessages::KnownTitle(const QString& title) {
  // Every title the window and the homing dialog give their boxes.
  static const QStringList kTitles = {
      QStringLiteral("错误信息"), QStringLiteral("提示信息"), QStringLiteral("不能操作"),
      QStringLiteral("不能输入"), QStringLiteral("不能保存"), QStringLiteral("归零失败"),
      QStringLiteral("终止运行")};
  return kTitles.contains(title);
}

void SoakMessages::Show(QWidget*, const QString& title, const QString& text, MessageIcon) {
  ++shown;
  ++byTitle[title];
  lastTitle = title;
  lastText = text;
  if (verbose) {
    std::printf("    message %s: %s\n", qPrintable(title), qPrintable(QString(text).replace("\r\n", " / ")));
  }
  // Matches the opening words only, as the rest names the skipped boxes; the soak searches the
  // stored text for a box's label.
  if (title == QStringLiteral("提示信息") && text.startsWith(QStringLiteral("下列参数为空"))) {
    ++skippedReports;
    lastSkippedReport = text;
  }
  if (!KnownTitle(title) && onFailure) {
    onFailure("a message box with an unknown title: " + title.toStdString() + ": " + text.toStdString());
  }
}

// Returns to the caller instead of exiting, so the soak can finish and print its figures.
void SoakMessages::EndProcess(int code) {
  if (onFailure) {
    onFailure("the tool ended the process (code " + std::to_string(code) + ") after: " +
              lastTitle.toStdString() + ": " + lastText.toStdString());
  }
}

}  // namespace soak
