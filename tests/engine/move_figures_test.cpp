// Each motion's figures from synthetic traces (a clean move, an overshoot, one
// that never settles, JOGs, a halted move, a drive gone silent, no deviation
// alarm), and how MoveTracker cuts a stream of poll cycles into motions.

#include "engine/move_figures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace {

using engine::ComputeMoveFigures;
using engine::MoveFigures;
using engine::MoveLimits;
using engine::MoveTrace;
using engine::MoveTracker;
using engine::TrendChannel;
using engine::TrendPoint;

constexpr std::int64_t kMs = 1000;

// Points from (ms, value) pairs.
std::vector<TrendPoint> At(std::initializer_list<std::pair<double, double>> msValues) {
  std::vector<TrendPoint> out;
  for (const auto& [ms, value] : msValues) out.push_back({static_cast<std::int64_t>(ms * kMs), value});
  return out;
}

// Alarm 1000 pulses, window 10 pulses, 20 ms in position.
MoveLimits Limits(std::optional<double> alarm = 1000) { return {alarm, 10, 20 * kMs}; }

struct Expected {
  double distance;
  std::int64_t durationMs;
  double peakDeviation;
  std::optional<double> peakPercent;
  double overshoot;
  std::optional<double> overshootPercent;
  std::optional<std::int64_t> settlingMs;  // nullopt: 未到位
  std::int64_t longestGapMs;
};

struct FigureCase {
  const char* name;
  MoveTrace trace;
  MoveLimits limits;
  Expected expected;
};

// A move of 1000 pulses: started at 0 ms, at rest at 100 ms, the trace closed
// an in-position time later (120 ms), reads every 10 ms.
MoveTrace CleanMove() {
  MoveTrace t;
  t.axis = 1;
  t.startUs = 0;
  t.restUs = 100 * kMs;
  t.position = At({{-10, 0}, {10, 100}, {20, 250}, {30, 400}, {40, 550}, {50, 700}, {60, 850},
                   {70, 950}, {80, 995}, {90, 1000}, {100, 1000}, {110, 1000}, {120, 1000}});
  t.target = At({{-9, 1000}, {11, 1000}, {61, 1000}, {121, 1000}});
  t.deviation = At({{-8, 0}, {12, 100}, {52, -200}, {92, 5}, {112, 0}});
  return t;
}

std::vector<FigureCase> FigureCases() {
  std::vector<FigureCase> cases;
  cases.push_back({"clean move", CleanMove(), Limits(), {1000, 100, 200, 20.0, 0, 0.0, 80, 10}});

  MoveTrace overshoot = CleanMove();
  // Through the window at 60 ms for a moment (not long enough), 50 past, back
  // within the window from 90 ms on.
  overshoot.position = At({{-10, 0}, {10, 250}, {20, 500}, {30, 750}, {40, 900}, {50, 980},
                           {60, 1000}, {70, 1050}, {80, 1030}, {90, 1008}, {100, 1000},
                           {110, 1000}, {120, 1000}});
  cases.push_back({"overshoot", overshoot, Limits(), {1000, 100, 200, 20.0, 50, 5.0, 90, 10}});

  MoveTrace ringing = CleanMove();
  ringing.position = At({{-10, 0}, {10, 400}, {20, 800}, {30, 1030}, {40, 970}, {50, 1030},
                         {60, 970}, {70, 1030}, {80, 970}, {90, 1030}, {100, 970}, {110, 1030},
                         {120, 970}});
  cases.push_back({"never settles", ringing, Limits(), {970, 100, 200, 20.0, 30, 30.0 / 970 * 100,
                                                        std::nullopt, 10}});

  MoveTrace halted = CleanMove();
  // A stop order halts it at 600 of 1000: 未到位.
  halted.restUs = 70 * kMs;
  halted.position = At({{-10, 0}, {10, 200}, {20, 400}, {30, 550}, {40, 600}, {50, 600}, {60, 600},
                        {70, 600}, {80, 600}, {90, 600}});
  halted.target = At({{-9, 1000}, {11, 1000}, {61, 1000}});
  halted.deviation = At({{12, 100}, {52, 60}});
  cases.push_back({"halted short of the target", halted, Limits(), {600, 70, 100, 10.0, 0, 0.0,
                                                                   std::nullopt, 10}});

  MoveTrace silent = CleanMove();
  // No read answered from 20 ms to 220 ms: the gap shows, and the axis counts
  // as in position only from the first read that saw it there.
  silent.restUs = 220 * kMs;
  silent.position = At({{-10, 0}, {10, 300}, {20, 600}, {220, 1000}, {230, 1000}, {240, 1000},
                        {250, 1000}});
  silent.target = At({{-9, 1000}, {221, 1000}});
  silent.deviation = At({{12, 300}});
  cases.push_back({"drive silent for a while", silent, Limits(), {1000, 220, 300, 30.0, 0, 0.0,
                                                                  220, 200}});

  cases.push_back({"deviation alarm 0: no percentage", CleanMove(), Limits(0),
                   {1000, 100, 200, std::nullopt, 0, 0.0, 80, 10}});
  cases.push_back({"deviation alarm unknown", CleanMove(), Limits(std::nullopt),
                   {1000, 100, 200, std::nullopt, 0, 0.0, 80, 10}});

  // The last stay is shorter than the in-position time, but the trace ends an
  // in-position time after the rest: the axis stands there, so it counts...
  MoveTrace late = CleanMove();
  late.position = At({{-10, 0}, {10, 150}, {30, 450}, {50, 750}, {70, 900}, {90, 960},
                      {110, 1000}, {120, 1000}});
  cases.push_back({"in position at the trace's end, axis standing", late, Limits(),
                   {1000, 100, 200, 20.0, 0, 0.0, 110, 20}});
  // ...unless the trace was cut before that (the next motion began).
  late.position.pop_back();
  late.target.pop_back();
  late.deviation.pop_back();
  late.endUs = 115 * kMs;
  cases.push_back({"in position at a cut trace's end", late, Limits(),
                   {1000, 100, 200, 20.0, 0, 0.0, std::nullopt, 20}});

  // A JOG runs at a speed, not to a destination: the drive's target register
  // either follows the position (read just after it, a cycle's travel behind
  // the next position read: in position once the axis stands) or keeps the
  // last move's target (then it says nothing of this motion: no overshoot,
  // and never in position).
  MoveTrace jog;
  jog.axis = 2;
  jog.startUs = 0;
  jog.restUs = 200 * kMs;
  for (int ms = -10; ms <= 220; ms += 10) {
    const double position = 25.0 * std::clamp(ms, 0, 200);
    jog.position.push_back({ms * kMs, position});
    jog.deviation.push_back({ms * kMs + 2 * kMs, ms > 0 && ms < 200 ? -40.0 : 0.0});
  }
  MoveTrace following = jog;
  for (const TrendPoint& p : jog.position) following.target.push_back({p.timeUs + kMs, p.value + 5});
  following.target.back().value = 5000;
  cases.push_back({"JOG, target follows", following, Limits(), {5000, 200, 40, 4.0, 0, 0.0, 210, 10}});
  MoveTrace stale = jog;
  stale.target = At({{-9, 0}, {221, 0}});
  cases.push_back({"JOG, target left from before", stale, Limits(),
                   {5000, 200, 40, 4.0, 0, 0.0, std::nullopt, 10}});
  MoveTrace backwards = jog;
  for (TrendPoint& p : backwards.position) p.value = -p.value;
  backwards.target = At({{-9, 800}, {221, 800}});  // behind the travel: no overshoot
  cases.push_back({"JOG backwards, stale target behind", backwards, Limits(),
                   {-5000, 200, 40, 4.0, 0, 0.0, std::nullopt, 10}});
  return cases;
}

TEST(MoveFigures, FromSyntheticTraces) {
  for (const FigureCase& c : FigureCases()) {
    SCOPED_TRACE(c.name);
    const MoveFigures f = ComputeMoveFigures(c.trace, c.limits);
    const Expected& e = c.expected;
    EXPECT_EQ(f.startUs, c.trace.startUs);
    EXPECT_DOUBLE_EQ(f.distance, e.distance);
    EXPECT_EQ(f.durationUs, e.durationMs * kMs);
    EXPECT_DOUBLE_EQ(f.peakDeviation, e.peakDeviation);
    ASSERT_EQ(f.peakDeviationPercent.has_value(), e.peakPercent.has_value());
    if (e.peakPercent) {
      EXPECT_DOUBLE_EQ(*f.peakDeviationPercent, *e.peakPercent);
    }
    EXPECT_DOUBLE_EQ(f.overshoot, e.overshoot);
    ASSERT_EQ(f.overshootPercent.has_value(), e.overshootPercent.has_value());
    if (e.overshootPercent) {
      EXPECT_DOUBLE_EQ(*f.overshootPercent, *e.overshootPercent);
    }
    const std::optional<std::int64_t> settling =
        e.settlingMs ? std::optional<std::int64_t>(*e.settlingMs * kMs) : std::nullopt;
    EXPECT_EQ(f.settlingUs, settling);
    EXPECT_EQ(f.longestGapUs, e.longestGapMs * kMs);
  }
}

// A motion without distance has nothing to overshoot, nor a percentage of it.
TEST(MoveFigures, NoDistanceNoOvershoot) {
  MoveTrace t = CleanMove();
  for (TrendPoint& p : t.position) p.value = 1000;
  const MoveFigures f = ComputeMoveFigures(t, Limits());
  EXPECT_EQ(f.distance, 0);
  EXPECT_EQ(f.overshoot, 0);
  EXPECT_FALSE(f.overshootPercent.has_value());
  EXPECT_EQ(f.settlingUs, 10 * kMs);  // the first read after the start
}

// ---- MoveTracker ----------------------------------------------------------------

// Poll cycles as the polling thread records them: six readings 1 ms apart in
// its order, a cycle every 10 ms.
class Cycles {
 public:
  explicit Cycles(MoveTracker& tracker, MoveLimits limits = Limits()) : tracker_(tracker), limits_(limits) {}

  // Returns the time of the cycle's motion-state reading.
  std::int64_t Cycle(double position, double target, bool busy, double deviation = 0) {
    Read(TrendChannel::kPosition, position);
    Read(TrendChannel::kTarget, target);
    Read(TrendChannel::kDeviation, deviation);
    Read(TrendChannel::kCurrentAmps, 1.5);
    Read(TrendChannel::kSpeedRpm, busy ? 300 : 0);
    const std::int64_t busyAt = Read(TrendChannel::kBusy, busy ? 1 : 0);
    now_ += 4 * kMs;
    return busyAt;
  }

  std::int64_t Read(TrendChannel channel, double value) {
    const std::int64_t at = now_;
    tracker_.Add({at, value, channel, axis_}, limits_);
    now_ += kMs;
    return at;
  }

  void SetAxis(std::int16_t axis) { axis_ = axis; }
  std::int64_t now() const { return now_; }

 private:
  MoveTracker& tracker_;
  MoveLimits limits_;
  std::int16_t axis_ = 1;
  std::int64_t now_ = 0;
};

// Five busy cycles from `from` (the first one's position: the axis has only
// just set off) to `to`; returns the first busy reading's time.
std::int64_t Move(Cycles& cycles, double from, double to) {
  std::int64_t start = 0;
  for (int i = 1; i <= 5; ++i) {
    const std::int64_t at = cycles.Cycle(from + (to - from) * (i - 1) / 4, to, true, i == 3 ? 120 : 30);
    if (i == 1) start = at;
  }
  return start;
}

TEST(MoveTracker, CutsTheStreamIntoMotions) {
  MoveTracker tracker;
  Cycles cycles(tracker);
  for (int i = 0; i < 3; ++i) cycles.Cycle(0, 1000, false);
  EXPECT_FALSE(tracker.moving());

  const std::int64_t firstStart = Move(cycles, 0, 1000);
  EXPECT_TRUE(tracker.moving());
  const std::int64_t firstRest = cycles.Cycle(1000, 1000, false);
  EXPECT_FALSE(tracker.moving());
  cycles.Cycle(1000, 1000, false);
  EXPECT_TRUE(tracker.TakeFinished().empty()) << "still within the in-position time";
  cycles.Cycle(1000, 1000, false);  // 20 ms after the rest
  std::vector<engine::FinishedMove> done = tracker.TakeFinished();
  ASSERT_EQ(done.size(), 1u);
  const engine::FinishedMove& first = done[0];
  EXPECT_EQ(first.trace.startUs, firstStart);
  EXPECT_EQ(first.trace.restUs, firstRest);
  EXPECT_GE(first.trace.endUs, firstRest + 20 * kMs);
  ASSERT_FALSE(first.trace.position.empty());
  EXPECT_LT(first.trace.position.front().timeUs, firstStart) << "the read it started from";
  EXPECT_EQ(first.figures.distance, 1000);
  EXPECT_EQ(first.figures.peakDeviation, 120);
  EXPECT_TRUE(first.figures.settlingUs.has_value());

  // The next motion begins before the in-position time has passed: the
  // second is cut there, the third goes on until the data ends.
  const std::int64_t secondStart = Move(cycles, 1000, 2000);
  cycles.Cycle(2000, 2000, false);
  const std::int64_t thirdStart = Move(cycles, 2000, 2500);
  done = tracker.TakeFinished();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].trace.startUs, secondStart);
  EXPECT_EQ(done[0].figures.distance, 1000);
  EXPECT_FALSE(done[0].figures.settlingUs.has_value()) << "cut within the in-position time";
  EXPECT_LT(done[0].trace.endUs, thirdStart);
  // The cycle that saw the next motion belongs to it, the new target with it.
  EXPECT_EQ(done[0].trace.target.back().value, 2000);
  for (const TrendPoint& p : done[0].trace.position) EXPECT_LT(p.timeUs, thirdStart - 5 * kMs);

  EXPECT_TRUE(tracker.moving());
  tracker.Finish(Limits());
  EXPECT_FALSE(tracker.moving());
  done = tracker.TakeFinished();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].trace.startUs, thirdStart);
  EXPECT_EQ(done[0].trace.restUs, cycles.now() - 5 * kMs) << "no rest: judged up to its last read";
  EXPECT_EQ(done[0].figures.distance, 500);
  EXPECT_TRUE(tracker.TakeFinished().empty());
  tracker.Finish(Limits());
  EXPECT_TRUE(tracker.TakeFinished().empty()) << "nothing in progress";
}

TEST(MoveTracker, DistanceCountsFromThePositionReadWithTheLastRest) {
  // The cycle that first sees the motion read its position before its speed,
  // after the axis had set off: counting from there would make every move
  // look a little short.
  MoveTracker tracker;
  Cycles cycles(tracker);
  cycles.Cycle(0, 0, false);
  const std::int64_t quiet = cycles.Cycle(100, 1000, false);
  cycles.Cycle(140, 1000, true);
  cycles.Cycle(600, 1000, true);
  cycles.Cycle(1000, 1000, false);
  tracker.Finish(Limits());
  const std::vector<engine::FinishedMove> done = tracker.TakeFinished();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].trace.quietUs, quiet);
  EXPECT_EQ(done[0].figures.distance, 900);

  // Without a rest before it (the data began mid-motion) the first read counts.
  MoveTracker fresh;
  Cycles midway(fresh);
  midway.Cycle(140, 1000, true);
  midway.Cycle(1000, 1000, false);
  fresh.Finish(Limits());
  const std::vector<engine::FinishedMove> cut = fresh.TakeFinished();
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].trace.quietUs, 0);
  EXPECT_EQ(cut[0].figures.distance, 860);
}

TEST(MoveTracker, AxisChangeEndsTheMotionOfTheLastAxis) {
  MoveTracker tracker;
  Cycles cycles(tracker);
  cycles.Cycle(0, 1000, false);
  Move(cycles, 0, 600);
  const std::int64_t lastOfAxis1 = cycles.now() - 5 * kMs;
  cycles.SetAxis(3);
  cycles.Cycle(-50, -50, false);
  std::vector<engine::FinishedMove> done = tracker.TakeFinished();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].trace.axis, 1);
  EXPECT_EQ(done[0].trace.restUs, lastOfAxis1);
  EXPECT_EQ(done[0].figures.distance, 600);
  for (const TrendPoint& p : done[0].trace.position) EXPECT_LE(p.timeUs, lastOfAxis1);
  EXPECT_FALSE(tracker.moving()) << "axis 3 stands";

  // Axis 3's motion starts from axis 3's position, not from axis 1's.
  Move(cycles, -50, 950);
  tracker.Finish(Limits());
  done = tracker.TakeFinished();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].trace.axis, 3);
  EXPECT_EQ(done[0].trace.position.front().value, -50);
  EXPECT_EQ(done[0].figures.distance, 1000);
}

// A motion longer than a channel holds: bounded, and still its start, its end
// and its peak deviation.
TEST(MoveTracker, LongMotionIsBoundedAndKeepsItsFigures) {
  MoveTracker tracker;
  Cycles cycles(tracker);
  cycles.Cycle(0, 0, false);
  constexpr int kCycles = static_cast<int>(MoveTracker::kMaxSamplesPerChannel) * 2 + 123;
  for (int i = 1; i <= kCycles; ++i) cycles.Cycle(i - 1, 1e9, true, i == kCycles * 2 / 3 ? -777 : 10);  // a thinning comes after it
  tracker.Finish(Limits());
  const std::vector<engine::FinishedMove> done = tracker.TakeFinished();
  ASSERT_EQ(done.size(), 1u);
  const MoveTrace& t = done[0].trace;
  for (const auto* channel : {&t.position, &t.target, &t.deviation, &t.speedRpm, &t.currentAmps}) {
    EXPECT_LE(channel->size(), MoveTracker::kMaxSamplesPerChannel);
  }
  EXPECT_EQ(done[0].figures.distance, kCycles - 1);
  EXPECT_EQ(done[0].figures.peakDeviation, 777);
}

}  // namespace
