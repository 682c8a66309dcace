#pragma once
// Each motion's figures for the tuning view: how far the axis went, how long
// it took, how far the position lagged, whether it overshot, and when it came
// into position by the drive's own rule (within the in-position window of the
// target and staying there for the in-position time). Pure functions of the
// samples; MoveTracker cuts the sample stream into motions.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "engine/parameters_in_effect.h"
#include "engine/trend_feed.h"
#include "engine/trend_history.h"

namespace engine {

// The drive's own limits, as the last handshake read them.
struct MoveLimits {
  std::optional<double> deviationAlarm;    // pulses; nullopt or 0: no percentage
  double inPositionWindow = 0;             // pulses
  std::int64_t inPositionTimeUs = 0;       // the drive's ms, in microseconds
};

// The samples of one motion, from its first busy reading to its rest and on
// for the in-position time (or until the next motion or the end of the data),
// led by each channel's last reading before the start (where it set off from).
struct MoveTrace {
  std::int16_t axis = 0;
  // Where the motion's time starts: the drive's answer to the command that set
  // it off (a move's enable, a JOG) when one came for it, otherwise busyUs.
  std::int64_t startUs = 0;
  // The first speed read that saw the axis busy (0: the same as startUs).
  std::int64_t busyUs = 0;
  std::int64_t restUs = 0;   // the first speed read that saw it at rest again
  // The stream's time when the trace was closed (0: its last sample's). At or
  // past restUs + the in-position time, the axis was standing at the end.
  std::int64_t endUs = 0;
  // The last speed read before the start that saw the axis at rest (0: none
  // came). A cycle reads the position before the speed, so the position of
  // the cycle that first sees the motion has already moved; the one read with
  // this rest is where the axis set off from.
  std::int64_t quietUs = 0;
  std::vector<TrendPoint> position, target, deviation, speedRpm, currentAmps;
  // The poll cycles whose position read failed, at that read's end; each
  // point's value is how many failed reads it stands for (a long motion's
  // trace merges them in pairs, keeping the count).
  std::vector<TrendPoint> missed;
};

struct MoveFigures {
  std::int64_t startUs = 0;
  double distance = 0;          // position at rest minus position at start (signed)
  std::int64_t durationUs = 0;  // start to rest
  double peakDeviation = 0;     // largest |deviation| during the motion
  std::optional<double> peakDeviationPercent;  // of the deviation alarm, when it is known and not 0
  double overshoot = 0;         // furthest past the final target in the direction of travel, >= 0
  std::optional<double> overshootPercent;      // of |distance|, when it is not 0
  // Start until within the window of the target and staying there for the
  // in-position time; nullopt when that never happens in the trace ("未到位").
  std::optional<std::int64_t> settlingUs;
  // The longest stretch without a position sample, start to end of the trace.
  std::int64_t longestGapUs = 0;
  // The sampling the figures were measured with: the intervals between
  // consecutive position reads over the motion (the first interval spans the
  // start, the last ends by the trace's end), their median and their longest
  // (both 0 with fewer than two reads), and the polls whose position read
  // failed from the start to the trace's end. A timing figure is good to
  // about the median interval.
  std::int64_t medianIntervalUs = 0;
  std::int64_t worstIntervalUs = 0;
  int missedPolls = 0;
  // Whether startUs is the drive's answer to the command (false: the first
  // poll that saw the axis busy, a poll interval late at most).
  bool fromCommand = false;
};

// An interval this many times the median is a gap in the sampling: the
// figures of that move may have missed what happened in it.
inline constexpr std::int64_t kSampleGapFactor = 3;
bool HasSampleGap(const MoveFigures& figures);

MoveFigures ComputeMoveFigures(const MoveTrace& trace, const MoveLimits& limits);

struct FinishedMove {
  MoveTrace trace;
  MoveFigures figures;
  // The parameters the drive worked with when the motion began (filled by
  // whoever keeps the moves; the tracker knows no parameters).
  ParameterSet parameters;
};

// Cuts the sample stream into motions by the busy channel. A motion is
// finished when the in-position time has passed after its rest, when the next
// motion begins, when the axis changes, or on Finish(); only then are its
// figures computed.
class MoveTracker {
 public:
  static constexpr std::size_t kKeptMoves = 200;            // figures kept for the table
  // Per motion and channel: about 20 s of the fastest polling at full
  // resolution, several minutes on a real line; a longer motion is thinned.
  // Small enough that the trend's memory stops growing within its first
  // half-minute even while a JOG runs on.
  static constexpr std::size_t kMaxSamplesPerChannel = 1 << 13;

  void Add(const TrendSample& sample, const MoveLimits& limits);
  void Finish(const MoveLimits& limits);  // finishes a motion in progress (data ended)
  void Clear();
  // Moves finished since the last call, oldest first.
  std::vector<FinishedMove> TakeFinished();
  bool moving() const;
  // Motions begun since the tracker was made; a motion's place in this count
  // is its place among the finished ones.
  std::uint64_t motionsStarted() const { return motions_started_; }

 private:
  void Close(std::int64_t endUs, const MoveLimits& limits);
  void Start(std::int16_t axis, std::int64_t busyUs);
  void Keep(const TrendSample& sample);

  std::uint64_t motions_started_ = 0;
  std::optional<MoveTrace> current_;
  bool resting_ = false;
  std::vector<FinishedMove> finished_;
  std::optional<std::int16_t> axis_;
  std::int64_t now_us_ = 0;  // the newest time seen
  std::int64_t last_busy_read_us_ = 0;  // the newest motion-state reading
  // The newest reading that saw the axis at rest, and the position read in
  // its cycle: where the next motion sets off from.
  std::optional<TrendSample> quiet_busy_;
  std::optional<TrendSample> quiet_position_;
  // The newest sample of each channel: a motion's trace starts with those read
  // before its first busy reading (where it started from, what it aimed at).
  std::array<std::optional<TrendSample>, kTrendChannels> latest_{};
  // The newest command confirmations (of any axis), and where the last motion
  // came to rest: a motion starts at the newest confirmation of its axis that
  // came after this rest and no later than its first busy reading.
  static constexpr std::size_t kKeptConfirmations = 16;
  std::deque<TrendSample> confirmed_;
  std::optional<std::int64_t> last_rest_us_;
};

// The limits the last handshake published (see PublishHandshakeFigures).
MoveLimits CurrentMoveLimits();

}  // namespace engine
