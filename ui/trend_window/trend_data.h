#pragma once
// What the trend window keeps of the feed: one history per shown channel for
// the axis being watched, the motions cut from the stream, and the position
// traces of the last few of them. Samples of another axis than the one
// watched start everything afresh, since the histories show one drive.
// Qt-free; owned and used on the window's thread only.

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "engine/move_figures.h"
#include "engine/trend_feed.h"
#include "engine/trend_history.h"
#include "ui/trend_window/trend_channels.h"

namespace trend {

// A finished motion's position, relative to where it began, against the
// time since it began: what the overlay of the last moves draws. It holds the
// motion's own position samples (at most MoveTracker::kMaxSamplesPerChannel),
// so its memory follows what was read, not how long the motion lasted.
struct MoveOverlayTrace {
  std::int64_t startUs = 0;
  std::vector<engine::TrendPoint> travel;  // time since start, position - start position
};

// What to draw of points (in time order) across `columns` pixel columns of
// their whole span: per column at most its minimum and maximum, in time
// order, and the first and last point. At most 2 * columns + 2 points.
// A motion's position against the time since it began, relative to where it
// began; sized by its samples.
std::vector<engine::TrendPoint> TravelOf(const engine::MoveTrace& trace);

std::vector<engine::TrendPoint> ReduceToColumns(const std::vector<engine::TrendPoint>& points, int columns);

// A value axis's range for what is visible on it.
struct ValueRange {
  double lower = 0;
  double upper = 0;
};

// The range that shows the values of [fromUs, toUs) of the reduced points
// (TrendHistory::Reduce's, of every channel drawn on the axis): the value a
// line enters the view with (the last point before it, held until the next)
// and those within it, not the first after it. A margin of kRangeMargin of
// the values' spread keeps the extremes, a steady value among them, off the
// frame; a spread narrower than minSpan is widened to it about its middle.
// nullopt when nothing is visible.
inline constexpr double kRangeMargin = 0.1;
std::optional<ValueRange> VisibleRange(const std::vector<std::vector<engine::TrendPoint>>& reduced,
                                       std::int64_t fromUs, std::int64_t toUs, double minSpan);

// The narrowest range each value axis shows, so that a flat line does not
// blow its noise up to the plot's height: in pulses, rpm and A.
double MinimumSpan(ValueAxis axis);

class TrendData {
 public:
  static constexpr std::size_t kOverlaidMoves = 5;

  // originUs: the trend's time zero (its times are shown from there).
  explicit TrendData(std::int64_t originUs);

  std::int64_t originUs() const { return origin_us_; }
  // The axis whose samples are kept; nullopt before the first sample.
  std::optional<std::int16_t> axis() const { return axis_; }

  // Feeds samples as taken from the feed (oldest first) to the histories and
  // the move tracker. Returns true when the watched axis changed, so the
  // window drops what it showed of the old one.
  bool Add(const std::vector<engine::TrendSample>& samples, const engine::MoveLimits& limits);

  const engine::TrendHistory& History(int shownIndex) const { return *histories_[shownIndex]; }
  // The newest time any shown channel holds; nullopt while all are empty.
  std::optional<std::int64_t> LastTimeUs() const;

  // Moves finished since the last call, oldest first.
  std::vector<engine::FinishedMove> TakeFinished();
  // The last kOverlaidMoves moves' position traces, oldest first.
  const std::deque<MoveOverlayTrace>& Overlay() const { return overlay_; }

 private:
  void Restart(std::int16_t axis);
  void Collect();
  // Hands a sample to the tracker, noting the parameters as a motion begins.
  void Track(const engine::TrendSample& sample, const engine::MoveLimits& limits);

  std::int64_t origin_us_;
  std::optional<std::int16_t> axis_;
  std::array<std::unique_ptr<engine::TrendHistory>, kShownChannels> histories_;
  engine::MoveTracker tracker_;
  std::vector<engine::FinishedMove> finished_;
  // The parameters in effect as each motion not yet finished began, oldest first.
  std::deque<engine::ParameterSet> started_parameters_;
  std::deque<MoveOverlayTrace> overlay_;
};

// The index in kChannels of a feed channel; nullopt for one not shown (busy).
std::optional<int> ShownIndex(engine::TrendChannel channel);

}  // namespace trend
