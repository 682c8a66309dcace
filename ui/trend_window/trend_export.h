#pragma once
// "导出…": the trend's visible samples and its move table as two CSV files
// (UTF-8, one header line each, '.' before decimals, no group separators)
// where the operator chooses in a file dialog: <name>.csv and
// <name>-moves.csv. Nothing is written without that dialog, and a second file
// that would replace one already there is written only when the operator
// agrees. Window's thread only.

#include <QString>
#include <functional>
#include <string>

class QWidget;

namespace trend {

// The export's dialogs; tests give their own.
struct ExportDialogs {
  // The chosen path of <name>.csv (its overwrite question asked); "" when cancelled.
  std::function<QString(QWidget* owner)> choosePath;
  // A yes/no question; true for yes.
  std::function<bool(QWidget* owner, const QString& text)> confirm;
  // Tells the operator that the export failed.
  std::function<void(QWidget* owner, const QString& text)> tell;
};
ExportDialogs FileDialogs();

// The two paths of an export chosen as `chosen`: <name>.csv and
// <name>-moves.csv, ".csv" added where the name lacks it.
struct ExportPaths {
  QString samples;
  QString moves;
};
ExportPaths PathsFor(const QString& chosen);

// Asks for the place and writes both files (texts made only once the
// operator has chosen). True when both were written.
bool ExportTrend(QWidget* owner, const ExportDialogs& dialogs, const std::function<std::string()>& samples,
                 const std::function<std::string()>& moves);

}  // namespace trend
