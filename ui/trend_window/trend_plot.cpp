#include "ui/trend_window/trend_plot.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace trend {

namespace {

const std::array<QColor, kShownChannels> kColours{QColor(0, 90, 200), QColor(230, 130, 0), QColor(200, 0, 0),
                                                  QColor(0, 150, 60), QColor(130, 40, 170)};
// A press that moves less than this is a click (it places a cursor).
constexpr double kClickSlopPx = 3;
// A press this close to a cursor drags it.
constexpr double kCursorGripPx = 5;
// The paused view zooms no closer than this and no wider than this.
constexpr std::int64_t kNarrowestViewUs = 10'000;
constexpr std::int64_t kWidestViewUs = 3'600'000'000;
constexpr double kZoomPerNotch = 0.8;

}  // namespace

TrendPlot::TrendPlot(const TrendData& data, QWidget* parent) : QCustomPlot(parent), data_(data) {
  // The data lines are drawn without antialiasing: it costs the most of a
  // redraw, and a trend's lines are read for their shape, not their polish.
  setNotAntialiasedElements(QCP::aePlottables);
  setPlottingHint(QCP::phFastPolylines, true);
  setFocusPolicy(Qt::StrongFocus);

  xAxis->setLabel(QStringLiteral("时间 (s)"));
  yAxis->setLabel(QStringLiteral("位置"));
  yAxis2->setLabel(QStringLiteral("位置偏差"));
  speed_axis_ = axisRect()->addAxis(QCPAxis::atLeft);
  speed_axis_->setLabel(QStringLiteral("rpm"));
  current_axis_ = axisRect()->addAxis(QCPAxis::atRight);
  current_axis_->setLabel(QStringLiteral("A"));

  for (int i = 0; i < kShownChannels; ++i) {
    QCPGraph* graph = addGraph(xAxis, AxisOf(kChannels[i].axis));
    graph->setName(QString::fromUtf8(kChannels[i].name));
    // While a motor runs at a steady speed on a steady current, both lines
    // sit at the same height of their own axes (each scaled to what it
    // shows), one over the other: the speed is drawn dashed and wider, so
    // that it shows around the current.
    const bool speed = kChannels[i].axis == ValueAxis::kSpeed;
    graph->setPen(QPen(kColours[i], speed ? 2 : 1, speed ? Qt::DashLine : Qt::SolidLine));
    graph->setAntialiased(false);
    graph->setAdaptiveSampling(false);  // Reduce has done that already
    graph->setLineStyle(QCPGraph::lsStepLeft);  // a value holds until the next read
    graphs_[i] = graph;
    shown_[i] = true;
  }
  legend->setVisible(true);
  legend->setFont(font());
  axisRect()->insetLayout()->setInsetAlignment(0, Qt::AlignTop | Qt::AlignLeft);

  for (auto& cursor : cursors_) {
    cursor = new QCPItemStraightLine(this);
    cursor->setPen(QPen(Qt::black, 1, Qt::DashLine));
    cursor->setVisible(false);
    cursor->setSelectable(false);
  }

  connect(this, &QCustomPlot::mousePress, this, &TrendPlot::OnPress);
  connect(this, &QCustomPlot::mouseMove, this, &TrendPlot::OnMove);
  connect(this, &QCustomPlot::mouseRelease, this, &TrendPlot::OnRelease);
  connect(this, &QCustomPlot::mouseWheel, this, &TrendPlot::OnWheel);
  connect(this, &QCustomPlot::mouseDoubleClick, this, [this] { emit resumeRequested(); });
}

double TrendPlot::ToSeconds(std::int64_t timeUs) const {
  return static_cast<double>(timeUs - data_.originUs()) / 1e6;
}

std::int64_t TrendPlot::ToUs(double seconds) const {
  return data_.originUs() + static_cast<std::int64_t>(std::llround(seconds * 1e6));
}

QCPAxis* TrendPlot::AxisOf(ValueAxis axis) const {
  switch (axis) {
    case ValueAxis::kPosition: return yAxis;
    case ValueAxis::kDeviation: return yAxis2;
    case ValueAxis::kSpeed: return speed_axis_;
    case ValueAxis::kCurrent: return current_axis_;
  }
  return yAxis;
}

int TrendPlot::columns() const { return std::max(axisRect()->width(), 1); }

void TrendPlot::SetChannelShown(int index, bool shown) {
  shown_[index] = shown;
  graphs_[index]->setVisible(shown);
  if (QCPPlottableLegendItem* item = legend->itemWithPlottable(graphs_[index])) item->setVisible(shown);
}

void TrendPlot::SetSpanUs(std::int64_t spanUs) {
  span_us_ = spanUs;
  if (!live_) {
    // Paused, the new span is taken about the middle of the held view.
    const std::int64_t middle = from_us_ + (to_us_ - from_us_) / 2;
    from_us_ = middle - spanUs / 2;
    to_us_ = from_us_ + spanUs;
  }
}

void TrendPlot::Pause() { live_ = false; }

void TrendPlot::Resume() {
  live_ = true;
  drag_ = Drag::kNone;
}

void TrendPlot::Redraw(std::int64_t nowUs) {
  if (live_) {
    to_us_ = nowUs;
    from_us_ = nowUs - span_us_;
  }
  const int cols = columns();
  // Each value axis scales to what is visible of the channels drawn on it.
  std::array<std::vector<std::vector<engine::TrendPoint>>, 4> onAxis;
  QVector<QCPGraphData> points;
  for (int i = 0; i < kShownChannels; ++i) {
    points.clear();
    if (shown_[i]) {
      auto reduced = data_.History(i).Reduce(from_us_, to_us_, cols);
      points.reserve(static_cast<int>(reduced.size()));
      for (const engine::TrendPoint& p : reduced) points.append(QCPGraphData(ToSeconds(p.timeUs), p.value));
      onAxis[static_cast<int>(kChannels[i].axis)].push_back(std::move(reduced));
    }
    graphs_[i]->data()->set(points, true);
  }
  xAxis->setRange(ToSeconds(from_us_), ToSeconds(to_us_));
  for (ValueAxis axis : {ValueAxis::kPosition, ValueAxis::kDeviation, ValueAxis::kSpeed, ValueAxis::kCurrent}) {
    QCPAxis* valueAxis = AxisOf(axis);
    bool any = false;
    for (int i = 0; i < kShownChannels; ++i) any = any || (shown_[i] && kChannels[i].axis == axis);
    valueAxis->setVisible(any);
    if (!any) continue;
    const auto range = VisibleRange(onAxis[static_cast<int>(axis)], from_us_, to_us_, MinimumSpan(axis));
    if (range) valueAxis->setRange(range->lower, range->upper);
  }
  for (int which = 0; which < 2; ++which) {
    const double x = ToSeconds(cursor_us_[which]);
    cursors_[which]->point1->setCoords(x, 0);
    cursors_[which]->point2->setCoords(x, 1);
    cursors_[which]->setVisible(cursors_shown_);
  }
  replot(QCustomPlot::rpQueuedReplot);
}

void TrendPlot::SetCursorsShown(bool shown) {
  if (shown && !cursors_shown_) PlaceCursors();
  cursors_shown_ = shown;
}

void TrendPlot::SetCursorUs(int which, std::int64_t timeUs) { cursor_us_[which] = timeUs; }

void TrendPlot::PlaceCursors() {
  const std::int64_t span = to_us_ - from_us_;
  cursor_us_[0] = from_us_ + span / 3;
  cursor_us_[1] = from_us_ + 2 * span / 3;
}

int TrendPlot::CursorNear(double x) const {
  if (!cursors_shown_) return -1;
  int best = -1;
  double bestDistance = kCursorGripPx;
  for (int which = 0; which < 2; ++which) {
    const double distance = std::abs(xAxis->coordToPixel(ToSeconds(cursor_us_[which])) - x);
    if (distance <= bestDistance) {
      best = which;
      bestDistance = distance;
    }
  }
  return best;
}

void TrendPlot::OnPress(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  press_at_ = event->position();
  moved_since_press_ = false;
  dragged_cursor_ = CursorNear(press_at_.x());
  if (dragged_cursor_ >= 0) {
    drag_ = Drag::kCursor;
  } else if (!live_) {
    drag_ = Drag::kPan;
    press_from_us_ = from_us_;
    press_to_us_ = to_us_;
  } else {
    drag_ = Drag::kNone;
  }
}

void TrendPlot::OnMove(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton)) return;
  const double dx = event->position().x() - press_at_.x();
  if (std::abs(dx) >= kClickSlopPx) moved_since_press_ = true;
  if (drag_ == Drag::kCursor) {
    cursor_us_[dragged_cursor_] = ToUs(xAxis->pixelToCoord(event->position().x()));
    emit viewChanged();
  } else if (drag_ == Drag::kPan && moved_since_press_) {
    const double usPerPixel = static_cast<double>(press_to_us_ - press_from_us_) / columns();
    const auto shift = static_cast<std::int64_t>(std::llround(dx * usPerPixel));
    from_us_ = press_from_us_ - shift;
    to_us_ = press_to_us_ - shift;
    emit viewChanged();
  }
}

void TrendPlot::OnRelease(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const Drag ended = std::exchange(drag_, Drag::kNone);
  // A click that neither dragged a cursor nor panned places the nearer cursor.
  if (cursors_shown_ && ended != Drag::kCursor && !moved_since_press_ &&
      axisRect()->rect().contains(event->position().toPoint())) {
    const std::int64_t at = ToUs(xAxis->pixelToCoord(event->position().x()));
    const int nearer = std::llabs(at - cursor_us_[0]) <= std::llabs(at - cursor_us_[1]) ? 0 : 1;
    cursor_us_[nearer] = at;
    emit viewChanged();
  }
}

void TrendPlot::OnWheel(QWheelEvent* event) {
  if (live_) return;
  const double notches = event->angleDelta().y() / 120.0;
  if (notches == 0) return;
  const double factor = std::pow(kZoomPerNotch, notches);
  const std::int64_t span = to_us_ - from_us_;
  const std::int64_t newSpan =
      std::clamp(static_cast<std::int64_t>(std::llround(span * factor)), kNarrowestViewUs, kWidestViewUs);
  // The time under the pointer stays under it.
  const std::int64_t pivot = ToUs(xAxis->pixelToCoord(event->position().x()));
  const double share = span > 0 ? static_cast<double>(pivot - from_us_) / span : 0.5;
  from_us_ = pivot - static_cast<std::int64_t>(std::llround(share * newSpan));
  to_us_ = from_us_ + newSpan;
  emit viewChanged();
}

}  // namespace trend
