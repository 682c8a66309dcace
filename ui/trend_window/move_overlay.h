#pragma once
// The last few moves' position traces laid over each other, each drawn from
// its own start (time and position), so that one tuning step can be compared
// with the ones before it. Drawn only when a move finishes while it is shown.

#include <qcustomplot.h>

#include <vector>

#include "engine/trend_history.h"
#include "ui/trend_window/trend_data.h"

namespace trend {

class MoveOverlay : public QCustomPlot {
  Q_OBJECT

 public:
  explicit MoveOverlay(QWidget* parent = nullptr);
  // baseline: the axis's baseline move's travel, drawn in grey behind the
  // others; empty when there is none.
  void Redraw(const TrendData& data, const std::vector<engine::TrendPoint>& baseline = {});

 private:
  QCPGraph* baseline_ = nullptr;  // graph 0, under the moves
};

}  // namespace trend
