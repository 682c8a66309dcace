/*
 * Shows the latest moves as step curves over a baseline curve. The constructor creates all graphs
 * once, baseline first, and Redraw refills them from TrendData and hides those without points.
 * Graph 0 is the baseline, so trace i belongs to graph i + 1.
 */
#include "ui/trend_window/move_overlay.h"

#include <algorithm>

namespace trend {

MoveOverlay::MoveOverlay(QWidget* parent) : QCustomPlot(parent) {
  setNotAntialiasedElements(QCP::aePlottables);
  xAxis->setLabel(QStringLiteral("移动开始后 (s)"));
  yAxis->setLabel(QStringLiteral("移动距离"));
  baseline_ = addGraph();
  baseline_->setAntialiased(false);
  baseline_->setLineStyle(QCPGraph::lsStepLeft);
  baseline_->setPen(QPen(QColor(150, 150, 150), 2));
  for (std::size_t i = 0; i < TrendData::kOverlaidMoves; ++i) {
    QCPGraph* graph = addGraph();
    graph->setAntialiased(false);
    graph->setAdaptiveSampling(false);
    graph->setLineStyle(QCPGraph::lsStepLeft);
  }
}

void MoveOverlay::Redraw(const TrendData& data, const std::vector<engine::TrendPoint>& baseline) {
  QVector<QCPGraphData> base;
  base.reserve(static_cast<qsizetype>(baseline.size()));
  for (const engine::TrendPoint& p : baseline) base.append(QCPGraphData(static_cast<double>(p.timeUs) / 1e6, p.value));
  baseline_->data()->set(base, true);
  baseline_->setVisible(!base.isEmpty());
  const auto& traces = data.Overlay();
  const int columns = std::max(axisRect()->width(), 1);
  // The newest move is drawn darkest; older ones fade.
  for (int i = 0; i < static_cast<int>(TrendData::kOverlaidMoves); ++i) {
    QVector<QCPGraphData> points;
    // With three traces, i = 2 is the newest at alpha 255 and i = 0 gets 255 - 80 = 175; slots
    // past the end turn negative here and are clamped below.
    const int fromNewest = static_cast<int>(traces.size()) - 1 - i;
    if (i < static_cast<int>(traces.size())) {
      for (const engine::TrendPoint& p : ReduceToColumns(traces[i].travel, columns)) {
        points.append(QCPGraphData(static_cast<double>(p.timeUs) / 1e6, p.value));
      }
    }
    QCPGraph* move = graph(i + 1);
    move->data()->set(points, true);
    move->setPen(QPen(QColor::fromHsv(210, 255, 200, 255 - 40 * std::max(fromNewest, 0)), 1));
    move->setVisible(!points.isEmpty());
  }
  // Only visible graphs count towards the range, so visibility has to be set first.
  rescaleAxes(true);
  replot(QCustomPlot::rpQueuedReplot);
}

}  // namespace trend
