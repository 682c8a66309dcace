#pragma once
// The channels the trend window shows, in the order of its check boxes, the
// legend and the copied columns, with the value axis each is drawn against.

#include <array>

#include "engine/trend_feed.h"

namespace trend {

// The value axes: position and target share one, as they are compared
// directly; the deviation is far smaller and gets its own, as do speed and
// current with their own units.
enum class ValueAxis { kPosition, kDeviation, kSpeed, kCurrent };

struct ChannelInfo {
  engine::TrendChannel channel;
  const char* name;      // as the check box, legend and copied header say it
  ValueAxis axis;
  int decimals;          // shown at the cursors
};

inline constexpr int kShownChannels = 5;
inline constexpr std::array<ChannelInfo, kShownChannels> kChannels{{
    {engine::TrendChannel::kPosition, "实时位置", ValueAxis::kPosition, 0},
    {engine::TrendChannel::kTarget, "目标位置", ValueAxis::kPosition, 0},
    {engine::TrendChannel::kDeviation, "位置偏差", ValueAxis::kDeviation, 0},
    {engine::TrendChannel::kSpeedRpm, "实时速度 (rpm)", ValueAxis::kSpeed, 1},
    {engine::TrendChannel::kCurrentAmps, "实时电流 (A)", ValueAxis::kCurrent, 2},
}};

}  // namespace trend
