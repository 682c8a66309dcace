#include "ui/trend_window/trend_export.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>

namespace trend {

namespace {

// Whole or not at all: a file left half written would pass for an export.
QString Write(const QString& path, const std::string& text) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return file.errorString();
  if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size())) {
    const QString error = file.errorString();
    file.cancelWriting();
    return error;
  }
  if (!file.commit()) return file.errorString();
  return {};
}

}  // namespace

ExportDialogs FileDialogs() {
  ExportDialogs dialogs;
  dialogs.choosePath = [](QWidget* owner) {
    return QFileDialog::getSaveFileName(owner, QStringLiteral("导出"),
                                        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation),
                                        QStringLiteral("CSV 文件 (*.csv)"));
  };
  dialogs.confirm = [](QWidget* owner, const QString& text) {
    return QMessageBox::question(owner, QStringLiteral("导出"), text) == QMessageBox::Yes;
  };
  dialogs.tell = [](QWidget* owner, const QString& text) {
    QMessageBox::warning(owner, QStringLiteral("导出"), text);
  };
  return dialogs;
}

ExportPaths PathsFor(const QString& chosen) {
  QString name = chosen;
  if (name.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive)) name.chop(4);
  return {name + QStringLiteral(".csv"), name + QStringLiteral("-moves.csv")};
}

bool ExportTrend(QWidget* owner, const ExportDialogs& dialogs, const std::function<std::string()>& samples,
                 const std::function<std::string()>& moves) {
  // The dialogs run loops of their own: the window may be closed meanwhile,
  // and then nothing is written.
  const QPointer<QWidget> guard(owner);
  const QString chosen = dialogs.choosePath(owner);
  if (chosen.isEmpty() || !guard) return false;
  const ExportPaths paths = PathsFor(chosen);
  // The dialog asked about the file it named (or the name without ".csv");
  // what else would be replaced is asked here.
  for (const QString& path : {paths.samples, paths.moves}) {
    if (path != chosen && QFileInfo::exists(path) &&
        !dialogs.confirm(owner, QDir::toNativeSeparators(path) + QStringLiteral(" 已存在，要替换它吗？"))) {
      return false;
    }
    if (!guard) return false;
  }
  for (const auto& [path, text] : {std::pair{paths.samples, samples}, std::pair{paths.moves, moves}}) {
    const QString error = Write(path, text());
    if (!error.isEmpty()) {
      dialogs.tell(owner, QStringLiteral("导出失败：") + QDir::toNativeSeparators(path) + QStringLiteral("\n") + error);
      return false;
    }
  }
  return true;
}

}  // namespace trend
