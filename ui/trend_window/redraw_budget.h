#pragma once
// How often the live trend may be drawn again. A redraw costs the window's
// thread the same whether or not anything visible changed, so it happens at
// most 30 times a second and no sooner than the scrolling view has moved by
// a whole pixel column: a 10-minute span across 800 columns moves one column
// every 0.75 s, and drawing it more often would show the same picture. And
// the window's thread also keeps the main window live: the redraws together
// may take no more than kRedrawShare of it, by what the last ones cost.

#include <chrono>
#include <cstdint>

namespace trend {

inline constexpr std::int64_t kFastestRedrawUs = 1'000'000 / 30 + 1;

inline constexpr double kRedrawShare = 0.015;
// One slow redraw (the first, loading fonts; one while the machine was busy)
// holds the next off for no longer than this.
inline constexpr std::int64_t kLongestShareWaitUs = 1'000'000;

// The shortest time between two live redraws for a view of spanUs across
// columns pixel columns (columns < 1 counts as 1), when one redraw takes
// redrawCostUs of the window's thread.
std::int64_t RedrawIntervalUs(std::int64_t spanUs, int columns, std::int64_t redrawCostUs = 0);

// The trend's timer: it drains the feed and redraws. Live, it ticks at the
// redraw interval but at least this often, so the feed never fills between
// two takes; paused or with nothing to draw, at this pace.
inline constexpr std::int64_t kSlowestTickUs = 250'000;
std::chrono::milliseconds TickInterval(std::int64_t redrawIntervalUs, bool live);

// Whether a tick elapsedUs after the last redraw should draw: a timer's ticks
// come a few percent early or late, so one that comes within a tenth of a
// tick of the interval draws rather than leaving the redraw to the tick after.
bool RedrawDue(std::int64_t elapsedUs, std::int64_t redrawIntervalUs, std::int64_t tickUs);

}  // namespace trend
