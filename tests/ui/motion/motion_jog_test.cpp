// JOG while a button is held, and the buttons that start one worker each:
// every press of a JOG button ends with exactly one enable, also when its
// release never reaches the button.

#include <QDialog>
#include <functional>

#include "engine/homing.h"
#include "tests/ui/motion/motion_fixture.h"

namespace {

using namespace motion_testing;

// Each case presses one JOG button with one mouse button and compares the whole command log since
// its mark, so a JOG sent twice or a second enable fails as surely as a missing one.
TEST_F(MotionTest, AJogRunsWhileAnyMouseButtonHoldsItAndItsReleaseEnables) {
  struct Case {
    int index;
    Qt::MouseButton mouse;
    const char* jog;
    int direction;  // sign of the position change
  };
  ASSERT_TRUE(EnableMotor());
  for (const Case& c : {Case{1, Qt::LeftButton, "CommandJogToward", 1}, Case{0, Qt::RightButton, "CommandJogAway", -1},
                        Case{1, Qt::MiddleButton, "CommandJogToward", 1}}) {
    SCOPED_TRACE(c.jog);
    ASSERT_TRUE(Settled());
    const std::int32_t start = drive().Position(1);
    // Taken after EnableMotor and Settled, so neither the enable that prepared the motor nor the
    // previous case's commands count towards this case.
    const std::size_t mark = Mark();
    QTest::mousePress(form().Command5[c.index], c.mouse);
    ASSERT_TRUE(WaitCommand(mark, c.jog));
    // The sign folds both directions into one check: on the away button, a position 150 below the
    // start gives -150 * -1 = 150, which is over 100, while a move the wrong way comes out
    // negative and never passes.
    EXPECT_TRUE(rig_.WaitFor([&] { return (drive().Position(1) - start) * c.direction > 100; }));
    EXPECT_TRUE(drive().Moving(1));
    QTest::mouseRelease(form().Command5[c.index], c.mouse);
    EXPECT_TRUE(WaitCommand(mark, "CommandEnable"));
    EXPECT_TRUE(rig_.WaitFor([&] { return !drive().Moving(1); }));
    // The axis already stands here; the spell gives a surplus enable time to reach the log before
    // the exact comparison.
    Quiet(200ms);
    EXPECT_EQ(Commands(mark), (std::vector<std::string>{c.jog, "CommandEnable"}));
  }
  EXPECT_TRUE(messages().empty());
}

// A line that loses the release: the enable is tried until it goes through
// (as often as the JOG itself was), and when every try is lost the error box
// says that the drive does not answer while the axis runs on.
TEST_F(MotionTest, AJogEndsThoughTheLineLosesItsReleaseAndTheErrorBoxSaysWhenItCannot) {
  struct Case {
    int lost;
    bool stops;
  };
  ASSERT_TRUE(EnableMotor());
  // A release's enable is sent at most 20 times. With 19 losses the last try still gets through
  // and the axis stops; with 20 none does and it runs on.
  for (const Case c : {Case{1, true}, Case{3, true}, Case{19, true}, Case{20, false}}) {
    SCOPED_TRACE(c.lost);
    ASSERT_TRUE(Settled());
    const std::size_t mark = Mark();
    QTest::mousePress(form().Command5[1], Qt::LeftButton);
    ASSERT_TRUE(WaitCommand(mark, "CommandJogToward"));
    ASSERT_TRUE(rig_.WaitFor([&] { return engine::Session().MotionBusy.load(); }));
    // Set only once the JOG runs and before the release, so the losses fall on the enables that
    // the release sends. The prefix leaves the JOG and the hold commands alone.
    drive().SetFaults(1, sim::Faults{.lostPrefix = "CommandEnable", .lostCount = c.lost});
    QTest::mouseRelease(form().Command5[1], Qt::LeftButton);
    // Lost requests are logged too, so 3 losses mean waiting for 4 enables. For 20 losses the cap
    // matters: a 21st enable never comes and the wait would time out.
    ASSERT_TRUE(rig_.WaitFor([&] { return Count(mark, "CommandEnable") >= std::min(c.lost + 1, 20); }));
    if (c.stops) {
      EXPECT_TRUE(rig_.WaitFor([&] { return !drive().Moving(1); }, 3s));
      EXPECT_EQ(Count(mark, "CommandEnable"), c.lost + 1);
      continue;
    }
    EXPECT_TRUE(rig_.WaitFor([&] { return ui().Text2_19->text() == QStringLiteral("驱动器无应答，请检查通信线路；"); }));
    // Polling goes on during this spell, so a healthy reading gets its chance to overwrite the
    // text before it is checked again.
    Quiet(300ms);
    EXPECT_TRUE(drive().Moving(1));
    EXPECT_EQ(ui().Text2_19->text(), QStringLiteral("驱动器无应答，请检查通信线路；"))
        << "the drive's own text must not hide a lost stop";
    // The stop button ends it, and the drive's own text comes back.
    QTest::mouseClick(ui().Command7, Qt::LeftButton);
    // The 20 losses are used up by now, so the commands of the stop button reach the drive.
    EXPECT_TRUE(rig_.WaitFor([&] { return !drive().Moving(1); }, 3s));
    EXPECT_TRUE(rig_.WaitFor([&] { return ui().Text2_19->text() == QStringLiteral("驱动器正常"); }));
  }
  // Even the lost stop is reported in the Text2_19 line alone; no message box opens in any case.
  EXPECT_TRUE(messages().empty());
}

TEST_F(MotionTest, AReleaseAfterARefusedPressStillEnables) {
  struct Case {
    const char* what;
    int index;
    std::function<void()> refuse;
    std::function<void()> restore;
  };
  // Each limit refuses only the button that drives towards it: index 1 raises the position towards
  // the near-motor end, index 0 lowers it towards the far one.
  const Case cases[] = {
      {"near-motor-end limit", 1,
       [&] {
         drive().SetSensorMode(1, sim::Sensor::NearLimit, sim::SensorMode::StuckActive);
         // The simulated sensor and the session's flag change at different times, so the case
         // waits for the flag before the press is made.
         rig_.WaitFor([] { return engine::Session().NearLimitActive.load(); });
       },
       [&] {
         drive().SetSensorMode(1, sim::Sensor::NearLimit, sim::SensorMode::Normal);
         rig_.WaitFor([] { return !engine::Session().NearLimitActive.load(); });
       }},
      {"far-motor-end limit", 0,
       [&] {
         drive().SetSensorMode(1, sim::Sensor::FarLimit, sim::SensorMode::StuckActive);
         rig_.WaitFor([] { return engine::Session().FarLimitActive.load(); });
       },
       [&] {
         drive().SetSensorMode(1, sim::Sensor::FarLimit, sim::SensorMode::Normal);
         rig_.WaitFor([] { return !engine::Session().FarLimitActive.load(); });
       }},
      // The flag a running homing sequence leaves: the panel is busy.
      {"busy panel", 1, [] { engine::Session().HomingIdle = false; }, [] { engine::Session().HomingIdle = true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(Settled());
    c.refuse();
    const std::size_t mark = Mark();
    QTest::mousePress(form().Command5[c.index], Qt::LeftButton);
    Quiet(300ms);
    // The refused press itself must send nothing, neither a JOG nor an early enable; the single
    // enable checked below belongs to the release.
    EXPECT_EQ(Commands(mark), std::vector<std::string>{});
    QTest::mouseRelease(form().Command5[c.index], Qt::LeftButton);
    EXPECT_TRUE(WaitCommand(mark, "CommandEnable"));
    Quiet(200ms);
    EXPECT_EQ(Commands(mark), std::vector<std::string>{"CommandEnable"});
    // The checks above are EXPECTs, so a failed one still gets here. Without the restore, the
    // stuck limit or the busy flag would carry over into what follows, and Settled cannot succeed
    // while HomingIdle is false.
    c.restore();
  }
}

TEST_F(MotionTest, AHeldJogWhoseReleaseCannotComeEndsWithOneEnable) {
  // Without a parent this is a window of its own, which can take the activation from the form.
  QWidget other;
  other.resize(100, 100);
  QDialog dialog(&form());
  // The dialog is opened with show(), which returns at once, so the test keeps control while the
  // modal box blocks the form.
  dialog.setWindowModality(Qt::ApplicationModal);
  QPushButton* const jog = form().Command5[1];
  struct Case {
    const char* what;
    std::function<void()> interrupt;
    std::function<void()> restore;
  };
  const Case cases[] = {
      {"another window takes the activation",
       [&] {
         other.show();
         other.activateWindow();
         rig_.WaitFor([&] { return !form().isActiveWindow(); });
       },
       [&] { other.hide(); }},
      {"a modal box opens", [&] { dialog.show(); }, [&] { dialog.hide(); }},
      {"the button is disabled", [&] { jog->setEnabled(false); }, [&] { jog->setEnabled(true); }},
      {"the panel is disabled", [&] { ui().Picture1->setEnabled(false); },
       [&] { ui().Picture1->setEnabled(true); }},
      {"the button is hidden", [&] { jog->hide(); }, [&] { jog->show(); }},
      {"the focus moves on", [&] { ui().Text5->setFocus(); }, [] {}},
  };
  ASSERT_TRUE(EnableMotor());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts far from the near-motor-end limit, whatever the last one left.
    drive().SetPosition(1, 0);
    ASSERT_TRUE(Settled());
    const std::int32_t start = drive().Position(1);
    const std::size_t mark = Mark();
    QTest::mousePress(jog, Qt::LeftButton);
    EXPECT_TRUE(WaitCommand(mark, "CommandJogToward"));
    EXPECT_TRUE(rig_.WaitFor([&] { return drive().Position(1) - start > 100; }));
    c.interrupt();
    // No release has been sent at this point, so the enable must come from the interruption
    // itself.
    EXPECT_TRUE(WaitCommand(mark, "CommandEnable", 3s));
    EXPECT_TRUE(rig_.WaitFor([&] { return !drive().Moving(1); }, 3s));
    // The other window or the modal box has to go before the form can be activated again, and the
    // button must be usable again before the late release is sent to it.
    c.restore();
    form().activateWindow();
    ASSERT_TRUE(rig_.WaitFor([&] { return form().isActiveWindow(); }));
    // The release that comes late (or never) adds nothing.
    QTest::mouseRelease(jog, Qt::LeftButton);
    Quiet(300ms);
    EXPECT_EQ(Commands(mark), (std::vector<std::string>{"CommandJogToward", "CommandEnable"}));
  }
  // Afterwards a press and its release work as before.
  ASSERT_TRUE(Settled());
  const std::size_t mark = Mark();
  QTest::mousePress(jog, Qt::LeftButton);
  ASSERT_TRUE(WaitCommand(mark, "CommandJogToward"));
  QTest::mouseRelease(jog, Qt::LeftButton);
  EXPECT_TRUE(WaitCommand(mark, "CommandEnable"));
  Quiet(200ms);
  EXPECT_EQ(Commands(mark), (std::vector<std::string>{"CommandJogToward", "CommandEnable"}));
}

TEST_F(MotionTest, ClosingTheWindowWhileAJogIsHeldStopsTheDrive) {
  ASSERT_TRUE(EnableMotor());
  const std::size_t mark = Mark();
  QTest::mousePress(form().Command5[0], Qt::LeftButton);
  ASSERT_TRUE(WaitCommand(mark, "CommandJogAway"));
  // Seen moving first, so that the standstill checked after the close is a real stop and not an
  // axis that had yet to start.
  ASSERT_TRUE(rig_.WaitFor([&] { return drive().Moving(1); }));
  form().close();
  EXPECT_TRUE(WaitCommand(mark, "CommandEnable"));
  EXPECT_TRUE(rig_.WaitFor([&] { return !drive().Moving(1); }));
}

// --- the buttons of one worker each ---

TEST_F(MotionTest, EnableFreeSetZeroAndStopCommandTheDrive) {
  // A position other than zero gives the later set-zero click something to change, both in the
  // drive and in Text3.
  drive().SetPosition(1, 500);
  ASSERT_TRUE(Settled());
  // The caption names the action offered; two clicks go both ways.
  std::size_t mark = 0;
  // The starting caption does not matter. If it reads 使能, the first click enables and the second
  // frees; otherwise the order is reversed. Either way both commands are covered and the motor
  // ends as it began.
  for (int click = 0; click < 2; ++click) {
    const bool enable = ui().Command9->text() == QStringLiteral("使能");
    SCOPED_TRACE(enable ? "enable" : "free");
    mark = Mark();
    QTest::mouseClick(ui().Command9, Qt::LeftButton);
    EXPECT_TRUE(WaitCommand(mark, enable ? "CommandEnable" : "CommandFree"));
    // The next pass reads the caption to decide which command to expect, so it must have changed
    // before the loop goes round.
    EXPECT_TRUE(rig_.WaitFor(
        [&] { return ui().Command9->text() == (enable ? QStringLiteral("脱机") : QStringLiteral("使能")); }));
    EXPECT_EQ(drive().MotorEnabled(1), enable);
  }

  mark = Mark();
  QTest::mouseClick(ui().Command4, Qt::LeftButton);
  EXPECT_TRUE(WaitCommand(mark, "CommandSetZero"));
  EXPECT_TRUE(rig_.WaitFor([&] { return drive().Position(1) == 0 && ui().Text3->text() == QStringLiteral("0"); }));

  mark = Mark();
  QTest::mouseClick(ui().Command7, Qt::LeftButton);
  EXPECT_TRUE(WaitCommand(mark, "CommandHold"));
  EXPECT_TRUE(WaitCommand(mark, "CommandEnable"));
  // The abort flag has to fall again after a stop.
  EXPECT_TRUE(rig_.WaitFor([] { return !engine::Session().AbortRequested.load(); }));
  EXPECT_TRUE(messages().empty());
}

TEST_F(MotionTest, WhileHomingRunsOnlyTheStopButtonActs) {
  ASSERT_TRUE(Settled());
  // Only the flag is set and no homing sequence runs, so any command in the log comes from a
  // button.
  engine::Session().HomingIdle = false;
  // A valid unit and distance are entered first, so that Plus and Minus are held back by the busy
  // panel and not by an empty number field.
  ChooseUnit(Unit::Pulses);
  Type(QStringLiteral("100"));
  const std::size_t mark = Mark();
  for (QPushButton* button : {ui().Command9, ui().Command2, ui().Command4, ui().Command8, Plus(), Minus()}) {
    // Command8 would open a modal dialog if it acted; click() keeps the test
    // on this thread either way.
    button->click();
  }
  ChooseMode(Mode::Absolute);
  ui().Command10->click();
  Quiet();
  EXPECT_EQ(Commands(mark), std::vector<std::string>{});
  EXPECT_TRUE(messages().empty());
  ui().Command7->click();
  EXPECT_TRUE(WaitCommand(mark, "CommandHold"));
  // No sequence is running that would raise the flag at its end, so the test puts it back itself.
  engine::Session().HomingIdle = true;
}

TEST_F(MotionTest, HomingStartsInTheAxisModeAndNotInAnUnknownOne) {
  ASSERT_TRUE(Settled());
  engine::Session().HomingModeByAxis[1] = 7;  // no such mode
  std::size_t mark = Mark();
  QTest::mouseClick(ui().Command2, Qt::LeftButton);
  Quiet();
  EXPECT_EQ(Commands(mark), std::vector<std::string>{});
  // A refused start must not leave the panel marked busy, or the next click on Command2 would be
  // ignored as well.
  EXPECT_TRUE(engine::Session().HomingIdle.load());

  // Far-limit homing: its first motion seeks lower positions; the stop ends it.
  engine::Session().HomingModeByAxis[1] = engine::kHomeOnFarLimit;
  mark = Mark();
  QTest::mouseClick(ui().Command2, Qt::LeftButton);
  // Read straight after the click without a wait: the panel has to be busy by the time the click
  // returns, before any motion is seen.
  EXPECT_FALSE(engine::Session().HomingIdle.load());
  // The stop is clicked only once the axis moves, so it interrupts a homing sequence that is under
  // way.
  EXPECT_TRUE(rig_.WaitFor([&] { return drive().Moving(1); }));
  QTest::mouseClick(ui().Command7, Qt::LeftButton);
  EXPECT_TRUE(rig_.WaitFor([] { return engine::Session().HomingIdle.load(); }, 15s));
  EXPECT_TRUE(rig_.WaitFor([&] { return !drive().Moving(1); }));
}

}  // namespace
