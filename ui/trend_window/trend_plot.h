#pragma once
// The trend's plot: the shown channels against time on their value axes,
// the view (live: the last span up to now; paused: a range the operator
// zooms with the wheel and pans by dragging), and two cursors. It draws only
// what TrendHistory::Reduce gives for the view and its pixel columns, so a
// redraw costs the same however much history is kept.
//
// Window's thread only. It never redraws on its own: the trend window calls
// Redraw (on its budget), and the plot asks for one through viewChanged when
// the operator moved the view or a cursor.

#include <qcustomplot.h>

#include <array>
#include <cstdint>

#include "ui/trend_window/trend_channels.h"
#include "ui/trend_window/trend_data.h"

namespace trend {

class TrendPlot : public QCustomPlot {
  Q_OBJECT

 public:
  TrendPlot(const TrendData& data, QWidget* parent = nullptr);

  void SetChannelShown(int index, bool shown);
  bool channelShown(int index) const { return shown_[index]; }

  void SetSpanUs(std::int64_t spanUs);
  std::int64_t spanUs() const { return span_us_; }

  // Paused, the view stays where it is until the operator moves it; resumed,
  // it follows now again with the chosen span.
  void Pause();
  void Resume();
  bool live() const { return live_; }

  // Draws the view: live, the span that ends at nowUs; paused, the held range.
  void Redraw(std::int64_t nowUs);
  std::int64_t viewFromUs() const { return from_us_; }
  std::int64_t viewToUs() const { return to_us_; }
  // The pixel columns of the data area: what Reduce is asked for.
  int columns() const;

  // Shown, the cursors are placed at a third and two thirds of the view.
  void SetCursorsShown(bool shown);
  bool cursorsShown() const { return cursors_shown_; }
  std::int64_t cursorUs(int which) const { return cursor_us_[which]; }
  void SetCursorUs(int which, std::int64_t timeUs);

 signals:
  // The operator moved the view or a cursor: the window redraws.
  void viewChanged();
  // A double click: back to the live view.
  void resumeRequested();

 private:
  double ToSeconds(std::int64_t timeUs) const;
  std::int64_t ToUs(double seconds) const;
  QCPAxis* AxisOf(ValueAxis axis) const;
  void PlaceCursors();
  // The cursor within a few pixels of x, or -1.
  int CursorNear(double x) const;

  void OnPress(QMouseEvent* event);
  void OnMove(QMouseEvent* event);
  void OnRelease(QMouseEvent* event);
  void OnWheel(QWheelEvent* event);

  const TrendData& data_;
  std::array<QCPGraph*, kShownChannels> graphs_{};
  std::array<bool, kShownChannels> shown_{};
  QCPAxis* speed_axis_ = nullptr;
  QCPAxis* current_axis_ = nullptr;
  std::int64_t span_us_ = 10'000'000;
  bool live_ = true;
  std::int64_t from_us_ = 0;
  std::int64_t to_us_ = 0;

  bool cursors_shown_ = false;
  std::array<QCPItemStraightLine*, 2> cursors_{};
  std::array<std::int64_t, 2> cursor_us_{};

  // The press in progress: a cursor dragged, or the view panned (paused).
  enum class Drag { kNone, kCursor, kPan };
  Drag drag_ = Drag::kNone;
  int dragged_cursor_ = -1;
  QPointF press_at_;
  std::int64_t press_from_us_ = 0;
  std::int64_t press_to_us_ = 0;
  bool moved_since_press_ = false;
};

}  // namespace trend
