#pragma once
// What the polling thread reads of the selected axis, each value stamped with
// the time of its own read, handed to the trend window. The polling thread
// records what it reads anyway: no request is added for the trend. Recording
// never waits for the reader; the feed holds at most kTrendFeedCapacity
// samples and drops the oldest (and counts them) when the reader falls behind.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace engine {

enum class TrendChannel : std::uint8_t {
  kPosition,     // actual position, pulses
  kTarget,       // target position, pulses
  kDeviation,    // position deviation, pulses
  kSpeedRpm,     // actual speed, rpm; only when the speed converts
  kCurrentAmps,  // actual current, A
  kBusy,         // 1 while MotionBusy says the axis moves, 0 at rest (each speed read)
  // 1 for a poll cycle whose position read failed, at that read's end: a hole
  // in the position's samples that each move's figures own up to.
  kPositionMissed,
  // 1 when the drive answered the command that sets a motion off (a move's
  // enable after its target, a JOG), at the answer: where a move's time starts.
  kCommandConfirmed,
};
inline constexpr int kTrendChannels = 8;

struct TrendSample {
  std::int64_t timeUs = 0;  // TrendNowUs() when the read's answer had come
  double value = 0;
  TrendChannel channel = TrendChannel::kPosition;
  std::int16_t axis = 0;  // the slave the read went to
};

inline constexpr std::size_t kTrendFeedCapacity = std::size_t{1} << 16;

// The clock of the stamps: the steady clock in microseconds.
std::int64_t TrendNowUs();

// Off until a reader turns it on; while off, RecordTrend returns at once.
void SetTrendRecording(bool on);
bool TrendRecording();

// Polling side: any thread, never blocks for long (a short lock, no I/O).
void RecordTrend(TrendChannel channel, double value, std::int16_t axis, std::int64_t timeUs);

// Reader side: appends the samples recorded since the last take, oldest
// first, to out; returns how many were dropped since the last take because
// the feed was full.
std::uint64_t TakeTrendSamples(std::vector<TrendSample>& out);
void ClearTrendFeed();

}  // namespace engine
