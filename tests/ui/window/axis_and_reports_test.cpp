// Axis selection, the waits and locks of the connection cycles, and the
// homing reports.

#include <gtest/gtest.h>

#include <QTimer>
#include <thread>

#include "engine/form_view.h"
#include "engine/drive_session.h"
#include "tests/ui/support/window_rig.h"

namespace {

using namespace std::chrono_literals;
using ui_testing::WindowRig;

// Counts the logged requests to one slave whose meaning starts with the given text: rfind with
// position 0 can match only at the start. A short prefix therefore covers a whole family, so
// "Read" also counts "ReadSpeedFactor", and a count of 0 for "Read" rules out every request of
// that family.
int RequestsTo(const sim::Simulator& sim, int slave, const std::string& meaning) {
  int n = 0;
  for (const auto& request : sim.Log()) {
    if (request.slave == slave && request.meaning.rfind(meaning, 0) == 0) ++n;
  }
  return n;
}

// rig.Open() is left out on purpose, so the selection runs with no port open. Modes 0, -1 and 1
// each have their own wording, and mode 7 stands for a value without one, which must leave the
// previous axis's line in place.
TEST(AxisSelection, WithCommunicationClosedOnlyTheAxisAndTheHintLineChange) {
  WindowRig rig;
  ASSERT_TRUE(rig.ok()) << rig.error();
  ASSERT_TRUE(rig.Load());
  Form1& form = rig.Form();
  struct Row {
    int axis;
    std::int16_t mode;
    std::int32_t offset;
    const char* hint;  // "" : the line stays as it was
  };
  const Row rows[] = {
      {2, 0, 1, "当前轴：轴 2 ；归零方式：找原点传感器(Origin Sensor)；归零后偏移值：向后移动 1 圈；"},
      {4, -1, 5, "当前轴：轴 4 ；归零方式：找远马达端极限(Limit Sensor)；归零后偏移值：向后移动 5 圈；"},
      {6, 1, 0, "当前轴：轴 6 ；归零方式：找近马达端极限(Limit Sensor)；归零后偏移值：向后移动 0 圈；"},
      {3, 7, 2, ""},
  };
  // Each row picks another axis than the row before it, because setCurrentIndex emits no change
  // signal for the index already shown.
  for (const Row& row : rows) {
    const QString before = form.Text6[1]->text();
    // The session tables are indexed by the axis number itself, the list by the number less one:
    // axis 4 is entry 4 here and index 3 in Combo6. Both entries must be set before the selection,
    // since the hint line is compared right after it with no wait between.
    engine::Session().HomingModeByAxis[row.axis] = row.mode;
    engine::Session().HomingOffsetByAxis[row.axis] = row.offset;
    form.ui.Combo6->setCurrentIndex(row.axis - 1);
    EXPECT_EQ(engine::Session().CurrentAxis.load(), row.axis);
    EXPECT_EQ(form.Text6[1]->text(), *row.hint ? QString::fromUtf8(row.hint) : before) << row.axis;
  }
  // An idle Timer1 means no handshake is scheduled, and the empty log means no drive was addressed
  // by any of the four selections.
  EXPECT_FALSE(form.Timer1.isActive());
  EXPECT_TRUE(rig.Sim().Log().empty());
}

// The selection blocks inside setCurrentIndex while it waits, yet keeps running the window's
// events. That lets the timer below look at the window in the middle of the wait and then end it
// by setting HomingIdle.
TEST(AxisSelection, WaitsForHomingToEndThenHandshakesTheNewAxis) {
  WindowRig rig;
  ASSERT_TRUE(rig.ok()) << rig.error();
  ASSERT_TRUE(rig.Load());
  ASSERT_TRUE(rig.Open());
  Form1& form = rig.Form();
  ASSERT_TRUE(rig.WaitFor([] { return engine::Session().DriveHealthy.load(); }));

  engine::Session().HomingIdle = false;  // as a running homing sequence holds it
  bool waitedWithPanelsOn = false;
  // Starts at -1, so a timer that never fired cannot pass for a count of 0 requests.
  int axis3ReadsWhileWaiting = -1;
  QTimer::singleShot(150, [&] {
    waitedWithPanelsOn = form.ui.Picture1->isEnabled() && form.ui.Command7->isEnabled();
    axis3ReadsWhileWaiting = RequestsTo(rig.Sim(), 3, "ReadSpeedFactor");
    engine::Session().HomingIdle = true;
  });
  form.ui.Combo6->setCurrentIndex(2);
  ASSERT_TRUE(rig.WaitCycleEnded());
  EXPECT_TRUE(waitedWithPanelsOn) << "the stop button must stay usable while the window waits";
  EXPECT_EQ(axis3ReadsWhileWaiting, 0);
  EXPECT_EQ(engine::Session().CurrentAxis.load(), 3);
  EXPECT_GE(RequestsTo(rig.Sim(), 3, "ReadSpeedFactor"), 1);
  EXPECT_TRUE(form.ui.Picture1->isEnabled());
  // The polling thread of axis 1 has to be gone by now; if it had survived the change, the count
  // would be 2.
  EXPECT_EQ(engine::Session().ActiveThreadCount.load(), 1) << "one new polling thread";
  // Text3 shows the actual position, so text in it means the new thread's readings reach the
  // window.
  EXPECT_TRUE(rig.WaitFor([&] { return !form.ui.Text3->text().isEmpty(); }));
}

// The counterpart of the wait above: HomingIdle is false here too, but nothing sets it during the
// selection, so the cycle can end only if an unhealthy drive skips the wait.
TEST(AxisSelection, ADriveReportingAFaultIsNotWaitedFor) {
  WindowRig rig;
  ASSERT_TRUE(rig.ok()) << rig.error();
  ASSERT_TRUE(rig.Load());
  ASSERT_TRUE(rig.Open());
  Form1& form = rig.Form();
  rig.Sim().SetErrorCode(1, 535);
  // The fault reaches DriveHealthy only after the session has read it from the drive. Selecting
  // earlier could still find a healthy drive and start the wait.
  ASSERT_TRUE(rig.WaitFor([] { return !engine::Session().DriveHealthy.load(); }));
  engine::Session().HomingIdle = false;  // a homing that never ends would otherwise hold the window
  form.ui.Combo6->setCurrentIndex(1);
  ASSERT_TRUE(rig.WaitCycleEnded());
  EXPECT_EQ(engine::Session().CurrentAxis.load(), 2);
  EXPECT_GE(RequestsTo(rig.Sim(), 2, "ReadSpeedFactor"), 1);
  // The session outlives the rig's form, so the flag is put back before the rig is torn down.
  engine::Session().HomingIdle = true;
}

TEST(ConnectionCycles, ACycleLocksTheAxisListAndCommand1AndASelectionByCodeStartsNoSecond) {
  // Drive 1 is silent, so the handshake retries (and runs the window's events) for a while.
  WindowRig rig(sim::Options{.drives = {2, 3, 4, 5, 6}});
  ASSERT_TRUE(rig.ok()) << rig.error();
  ASSERT_TRUE(rig.Load());
  Form1& form = rig.Form();
  bool lockedDuringHandshake = false;
  QTimer::singleShot(60, [&] {
    lockedDuringHandshake = !form.ui.Combo6->isEnabled() && !form.ui.Command1->isEnabled();
    // A disabled combo box refuses the operator but not setCurrentIndex, so the lock alone does
    // not stop this call. The cycle must ignore the selection and put the list back to axis 1, as
    // checked below.
    form.ui.Combo6->setCurrentIndex(2);
  });
  EXPECT_FALSE(rig.Open());
  ASSERT_EQ(rig.Messages().messages.size(), 1u);
  EXPECT_EQ(rig.Messages().messages[0].text, QStringLiteral("轴1    1不可用或者故障(1)，请检查硬件！"));
  EXPECT_TRUE(lockedDuringHandshake);
  EXPECT_EQ(form.ui.Combo6->currentText(), QStringLiteral("轴1")) << "the list shows the axis in use";
  EXPECT_EQ(RequestsTo(rig.Sim(), 3, "Read"), 0) << "no second handshake for the other axis";
  // After the failed handshake the operator can choose another axis or close.
  EXPECT_TRUE(form.ui.Combo6->isEnabled());
  EXPECT_TRUE(form.ui.Command1->isEnabled());
}

// Uses the same silent drive 1 as the test before, where the failed handshake ends in one message
// box. Here the close comes first, so that box must not appear.
TEST(ConnectionCycles, ClosingTheWindowDuringAHandshakeEndsItSilentlyAndReleasesThePort) {
  WindowRig rig(sim::Options{.drives = {2, 3, 4, 5, 6}});
  ASSERT_TRUE(rig.ok()) << rig.error();
  ASSERT_TRUE(rig.Load());
  Form1& form = rig.Form();
  QTimer::singleShot(60, [&] { form.close(); });
  rig.Open();
  EXPECT_TRUE(rig.Messages().messages.empty());
  EXPECT_EQ(engine::Session().PortHandle.load(), 0);
  const std::size_t logged = rig.Sim().Log().size();
  // A condition that is never true turns WaitFor into a plain 100 ms delay with the events
  // running, enough for a leftover timer or thread to show itself in the log.
  rig.WaitFor([] { return false; }, 100ms);
  EXPECT_EQ(rig.Sim().Log().size(), logged) << "nothing is sent after the window closed";
}

TEST(HomingReports, EachReportShowsItsLinesUnderItsTitleOnce) {
  WindowRig rig;
  ASSERT_TRUE(rig.ok()) << rig.error();
  ASSERT_TRUE(rig.Load());
  struct Row {
    engine::Report report;
    const char* text;
  };
  const Row rows[] = {
      {engine::Report::OriginNotLeftInTime,
       "原点传感器处于触发状态，移动离开原点传感器的时间超过3秒，原点传感器信号未变化；\r\n"
       "判断原点传感器信号未接入，请修改归零方式或接入原点传感器后再试；\r\n"
       "或运动速度太慢，请修改移动速度后再试；\r\n归零未完成；"},
      {engine::Report::OriginStuckAtLimit,
       "原点传感器信号一直处于触发状态，未改变；\r\n刚刚触发了极限信号；\r\n"
       "判断原点传感器信号未接入，请修改归零方式后再试；\r\n归零未完成；"},
      {engine::Report::OriginNotFound,
       "在两个极限传感器之间没有找到原点传感器；\r\n一种可能是没有原点传感器，请修改归零方式后再试；\r\n"
       "另一种可能是两个极限传感器未接入，请检查后再试；\r\n归零未完成；"},
      {engine::Report::BothLimitsActive, "两个极限传感器同时触发；\r\n判断为两个极限信号未接入，请检查后再试；\r\n归零未完成；"},
      {engine::Report::NearLimitStuckAtFarLimit,
       "上限位传感器信号一直处于触发状态，未改变；\r\n刚刚触发了下限位传感器；\r\n"
       "判断上限位传感器信号未接入，请检查后再试；\r\n归零未完成；"},
      {engine::Report::NearLimitNotLeftInTime,
       "上限位传感器处于触发状态，移动离开上限位传感器的时间超过3秒，上限位传感器信号未变化；\r\n"
       "判断上限位传感器信号未接入，请检查后再试；\r\n归零未完成；"},
      {engine::Report::FarLimitStuckAtNearLimit,
       "下限位传感器信号一直处于触发状态，未改变；\r\n刚刚触发了上限位传感器；\r\n"
       "判断下限位传感器信号未接入，请检查后再试；\r\n归零未完成；"},
      {engine::Report::FarLimitNotLeftInTime,
       "下限位传感器处于触发状态，移动离开下限位传感器的时间超过3秒，下限位传感器信号未变化；\r\n"
       "判断下限位传感器信号未接入，请检查后再试；\r\n归零未完成；"},
      {engine::Report::LimitAndOriginActive,
       "其中一个极限传感器被触发，同时原点传感器也被触发，判断：\r\n一种可能为原点传感器未接入，请检查后再试；\r\n"
       "另一种可能为有一个极限传感器未接入，请检查后再试；\r\n归零未完成；"},
      {engine::Report::DriveValuesMissing,
       "圈脉冲数、脉冲长度或速度系数为0或无效，无法换算归零的速度和距离；\r\n"
       "判断驱动器参数未读取完整，请重新打开通讯后再试；\r\n归零未完成；"},
      {engine::Report::HomingTargetOutOfRange,
       "归零移动的目标位置超出位置范围；\r\n请减小归零后偏移值，或将当前位置置零后再试；\r\n归零未完成；"},
  };
  auto& messages = rig.Messages().messages;
  for (const Row& row : rows) {
    // Emptied for each row, so that the size checked below counts this report's boxes alone.
    messages.clear();
    // Raised twice from a thread before the tick: one box.
    std::thread([&] {
      engine::View().RaiseReport(row.report);
      engine::View().RaiseReport(row.report);
    }).join();
    ASSERT_TRUE(rig.WaitFor([&] { return !messages.empty(); })) << static_cast<int>(row.report);
    // The first box ends the wait above, so these further 50 ms give a second one the time to
    // appear before the count.
    rig.WaitFor([] { return false; }, 50ms);
    ASSERT_EQ(messages.size(), 1u) << static_cast<int>(row.report);
    EXPECT_EQ(messages[0].title, QStringLiteral("归零失败"));
    EXPECT_EQ(messages[0].text, QString::fromUtf8(row.text));
    EXPECT_EQ(messages[0].icon, MessageIcon::Error);
  }
}

// Four threads write 20,000 texts while the window's thread is held in join. Their numbers run
// from 0 to 304999, never negative, so the final "-2147483648" cannot be mistaken for one of
// theirs.
TEST(EngineView, UpdatesFromManyThreadsAreCoalescedAndTheLatestValueWins) {
  WindowRig rig;
  ASSERT_TRUE(rig.ok()) << rig.error();
  ASSERT_TRUE(rig.Load());
  Form1& form = rig.Form();
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([t] {
      for (int i = 0; i < 5000; ++i) engine::View().SetText(engine::Readout::ActualPosition, std::to_string(t * 100000 + i));
    });
  }
  for (auto& w : writers) w.join();
  // Written after the joins, which makes it the latest value for certain; an older text applied
  // after it would show in Text3.
  engine::View().SetText(engine::Readout::ActualPosition, "-2147483648");
  engine::View().SetLampColour(engine::Indicator::Moving, engine::LampColour::Red);
  ASSERT_TRUE(rig.WaitFor([&] { return form.ui.Text3->text() == QStringLiteral("-2147483648"); }));
  // The lamp gets no wait of its own: its colour was set before the wait for the text, so both
  // have to be applied in the same pass.
  EXPECT_EQ(form.ui.Shape5->fillColour(), QColor(255, 0, 0));
}

}  // namespace

namespace {

TEST(ConnectionCycles, ClosingTheWindowWhileAnAxisChangeWaitsEndsTheWait) {
  WindowRig rig;
  ASSERT_TRUE(rig.ok()) << rig.error();
  ASSERT_TRUE(rig.Load());
  ASSERT_TRUE(rig.Open());
  Form1& form = rig.Form();
  ASSERT_TRUE(rig.WaitFor([] { return engine::Session().DriveHealthy.load(); }));
  engine::Session().HomingIdle = false;  // a homing that does not end
  // Fires inside the wait that the next line starts, so the form closes while its own selection
  // handler is still on the stack.
  QTimer::singleShot(100, [&] { form.close(); });
  form.ui.Combo6->setCurrentIndex(3);  // returns once the window has closed
  EXPECT_EQ(engine::Session().ActiveThreadCount.load(), 0);
  EXPECT_EQ(engine::Session().PortHandle.load(), 0);
  EXPECT_FALSE(form.Timer1.isActive()) << "no handshake after the close";
  // Index 3 is axis 4, which must not have been read at all.
  EXPECT_EQ(RequestsTo(rig.Sim(), 4, "Read"), 0);
  EXPECT_TRUE(rig.Messages().messages.empty());
  engine::Session().HomingIdle = true;
}

TEST(ConnectionCycles, ASecondClickOnCommand1WhileClosingClosesOnce) {
  WindowRig rig;
  ASSERT_TRUE(rig.ok()) << rig.error();
  ASSERT_TRUE(rig.Load());
  ASSERT_TRUE(rig.Open());
  Form1& form = rig.Form();
  int nestedClicks = 0;
  // The threads take a moment to stop; a click arriving meanwhile is locked out.
  QTimer::singleShot(0, [&] {
    // Calling Command1_Click directly bypasses the button's enabled state, so the test asks for it
    // first, as a real click would be subject to it.
    if (form.ui.Command1->isEnabled()) ++nestedClicks, form.Command1_Click();
  });
  form.Command1_Click();
  EXPECT_EQ(nestedClicks, 0);
  EXPECT_EQ(form.ui.Command1->text(), QStringLiteral("开启通信"));
  EXPECT_TRUE(form.ui.Command1->isEnabled());
  // The two controls end differently, so releasing the lock cannot simply enable both: Command1
  // must be usable to open again, while the axis list stays off.
  EXPECT_FALSE(form.ui.Combo6->isEnabled());
  EXPECT_EQ(engine::Session().PortHandle.load(), 0);
}

}  // namespace
