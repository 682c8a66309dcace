// The repeat series' own rules, without a drive: a move only once the axis
// is at rest and in position, pairs "+" then "-", and each reason to end a
// series ends it at the next look, with no further move started.

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <functional>
#include <vector>

#include "engine/drive_session.h"
#include "ui/trend_window/repeat_series.h"

namespace {

using trend::RepeatSeries;
using End = RepeatSeries::End;

// The hooks stand in for the window, and the engine session, shared by the whole process, stands
// in for the drive. A test changes either one, gives a reading that finds the axis at rest, lets
// the event loop run, then checks which moves were asked for and whether the series ended.
class RepeatSeriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The session outlives each test, so a limit flag or abort count left by an earlier one would
    // otherwise carry over.
    engine::ResetSession();
    session().PortHandle = 7;  // any open port: the series never uses it itself
    session().CurrentAxis = 1;
    session().DriveHealthy = true;
    session().InPosition = true;
  }
  void TearDown() override { engine::ResetSession(); }

  static engine::DriveSession& session() { return engine::Session(); }

  // The lambdas hold this and read cycle and relative at each call, so a test can flip them while
  // a series runs. No move is ever reported pending, which leaves the readings and InPosition to
  // hold back the next one.
  RepeatSeries::Hooks Hooks() {
    return {.startMove = [this](bool plus) { moves.push_back(plus); return true; },
            .movePending = [] { return false; },
            .cycleRunning = [this] { return cycle; },
            .relativeMode = [this] { return relative; }};
  }

  // A fresh speed reading that finds the axis at rest, as the polling gives one.
  static void Reading() { session().MotionReadings.fetch_add(1); }

  // Lets the series take its next looks.
  static void Looks() { QTest::qWait(40); }


 public:
  // One entry per call of startMove, true for "+". These members are public because the case
  // lambdas reach them through a RepeatSeriesTest&, which protected access would refuse.
  std::vector<bool> moves;
  bool cycle = false;
  bool relative = true;
};

TEST_F(RepeatSeriesTest, MovesOutAndBackOnlyFromRestInPositionThenCompletes) {
  RepeatSeries series(Hooks(), {});
  QSignalSpy ended(&series, &RepeatSeries::ended);
  ASSERT_EQ(series.Start(3), QString());
  Looks();
  EXPECT_TRUE(moves.empty()) << "no reading since the start has seen the rest";
  // Cleared before the reading, so that the reading brings rest without position.
  session().InPosition = false;
  Reading();
  Looks();
  EXPECT_TRUE(moves.empty()) << "at rest but not in position";
  session().InPosition = true;
  // Three pairs make six moves. Checking ended too stops the loop if the series ends early, and
  // the comparison below then shows which moves are absent.
  while (static_cast<int>(moves.size()) < 6 && ended.isEmpty()) {
    Reading();
    Looks();
  }
  EXPECT_EQ(moves, (std::vector<bool>{true, false, true, false, true, false}));
  // The loop stops once the sixth move is asked for; this further reading lets the series see the
  // axis at rest after it.
  Reading();
  Looks();
  ASSERT_EQ(ended.size(), 1);
  EXPECT_EQ(ended[0][0].value<End>(), End::kCompleted);
}

TEST_F(RepeatSeriesTest, EachReasonEndsTheSeriesAtTheNextLook) {
  struct Case {
    const char* what;
    std::function<void(RepeatSeriesTest&)> happen;
    End end;
  };
  const Case cases[] = {
      {"the stop button", [](RepeatSeriesTest&) { session().AbortCount.fetch_add(1); }, End::kAborted},
      {"another axis", [](RepeatSeriesTest&) { session().CurrentAxis = 2; }, End::kAxisChanged},
      {"communication closed", [](RepeatSeriesTest&) { session().PortHandle = 0; }, End::kCommunication},
      {"the drive lost", [](RepeatSeriesTest&) { session().DriveUnreachable = true; }, End::kCommunication},
      {"a connection cycle", [](RepeatSeriesTest& t) { t.cycle = true; }, End::kCommunication},
      {"a drive error", [](RepeatSeriesTest&) { session().DriveHealthy = false; }, End::kDriveError},
      {"the far limit", [](RepeatSeriesTest&) { session().FarLimitActive = true; }, End::kLimit},
      {"the near limit", [](RepeatSeriesTest&) { session().NearLimitActive = true; }, End::kLimit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // gtest runs SetUp once per test, so each case calls it again to clear the previous case's
    // reason; moves and cycle lie outside the session and are reset by hand.
    SetUp();
    moves.clear();
    cycle = false;
    RepeatSeries series(Hooks(), {});
    QSignalSpy ended(&series, &RepeatSeries::ended);
    ASSERT_EQ(series.Start(5), QString());
    Reading();
    Looks();
    ASSERT_EQ(moves.size(), 1u);
    // The reason comes before a reading that would otherwise allow the "-" move, so the end has to
    // win over it.
    c.happen(*this);
    Reading();
    Looks();
    ASSERT_EQ(ended.size(), 1);
    EXPECT_EQ(ended[0][0].value<End>(), c.end);
    EXPECT_FALSE(series.running());
    EXPECT_EQ(moves.size(), 1u) << "no move after the end";
    EXPECT_FALSE(RepeatSeries::EndText(c.end).isEmpty());
  }
}

TEST_F(RepeatSeriesTest, RefusesToStartWithoutRelativeMovesOrAnOpenLine) {
  relative = false;
  RepeatSeries series(Hooks(), {});
  EXPECT_FALSE(series.Start(5).isEmpty());
  // Each condition is restored before the next is broken, so every refusal has a single cause.
  relative = true;
  session().PortHandle = 0;
  EXPECT_FALSE(series.Start(5).isEmpty());
  session().PortHandle = 7;
  cycle = true;
  EXPECT_FALSE(series.Start(5).isEmpty());
  EXPECT_FALSE(series.running());
  EXPECT_TRUE(moves.empty());
  // Out-of-range counts are brought within 3 to 20.
  cycle = false;
  // The series refused three times above still starts once nothing stands in the way.
  ASSERT_EQ(series.Start(99), QString());
  EXPECT_EQ(series.pairs(), RepeatSeries::kMostPairs);
}

TEST_F(RepeatSeriesTest, AMoveThatCouldNotStartEndsTheSeries) {
  RepeatSeries::Hooks hooks = Hooks();
  // The attempt is recorded before it fails, so a count of one shows that it was not retried.
  hooks.startMove = [this](bool plus) { moves.push_back(plus); return false; };
  RepeatSeries series(hooks, {});
  QSignalSpy ended(&series, &RepeatSeries::ended);
  ASSERT_EQ(series.Start(5), QString());
  Reading();
  Looks();
  ASSERT_EQ(ended.size(), 1);
  EXPECT_EQ(ended[0][0].value<End>(), End::kNotStarted);
  EXPECT_EQ(moves.size(), 1u);
}

}  // namespace
