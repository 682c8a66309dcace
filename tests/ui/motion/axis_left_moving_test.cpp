// No axis is left moving unseen: a JOG pressed while an axis change waits never
// starts; an end of motion that could not be confirmed keeps its axis possibly
// moving across an axis change, and the operator is told before the new axis
// is taken and before the port closes; after a failed handshake the stop
// button still reaches the axis that may run.

#include <QTimer>
#include <memory>
#include <vector>

#include "engine/axis_motion.h"
#include "engine/threads.h"
#include "tests/ui/motion/motion_fixture.h"

namespace {

using motion_testing::MotionTest;
using namespace std::chrono_literals;

const QString kLeftMovingAxis1 = QStringLiteral("轴1的停止未得到驱动器确认，电机可能仍在运动，请检查！");

sim::Options PacedLine() {
  sim::Options options;
  // A poll cycle takes about 200 ms at this baud, so stopping the threads
  // for an axis change gives the operator time to press.
  options.paceBaud = 9600;
  return options;
}

class SlowLineMotionTest : public MotionTest {
 protected:
  SlowLineMotionTest() : MotionTest(PacedLine()) {}
};

TEST_F(SlowLineMotionTest, AJogPressedWhileAnAxisChangeWaitsNeverStarts) {
  ASSERT_TRUE(EnableMotor());
  const std::size_t mark = Mark();
  // Pressed while the threads stop for the change, released during the new
  // axis's handshake: neither may reach a drive as a JOG.
  QPushButton* jog = form().Command5[1];
  QTimer::singleShot(20ms, [jog] { QTest::mousePress(jog, Qt::LeftButton); });
  QTimer::singleShot(500ms, [jog] { QTest::mouseRelease(jog, Qt::LeftButton); });
  ui().Combo6->setCurrentIndex(1);
  ASSERT_TRUE(rig_.WaitCycleEnded());
  Quiet(800ms);
  for (const std::string& command : Commands(mark)) {
    EXPECT_EQ(command.rfind("CommandJog", 0), std::string::npos) << command;
  }
  EXPECT_FALSE(drive().Moving(1));
  EXPECT_FALSE(drive().Moving(2));
  EXPECT_EQ(engine::Session().CurrentAxis.load(), 2);
  EXPECT_TRUE(engine::PossiblyMovingAxes().empty());
  EXPECT_TRUE(messages().empty());
}

// The release of a JOG on axis 1 is lost on a drive that no longer answers.
// Axis 1 stays possibly moving while axis 2 is shown; the axis change and
// the close each tell so once, with the threads stopped, before the new axis
// is taken or the port closes.
TEST_F(MotionTest, ALostEndKeepsItsAxisPossiblyMovingAndTheOperatorIsToldBeforeLeavingIt) {
  ASSERT_TRUE(EnableMotor());
  const std::size_t mark = Mark();
  QTest::mousePress(form().Command5[1], Qt::LeftButton);
  ASSERT_TRUE(WaitCommand(mark, "CommandJogToward"));
  ASSERT_TRUE(rig_.WaitFor([] { return engine::Session().MotionBusy.load(); }));
  drive().SetPresent(1, false);
  QTest::mouseRelease(form().Command5[1], Qt::LeftButton);
  ASSERT_TRUE(rig_.WaitFor([] { return engine::MotionOf(1) == engine::AxisMotion::kEndUnconfirmed; }, 5s));
  EXPECT_TRUE(messages().empty());

  struct Seen {
    engine::AxisId axis;
    int threads;
    bool portOpen;
  };
  // Shared: the window tells once more as it closes with the fixture, after this frame.
  const auto seen = std::make_shared<std::vector<Seen>>();
  rig_.Messages().onShow = [seen](const ui_testing::Message&) {
    seen->push_back({engine::Session().CurrentAxis.load(), engine::Session().ActiveThreadCount.load(), engine::Session().PortHandle.load() != 0});
  };

  ui().Combo6->setCurrentIndex(1);
  ASSERT_TRUE(rig_.WaitCycleEnded());
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0].title, motion_testing::kErrorTitle);
  EXPECT_EQ(messages()[0].text, kLeftMovingAxis1);
  EXPECT_EQ(messages()[0].icon, MessageIcon::Error);
  ASSERT_EQ(seen->size(), 1u);
  EXPECT_EQ((*seen)[0].axis, 1) << "told before the new axis is taken";
  EXPECT_EQ((*seen)[0].threads, 0) << "told once the threads have stopped";
  ASSERT_TRUE(rig_.WaitFor([&] { return ui().Text2_19->text() == QStringLiteral("驱动器正常"); }));
  Quiet(300ms);
  EXPECT_EQ(engine::MotionOf(1), engine::AxisMotion::kEndUnconfirmed) << "axis 2's readings cleared axis 1";

  QTest::mouseClick(ui().Command1, Qt::LeftButton);
  ASSERT_TRUE(rig_.WaitFor([&] { return !form().communicationOpen(); }));
  ASSERT_EQ(messages().size(), 2u);
  EXPECT_EQ(messages()[1].text, kLeftMovingAxis1);
  ASSERT_EQ(seen->size(), 2u);
  EXPECT_EQ((*seen)[1].threads, 0);
  EXPECT_TRUE((*seen)[1].portOpen) << "told before the port closes";
}

class WithoutAxis3 : public MotionTest {
 protected:
  static sim::Options TwoDrives() {
    sim::Options options;
    options.drives = {1, 2};
    return options;
  }
  WithoutAxis3() : MotionTest(TwoDrives()) {}
};

// Axis 1 runs a long move and reports an error, so an axis change does not
// wait for it; the new axis does not answer. No flag is left waiting on a
// reading that cannot come: the motion panel keeps only its stop button,
// which stops axis 1, and closing is not refused.
TEST_F(WithoutAxis3, AFailedHandshakeAfterADriveErrorLeavesTheStopUsableAndNothingWaiting) {
  ASSERT_TRUE(EnableMotor());
  ClickRelative(motion_testing::Unit::Pulses, QStringLiteral("5000000"), Plus());
  ASSERT_TRUE(rig_.WaitFor([] { return engine::Session().MotionBusy.load(); }));
  drive().SetErrorCode(1, 516);
  ASSERT_TRUE(rig_.WaitFor([] { return !engine::Session().DriveHealthy.load(); }));

  ui().Combo6->setCurrentIndex(2);
  ASSERT_TRUE(rig_.WaitCycleEnded());
  ASSERT_GE(messages().size(), 2u);
  EXPECT_EQ(messages()[0].text, kLeftMovingAxis1);
  EXPECT_TRUE(messages()[1].text.contains(QStringLiteral("不可用或者故障"))) << messages()[1].text.toStdString();
  ASSERT_TRUE(drive().Moving(1));

  EXPECT_FALSE(engine::Session().MotionBusy.load());
  EXPECT_TRUE(ui().Picture1->isEnabled());
  EXPECT_TRUE(ui().Command7->isEnabled());
  for (QWidget* control : {static_cast<QWidget*>(ui().Command9), static_cast<QWidget*>(ui().Command2),
                           static_cast<QWidget*>(ui().Frame1), static_cast<QWidget*>(ui().Frame2)}) {
    EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
  }

  const std::size_t mark = Mark();
  QTest::mouseClick(ui().Command7, Qt::LeftButton);
  EXPECT_TRUE(rig_.WaitFor([&] { return !drive().Moving(1); }, 5s));
  EXPECT_TRUE(rig_.WaitFor([] { return engine::MotionOf(1) == engine::AxisMotion::kAtRest; }, 5s));
  EXPECT_TRUE(engine::PossiblyMovingAxes().empty()) << "the absent axis was never moving";
  EXPECT_GE(Count(mark, "CommandHold"), 1);

  const std::size_t before = messages().size();
  QTest::mouseClick(ui().Command1, Qt::LeftButton);
  EXPECT_TRUE(rig_.WaitFor([&] { return !form().communicationOpen(); }));
  EXPECT_EQ(messages().size(), before) << "closing was refused or warned: " << messages().back().text.toStdString();
}

// A second click on 使能/脱机 while the first one's worker has not ended
// starts nothing: one command reaches the drive.
TEST_F(SlowLineMotionTest, ASecondEnableClickWhileTheFirstIsPendingStartsNothing) {
  ASSERT_TRUE(EnableMotor());
  ASSERT_TRUE(Settled());
  const std::size_t mark = Mark();
  QTest::mouseClick(ui().Command9, Qt::LeftButton);  // 脱机
  QTest::mouseClick(ui().Command9, Qt::LeftButton);
  ASSERT_TRUE(WaitCommand(mark, "CommandFree"));
  ASSERT_TRUE(rig_.WaitFor([&] { return ui().Command9->text() == QStringLiteral("使能"); }));
  Quiet(500ms);
  EXPECT_EQ(Commands(mark), std::vector<std::string>{"CommandFree"});
}

}  // namespace
