#include "engine/move_figures.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "engine/drive_session.h"

namespace engine {
namespace {

using Points = std::vector<TrendPoint>;

const TrendPoint* LastAtOrBefore(const Points& points, std::int64_t timeUs) {
  const auto after = std::upper_bound(points.begin(), points.end(), timeUs,
                                      [](std::int64_t t, const TrendPoint& p) { return t < p.timeUs; });
  return after == points.begin() ? nullptr : &*(after - 1);
}

const TrendPoint* FirstAtOrAfter(const Points& points, std::int64_t timeUs) {
  const auto at = std::lower_bound(points.begin(), points.end(), timeUs,
                                   [](const TrendPoint& p, std::int64_t t) { return p.timeUs < t; });
  return at == points.end() ? nullptr : &*at;
}

// The first busy reading: a trace built without it has it at its start.
std::int64_t FirstBusy(const MoveTrace& trace) { return std::max(trace.busyUs, trace.startUs); }

std::int64_t TraceEnd(const MoveTrace& trace) {
  std::int64_t end = std::max({trace.endUs, trace.startUs, trace.restUs});
  for (const Points* channel : {&trace.position, &trace.target, &trace.deviation, &trace.speedRpm,
                                &trace.currentAmps, &trace.missed}) {
    if (!channel->empty()) end = std::max(end, channel->back().timeUs);
  }
  return end;
}

// Where the axis started: the position read with the last rest before it was
// seen busy; without one, the last position read at or before that, or the
// first after it when none came before.
const TrendPoint* StartPosition(const MoveTrace& trace) {
  if (trace.quietUs != 0) {
    if (const TrendPoint* p = LastAtOrBefore(trace.position, trace.quietUs)) return p;
  }
  if (const TrendPoint* p = LastAtOrBefore(trace.position, FirstBusy(trace))) return p;
  return FirstAtOrAfter(trace.position, FirstBusy(trace));
}

// Where it came to rest: the first position read at or after the rest (the
// cycle's position is read before its speed, so the one just before the rest
// reading may still be moving), or the last one when none came after.
const TrendPoint* RestPosition(const MoveTrace& trace) {
  if (const TrendPoint* p = FirstAtOrAfter(trace.position, trace.restUs)) return p;
  return trace.position.empty() ? nullptr : &trace.position.back();
}

double PeakDeviation(const MoveTrace& trace) {
  double peak = 0;
  for (const TrendPoint& p : trace.deviation) {
    if (p.timeUs >= trace.startUs && p.timeUs <= trace.restUs) peak = std::max(peak, std::abs(p.value));
  }
  return peak;
}

// How far the position went past the final target in the direction of
// travel. Only a motion toward its target can overshoot it: a target behind
// the start (a JOG's stale target) says nothing about the motion.
double Overshoot(const MoveTrace& trace, double startPosition, double distance) {
  if (distance == 0 || trace.target.empty()) return 0;
  const double direction = distance > 0 ? 1 : -1;
  const double target = trace.target.back().value;
  if ((target - startPosition) * direction <= 0) return 0;
  double furthest = 0;
  for (const TrendPoint& p : trace.position) {
    if (p.timeUs >= trace.startUs) furthest = std::max(furthest, (p.value - target) * direction);
  }
  return furthest;
}

// The drive's own rule, judged on the position reads there are: within the
// window of the target then read (the latest target at or before each
// position) and still within it an in-position time later. A stay is only as
// long as its reads show, except at the end of a trace that reaches the
// in-position time after the rest: the axis stands there, so it stays. Reads
// before the axis was seen busy do not count: between the command and the
// motor setting off the axis still stands where it was, often within the
// window of the target it had before.
std::optional<std::int64_t> Settling(const MoveTrace& trace, const MoveLimits& limits, std::int64_t endUs) {
  const bool standsAtEnd = endUs >= trace.restUs + limits.inPositionTimeUs;
  std::optional<std::int64_t> stayFrom;
  std::int64_t lastWithin = 0;
  for (const TrendPoint& p : trace.position) {
    if (p.timeUs < FirstBusy(trace)) continue;
    const TrendPoint* target = LastAtOrBefore(trace.target, p.timeUs);
    const bool within = target != nullptr && std::abs(p.value - target->value) <= limits.inPositionWindow;
    if (!within) {
      if (stayFrom && lastWithin - *stayFrom >= limits.inPositionTimeUs) return *stayFrom - trace.startUs;
      stayFrom.reset();
      continue;
    }
    if (!stayFrom) stayFrom = p.timeUs;
    lastWithin = p.timeUs;
  }
  if (stayFrom && (lastWithin - *stayFrom >= limits.inPositionTimeUs || standsAtEnd)) {
    return *stayFrom - trace.startUs;
  }
  return std::nullopt;
}

// The longest time between position reads, from the start to the end of the
// trace: a drive that went silent shows here.
std::int64_t LongestGap(const MoveTrace& trace, std::int64_t endUs) {
  std::int64_t previous = trace.startUs;
  std::int64_t longest = 0;
  for (const TrendPoint& p : trace.position) {
    if (p.timeUs <= trace.startUs) continue;
    longest = std::max(longest, p.timeUs - previous);
    previous = p.timeUs;
  }
  return std::max(longest, endUs - previous);
}

struct Intervals {
  std::int64_t median = 0;
  std::int64_t worst = 0;
};

// The intervals between consecutive position reads over the motion: each one
// that ends after the start and no later than the trace's end.
Intervals PositionIntervals(const MoveTrace& trace, std::int64_t endUs) {
  std::vector<std::int64_t> intervals;
  for (std::size_t i = 1; i < trace.position.size(); ++i) {
    const std::int64_t t = trace.position[i].timeUs;
    if (t <= trace.startUs || t > endUs) continue;
    intervals.push_back(t - trace.position[i - 1].timeUs);
  }
  if (intervals.empty()) return {};
  Intervals out;
  out.worst = *std::max_element(intervals.begin(), intervals.end());
  // Of an even count, the upper of the middle two.
  const auto middle = intervals.begin() + static_cast<std::ptrdiff_t>(intervals.size() / 2);
  std::nth_element(intervals.begin(), middle, intervals.end());
  out.median = *middle;
  return out;
}

int MissedPolls(const MoveTrace& trace, std::int64_t endUs) {
  double missed = 0;
  for (const TrendPoint& p : trace.missed) {
    if (p.timeUs >= trace.startUs && p.timeUs <= endUs) missed += p.value;
  }
  return static_cast<int>(std::lround(missed));
}

std::optional<double> PercentOf(double part, std::optional<double> whole) {
  if (!whole || *whole == 0) return std::nullopt;
  return part / std::abs(*whole) * 100;
}

// How a pair of reads becomes one when a channel is thinned.
enum class Merge {
  kFirst,   // the first of the two
  kLarger,  // the larger in magnitude: the deviation's peak survives
  kSum,     // the first's time, both values added: the failed reads keep their count
};

Merge MergeOf(TrendChannel channel) {
  switch (channel) {
    case TrendChannel::kDeviation:
      return Merge::kLarger;
    case TrendChannel::kPositionMissed:
      return Merge::kSum;
    default:
      return Merge::kFirst;
  }
}

// A motion longer than a channel may hold is thinned to every second read.
// The first read (where the motion started from) and the newest stay.
void Thin(Points& points, Merge merge) {
  if (points.size() < 3) return;
  Points kept;
  kept.reserve(points.size() / 2 + 2);
  kept.push_back(points.front());
  for (std::size_t i = 1; i + 1 < points.size(); i += 2) {
    const TrendPoint& a = points[i];
    const TrendPoint& b = points[i + 1];
    switch (merge) {
      case Merge::kFirst:
        kept.push_back(a);
        break;
      case Merge::kLarger:
        kept.push_back(std::abs(b.value) > std::abs(a.value) ? b : a);
        break;
      case Merge::kSum:
        kept.push_back({a.timeUs, a.value + b.value});
        break;
    }
  }
  if (kept.back().timeUs != points.back().timeUs) kept.push_back(points.back());
  points.swap(kept);
}

void DropAfter(MoveTrace& trace, std::int64_t timeUs) {
  for (Points* channel : {&trace.position, &trace.target, &trace.deviation, &trace.speedRpm, &trace.currentAmps,
                          &trace.missed}) {
    while (!channel->empty() && channel->back().timeUs > timeUs) channel->pop_back();
  }
  trace.endUs = std::min(trace.endUs, timeUs);
}

Points* ChannelOf(MoveTrace& trace, TrendChannel channel) {
  switch (channel) {
    case TrendChannel::kPosition:
      return &trace.position;
    case TrendChannel::kTarget:
      return &trace.target;
    case TrendChannel::kDeviation:
      return &trace.deviation;
    case TrendChannel::kSpeedRpm:
      return &trace.speedRpm;
    case TrendChannel::kCurrentAmps:
      return &trace.currentAmps;
    case TrendChannel::kPositionMissed:
      return &trace.missed;
    case TrendChannel::kBusy:
    case TrendChannel::kCommandConfirmed:
      return nullptr;
  }
  return nullptr;
}

}  // namespace

MoveFigures ComputeMoveFigures(const MoveTrace& trace, const MoveLimits& limits) {
  MoveFigures f;
  const std::int64_t endUs = TraceEnd(trace);
  f.startUs = trace.startUs;
  f.durationUs = trace.restUs - trace.startUs;
  const TrendPoint* from = StartPosition(trace);
  const TrendPoint* to = RestPosition(trace);
  if (from != nullptr && to != nullptr) f.distance = to->value - from->value;
  f.peakDeviation = PeakDeviation(trace);
  f.peakDeviationPercent = PercentOf(f.peakDeviation, limits.deviationAlarm);
  if (from != nullptr) f.overshoot = Overshoot(trace, from->value, f.distance);
  if (f.distance != 0) f.overshootPercent = PercentOf(f.overshoot, f.distance);
  f.settlingUs = Settling(trace, limits, endUs);
  f.longestGapUs = LongestGap(trace, endUs);
  const Intervals intervals = PositionIntervals(trace, endUs);
  f.medianIntervalUs = intervals.median;
  f.worstIntervalUs = intervals.worst;
  f.missedPolls = MissedPolls(trace, endUs);
  f.fromCommand = trace.startUs < FirstBusy(trace);
  return f;
}

bool HasSampleGap(const MoveFigures& figures) {
  return figures.medianIntervalUs > 0 && figures.worstIntervalUs > kSampleGapFactor * figures.medianIntervalUs;
}

void MoveTracker::Add(const TrendSample& sample, const MoveLimits& limits) {
  if (sample.channel == TrendChannel::kCommandConfirmed) {
    // A worker's answer, not a reading: it says nothing of the axis polled.
    // It may reach the feed before readings older than itself (the polling
    // records a cycle once it has let go of the line), so times, not the
    // order of arrival, decide which motion it starts.
    confirmed_.push_back(sample);
    if (confirmed_.size() > kKeptConfirmations) confirmed_.pop_front();
    return;
  }
  if (axis_ && sample.axis != *axis_) {
    // Another drive's reads: the motion of the last one ends with what came.
    Close(now_us_, limits);
    latest_ = {};
    // An answer from before the switch belongs to a motion this axis made
    // before it was watched last.
    last_rest_us_ = now_us_;
  }
  axis_ = sample.axis;
  now_us_ = std::max(now_us_, sample.timeUs);

  Keep(sample);
  if (current_ && resting_ && sample.timeUs >= current_->restUs + limits.inPositionTimeUs) {
    // The in-position time has passed: this read is the last that belongs to
    // the motion, and shows the axis still standing.
    Close(sample.timeUs, limits);
  }

  if (sample.channel != TrendChannel::kBusy) return;
  const bool busy = sample.value != 0;
  if (busy) {
    if (current_ && resting_) {
      // The next motion began. The reads of the cycle that saw it are its
      // own (the new target among them): the last motion ends with the cycle
      // before.
      DropAfter(*current_, last_busy_read_us_);
      Close(last_busy_read_us_, limits);
    }
    if (!current_) Start(sample.axis, sample.timeUs);
  } else {
    if (current_ && !resting_) {
      resting_ = true;
      current_->restUs = sample.timeUs;
    }
    quiet_busy_ = sample;
    quiet_position_ = latest_[static_cast<std::size_t>(TrendChannel::kPosition)];
  }
  last_busy_read_us_ = sample.timeUs;
}

void MoveTracker::Keep(const TrendSample& sample) {
  latest_[static_cast<std::size_t>(sample.channel)] = sample;
  if (!current_) return;
  current_->endUs = std::max(current_->endUs, sample.timeUs);
  Points* points = ChannelOf(*current_, sample.channel);
  if (points == nullptr) return;
  if (points->size() >= kMaxSamplesPerChannel) Thin(*points, MergeOf(sample.channel));
  points->push_back({sample.timeUs, sample.value});
}

void MoveTracker::Start(std::int16_t axis, std::int64_t busyUs) {
  ++motions_started_;
  current_.emplace();
  current_->axis = axis;
  current_->busyUs = busyUs;
  current_->startUs = busyUs;
  // The drive's answer to the command times the motion: the polls only see
  // it up to a cycle later. The answer may come before the last "at rest"
  // reading (the cycle between the command and the motor setting off).
  std::optional<std::int64_t> answered;
  for (const TrendSample& confirmed : confirmed_) {
    if (confirmed.axis == axis && confirmed.timeUs <= busyUs &&
        (!last_rest_us_ || confirmed.timeUs > *last_rest_us_)) {
      answered = std::max(answered.value_or(confirmed.timeUs), confirmed.timeUs);
    }
  }
  if (answered) current_->startUs = *answered;
  current_->restUs = busyUs;
  current_->endUs = busyUs;
  resting_ = false;
  if (quiet_busy_ && quiet_busy_->axis == axis) {
    current_->quietUs = quiet_busy_->timeUs;
    const auto& latestPosition = latest_[static_cast<std::size_t>(TrendChannel::kPosition)];
    if (quiet_position_ && quiet_position_->axis == axis && latestPosition &&
        quiet_position_->timeUs < latestPosition->timeUs) {
      current_->position.push_back({quiet_position_->timeUs, quiet_position_->value});
    }
  }
  for (const auto& latest : latest_) {
    if (!latest || latest->timeUs > busyUs) continue;
    if (Points* points = ChannelOf(*current_, latest->channel)) points->push_back({latest->timeUs, latest->value});
  }
}

void MoveTracker::Close(std::int64_t endUs, const MoveLimits& limits) {
  if (!current_) return;
  MoveTrace& trace = *current_;
  // A motion cut short before its rest (the data ended, the axis changed) is
  // judged up to where its data ends.
  if (!resting_) trace.restUs = std::max(trace.restUs, std::max(endUs, trace.endUs));
  trace.endUs = std::max(trace.endUs, endUs);
  last_rest_us_ = trace.restUs;
  MoveFigures figures = ComputeMoveFigures(trace, limits);
  finished_.push_back({std::move(trace), figures, {}});
  if (finished_.size() > kKeptMoves) finished_.erase(finished_.begin());
  current_.reset();
  resting_ = false;
}

void MoveTracker::Finish(const MoveLimits& limits) { Close(now_us_, limits); }

void MoveTracker::Clear() {
  current_.reset();
  resting_ = false;
  finished_.clear();
  axis_.reset();
  now_us_ = 0;
  last_busy_read_us_ = 0;
  latest_ = {};
  quiet_busy_.reset();
  quiet_position_.reset();
  confirmed_.clear();
  last_rest_us_.reset();
}

std::vector<FinishedMove> MoveTracker::TakeFinished() { return std::exchange(finished_, {}); }

bool MoveTracker::moving() const { return current_.has_value() && !resting_; }

MoveLimits CurrentMoveLimits() {
  MoveLimits limits;
  limits.deviationAlarm = Session().DeviationAlarmPulses.load();
  limits.inPositionWindow = Session().InPositionWindowPulses.load();
  limits.inPositionTimeUs = std::int64_t{Session().InPositionTimeMs.load()} * 1000;
  return limits;
}

}  // namespace engine
