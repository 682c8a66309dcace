#pragma once
// The summary of the last repeat series under the move table: per figure the
// mean and the spread over its "+" moves, and against a baseline the
// difference and the verdict. Window's thread only.

#include <QColor>
#include <QTableWidget>

#include "engine/move_compare.h"

namespace trend {

// Green for better, red for worse; the table's own colour otherwise.
QColor SenseColour(engine::Sense sense, const QColor& otherwise);

class SeriesTable : public QTableWidget {
  Q_OBJECT

 public:
  explicit SeriesTable(QWidget* parent = nullptr);
  // baseline: none when the axis has no baseline (or the series is the baseline).
  void Show(const engine::MoveSummary& series, const engine::MoveSummary* baseline);
};

}  // namespace trend
