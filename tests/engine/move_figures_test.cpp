// Each motion's figures from synthetic traces (a clean move, an overshoot, one
// that never settles, JOGs, a halted move, a drive gone silent, no deviation
// alarm), and how MoveTracker cuts a stream of poll cycles into motions.

#include "engine/move_figures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <tuple>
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

// The sampling each move was measured with: the intervals between position
// reads over the motion (the first one spans the start), the polls whose
// position read failed, and whether a gap makes the figures doubtful.
TEST(MoveFigures, SamplingIntervalsMissedPollsAndGaps) {
  struct Case {
    const char* name;
    MoveTrace trace;
    std::int64_t medianMs, worstMs;
    int missed;
    bool gap;
  };
  MoveTrace silent = CleanMove();
  silent.restUs = 220 * kMs;
  silent.position = At({{-10, 0}, {10, 300}, {20, 600}, {220, 1000}, {230, 1000}, {240, 1000}, {250, 1000}});
  silent.target = At({{-9, 1000}, {221, 1000}});
  // Failed position reads while it was silent; the one before the start is
  // no part of the motion, and a merged pair counts twice.
  silent.missed = At({{-5, 1}, {30, 1}, {80, 2}, {130, 1}, {210, 1}});
  MoveTrace slowLine = CleanMove();
  for (TrendPoint& p : slowLine.position) p.timeUs *= 3;  // every 30 ms, one 60 ms across the start
  MoveTrace edge = CleanMove();
  edge.position = At({{-10, 0}, {10, 100}, {20, 250}, {50, 700}, {60, 850}, {70, 950}, {80, 995}, {90, 1000}});
  MoveTrace oneRead = CleanMove();
  oneRead.position = At({{50, 1000}});
  const Case cases[] = {
      {"clean move: 10 ms, 20 ms across the start", CleanMove(), 10, 20, 0, false},
      {"silent for 200 ms", silent, 10, 200, 5, true},
      {"a slower line is no gap", slowLine, 30, 60, 0, false},
      {"three times the median is not yet a gap", edge, 10, 30, 0, false},
      {"a single read: no interval", oneRead, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MoveFigures f = ComputeMoveFigures(c.trace, Limits());
    EXPECT_EQ(f.medianIntervalUs, c.medianMs * kMs);
    EXPECT_EQ(f.worstIntervalUs, c.worstMs * kMs);
    EXPECT_EQ(f.missedPolls, c.missed);
    EXPECT_EQ(engine::HasSampleGap(f), c.gap);
  }
  MoveFigures justOver;
  justOver.medianIntervalUs = 10 * kMs;
  justOver.worstIntervalUs = 30 * kMs + 1;
  EXPECT_TRUE(engine::HasSampleGap(justOver));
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

// A motion longer than a channel holds: bounded, and still its start, its end,
// its peak deviation and the count of its failed position reads.
TEST(MoveTracker, LongMotionIsBoundedAndKeepsItsFigures) {
  MoveTracker tracker;
  Cycles cycles(tracker);
  cycles.Cycle(0, 0, false);
  constexpr int kCycles = static_cast<int>(MoveTracker::kMaxSamplesPerChannel) * 2 + 123;
  int missed = 0;
  for (int i = 1; i <= kCycles; ++i) {
    cycles.Cycle(i - 1, 1e9, true, i == kCycles * 2 / 3 ? -777 : 10);  // a thinning comes after it
    if (i % 2 == 0) {
      cycles.Read(TrendChannel::kPositionMissed, 1);
      ++missed;
    }
  }
  tracker.Finish(Limits());
  const std::vector<engine::FinishedMove> done = tracker.TakeFinished();
  ASSERT_EQ(done.size(), 1u);
  const MoveTrace& t = done[0].trace;
  for (const auto* channel : {&t.position, &t.target, &t.deviation, &t.speedRpm, &t.currentAmps, &t.missed}) {
    EXPECT_LE(channel->size(), MoveTracker::kMaxSamplesPerChannel);
  }
  EXPECT_EQ(done[0].figures.distance, kCycles - 1);
  EXPECT_EQ(done[0].figures.peakDeviation, 777);
  EXPECT_EQ(done[0].figures.missedPolls, missed);
}

// ---- Timed from the command ---------------------------------------------------

void Confirm(MoveTracker& tracker, std::int64_t atUs, std::int16_t axis = 1) {
  tracker.Add({atUs, 1, TrendChannel::kCommandConfirmed, axis}, Limits());
}

// The same stream with and without the drive's answer to the command: the
// motion's time starts at the answer, every timing figure grows by the
// answer's lead on the first busy reading, and the rest does not change.
TEST(MoveTracker, AConfirmedCommandStartsTheMotionsTime) {
  const auto run = [](bool confirmed) {
    MoveTracker tracker;
    Cycles cycles(tracker);
    cycles.Cycle(0, 0, false);
    const std::int64_t commandAt = cycles.now() + 2 * kMs;  // answered amid the next cycle's reads
    cycles.Cycle(0, 1000, false);                            // the motor has not set off yet
    if (confirmed) Confirm(tracker, commandAt);              // recorded after that cycle's readings
    const std::int64_t busyAt = Move(cycles, 0, 1000);
    for (int i = 0; i < 4; ++i) cycles.Cycle(1000, 1000, false);
    std::vector<engine::FinishedMove> done = tracker.TakeFinished();
    EXPECT_EQ(done.size(), 1u);
    return std::make_tuple(done.empty() ? engine::FinishedMove{} : done[0], commandAt, busyAt);
  };
  const auto plainRun = run(false);
  const auto [timed, commandAt, busyAt] = run(true);
  const engine::FinishedMove& plain = std::get<0>(plainRun);
  ASSERT_EQ(std::get<2>(plainRun), busyAt);
  const std::int64_t lead = busyAt - commandAt;
  ASSERT_GT(lead, 0);

  EXPECT_EQ(plain.figures.startUs, busyAt);
  EXPECT_FALSE(plain.figures.fromCommand);
  EXPECT_EQ(timed.trace.startUs, commandAt);
  EXPECT_EQ(timed.trace.busyUs, busyAt);
  EXPECT_EQ(timed.figures.startUs, commandAt);
  EXPECT_TRUE(timed.figures.fromCommand);
  EXPECT_EQ(timed.figures.durationUs, plain.figures.durationUs + lead);
  ASSERT_TRUE(plain.figures.settlingUs.has_value());
  ASSERT_TRUE(timed.figures.settlingUs.has_value());
  EXPECT_EQ(*timed.figures.settlingUs, *plain.figures.settlingUs + lead);
  EXPECT_EQ(timed.figures.distance, plain.figures.distance);
  EXPECT_EQ(timed.figures.distance, 1000);
  EXPECT_EQ(timed.figures.peakDeviation, plain.figures.peakDeviation);
}

// Which answer starts a motion: the newest of its axis after the last motion
// came to rest and no later than the first busy reading; none, the first busy
// reading.
TEST(MoveTracker, ChoosesTheConfirmationThatBelongsToTheMotion) {
  struct Case {
    const char* name;
    // Plays the stream; returns when the last motion should start.
    std::int64_t (*play)(MoveTracker&, Cycles&);
  };
  const Case cases[] = {
      {"none: the first busy reading",
       [](MoveTracker&, Cycles& cycles) {
         cycles.Cycle(0, 1000, false);
         return Move(cycles, 0, 1000);
       }},
      {"the newest of two",
       [](MoveTracker& tracker, Cycles& cycles) {
         Confirm(tracker, cycles.now());
         cycles.Cycle(0, 1000, false);
         const std::int64_t newest = cycles.now();
         Confirm(tracker, newest);
         cycles.Cycle(0, 1000, false);
         Move(cycles, 0, 1000);
         return newest;
       }},
      {"another axis's",
       [](MoveTracker& tracker, Cycles& cycles) {
         Confirm(tracker, cycles.now(), 2);
         cycles.Cycle(0, 1000, false);
         return Move(cycles, 0, 1000);
       }},
      {"its own, though another axis's came after it",
       [](MoveTracker& tracker, Cycles& cycles) {
         const std::int64_t own = cycles.now();
         Confirm(tracker, own);
         Confirm(tracker, own + 1, 2);
         cycles.Cycle(0, 1000, false);
         Move(cycles, 0, 1000);
         return own;
       }},
      {"its own, though a later command's reached the tracker before its first busy reading",
       [](MoveTracker& tracker, Cycles& cycles) {
         cycles.Cycle(0, 1000, false);
         const std::int64_t own = cycles.now();
         Confirm(tracker, own);
         cycles.Cycle(0, 1000, false);
         Confirm(tracker, cycles.now() + 20 * kMs);
         Move(cycles, 0, 1000);
         return own;
       }},
      {"one from before the axis was watched last",
       [](MoveTracker& tracker, Cycles& cycles) {
         Confirm(tracker, cycles.now());
         cycles.Cycle(0, 1000, false);
         cycles.SetAxis(2);
         cycles.Cycle(5, 5, false);
         cycles.SetAxis(1);
         cycles.Cycle(0, 1000, false);
         return Move(cycles, 0, 1000);
       }},
      {"one during the motion belongs to neither it nor the next",
       [](MoveTracker& tracker, Cycles& cycles) {
         cycles.Cycle(0, 1000, false);
         cycles.Cycle(0, 1000, true);
         Confirm(tracker, cycles.now());
         cycles.Cycle(500, 1000, true);
         for (int i = 0; i < 3; ++i) cycles.Cycle(1000, 1000, false);
         return Move(cycles, 1000, 2000);
       }},
      {"one before the last motion's rest is not the next one's",
       [](MoveTracker& tracker, Cycles& cycles) {
         cycles.Cycle(0, 1000, false);
         Move(cycles, 0, 1000);
         Confirm(tracker, cycles.now() + 2 * kMs);  // answered before the cycle that sees the rest...
         cycles.Cycle(1000, 1000, false);
         return Move(cycles, 1000, 2000);            // ...though it reached the tracker before it
       }},
      {"the next motion's own, within the in-position time of the last",
       [](MoveTracker& tracker, Cycles& cycles) {
         cycles.Cycle(0, 1000, false);
         Move(cycles, 0, 1000);
         cycles.Cycle(1000, 1000, false);
         const std::int64_t commandAt = cycles.now();
         Confirm(tracker, commandAt);
         Move(cycles, 1000, 2000);
         return commandAt;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MoveTracker tracker;
    Cycles cycles(tracker);
    const std::int64_t want = c.play(tracker, cycles);
    tracker.Finish(Limits());
    const std::vector<engine::FinishedMove> done = tracker.TakeFinished();
    ASSERT_FALSE(done.empty());
    EXPECT_EQ(done.back().figures.startUs, want);
    EXPECT_EQ(done.back().trace.axis, 1) << "an answer for another axis changes nothing";
  }
}

}  // namespace
