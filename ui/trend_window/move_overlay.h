#pragma once
// The last few moves' position traces laid over each other, each drawn from
// its own start (time and position), so that one tuning step can be compared
// with the ones before it. Drawn only when a move finishes while it is shown.

#include <qcustomplot.h>

#include "ui/trend_window/trend_data.h"

namespace trend {

class MoveOverlay : public QCustomPlot {
  Q_OBJECT

 public:
  explicit MoveOverlay(QWidget* parent = nullptr);
  void Redraw(const TrendData& data);
};

}  // namespace trend
