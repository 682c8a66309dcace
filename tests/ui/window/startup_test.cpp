// Start-up, the port and baud lists, opening and closing communication, and
// closing the window.

#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <QLineEdit>
#include <QTemporaryDir>
#include <chrono>
#include <filesystem>
#include <string>

#include "engine/drive_session.h"
#include "engine/threads.h"
#include "serial/com_ports.h"
#include "serial/serial_port.h"
#include "tests/support/child_process.h"
#include "tests/support/open_watch.h"
#include "tests/ui/support/window_rig.h"
#include "ui/main_window/port_tips.h"

namespace {

using ui_testing::WindowRig;

// The device an entry of the port list opens.
std::string ListedDevice(const QComboBox& list, int index) {
  return list.itemData(index, port_tips::kListedDeviceRole).toString().toStdString();
}

// What the tool tip of an entry for a simulator's device says: the device and
// its kind of line.
std::string SimTip(const std::string& device) { return device + " · pseudo-terminal"; }

// Points the link COMn of `folder` at `device` in one step, as a simulator
// that starts on a freed number or a udev rule on a re-plugged adapter would.
bool MoveLink(const std::string& folder, int n, const std::string& device) {
  const std::string link = folder + "/COM" + std::to_string(n);
  const std::string next = link + ".next";
  return symlink(device.c_str(), next.c_str()) == 0 && rename(next.c_str(), link.c_str()) == 0;
}

TEST(StartUp, LoadSetsTheStartStateOfEveryControlThatCodeOwns) {
  WindowRig rig;
  ASSERT_TRUE(rig.ok()) << rig.error();
  ASSERT_TRUE(rig.Load());
  Form1& form = rig.Form();

  EXPECT_EQ(form.windowTitle(), QStringLiteral("驱动器参数设定(V24.04)"));
  EXPECT_EQ(form.size(), QSize(681, 561));
  EXPECT_FALSE(form.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(form.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(form.windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_EQ(form.windowType(), Qt::Window);

  // The first port is chosen (the machine's own devices keep the numbers
  // before the simulator's); the simulator's port is listed with its device.
  // No baud yet, so Command1 stays off.
  EXPECT_EQ(form.ui.Combo1->currentIndex(), 0);
  const int simEntry = form.ui.Combo1->findText(QStringLiteral("COM%1").arg(rig.Sim().ComNumber()));
  ASSERT_GE(simEntry, 0);
  EXPECT_EQ(ListedDevice(*form.ui.Combo1, simEntry), rig.Sim().DevicePath());
  EXPECT_EQ(form.ui.Combo2->currentIndex(), -1);
  EXPECT_FALSE(form.ui.Command1->isEnabled());
  EXPECT_EQ(form.ui.Command1->text(), QStringLiteral("开启通信"));

  EXPECT_EQ(form.ui.Combo6->count(), 6);
  EXPECT_EQ(form.ui.Combo6->itemText(5), QStringLiteral("轴6"));
  EXPECT_EQ(form.ui.Combo6->currentText(), QStringLiteral("轴1"));
  EXPECT_FALSE(form.ui.Combo6->isEnabled());
  EXPECT_EQ(engine::Session().CurrentAxis.load(), 1);
  EXPECT_EQ(form.Text6[1]->text(),
            QStringLiteral("当前轴：轴 1 ；归零方式：找原点传感器(Origin Sensor)；归零后偏移值：向后移动 1 圈；"));
  EXPECT_EQ(form.ui.Combo5->currentText(), QStringLiteral("脉冲"));
  EXPECT_FALSE(form.ui.Picture1->isEnabled());
  EXPECT_FALSE(form.ui.Picture2->isEnabled());
  EXPECT_TRUE(form.ui.Command10->isHidden());
  for (int unit : {17, 20, 21, 22, 23, 24, 25, 26, 32, 33, 34, 35, 46}) {
    EXPECT_TRUE(form.Label1[unit]->isHidden()) << "Label1(" << unit << ")";
  }
  EXPECT_EQ(form.ui.Shape1->fillColour(), QColor(224, 224, 224));
  EXPECT_TRUE(rig.Messages().messages.empty());
}

TEST(StartUp, PortsAboveNineAreListedAndAPortHeldElsewhereIsNot) {
  // Three simulators: COM12 and COM31 free, COM5 open in another program.
  WindowRig rig(sim::Options{.comNumber = 12});
  ASSERT_TRUE(rig.ok()) << rig.error();
  sim::Simulator high(sim::Options{.comNumber = 31, .portFolder = rig.portFolder()});
  sim::Simulator held(sim::Options{.comNumber = 5, .portFolder = rig.portFolder()});
  ASSERT_TRUE(high.Start());
  ASSERT_TRUE(held.Start());
  testing_support::ChildProcess holder({"sleep", "60"}, held.DevicePath());
  ASSERT_TRUE(holder.started());

  ASSERT_TRUE(rig.Load());
  QStringList listed;
  for (int i = 0; i < rig.Form().ui.Combo1->count(); ++i) listed << rig.Form().ui.Combo1->itemText(i);
  EXPECT_TRUE(listed.contains(QStringLiteral("COM12"))) << listed.join(',').toStdString();
  EXPECT_TRUE(listed.contains(QStringLiteral("COM31"))) << listed.join(',').toStdString();
  EXPECT_FALSE(listed.contains(QStringLiteral("COM5"))) << listed.join(',').toStdString();
}

// An open raises DTR and RTS: boards reset, RS-485 adapters key their
// transmitters. Filling the list opens nothing; only 开启通信 opens.
TEST(StartUp, FillingThePortListOpensNoDevice) {
  WindowRig rig;
  ASSERT_TRUE(rig.ok()) << rig.error();
  testing_support::OpenWatch opens(rig.Sim().DevicePath());
  ASSERT_TRUE(opens.ok());
  ASSERT_TRUE(rig.Load());
  ASSERT_GE(rig.Form().ui.Combo1->findText(QStringLiteral("COM%1").arg(rig.Sim().ComNumber())), 0);
  EXPECT_EQ(opens.Opens(), 0);
  ASSERT_TRUE(rig.Open());
  EXPECT_EQ(opens.Opens(), 1) << "the watch sees the open of 开启通信";
}

// The entries' tool tips show only while the list is open; the closed list
// shows the chosen entry's device as its own, whichever entry is chosen.
TEST(StartUp, TheClosedListShowsTheChosenEntrysDevice) {
  WindowRig rig(sim::Options{.comNumber = 20});
  ASSERT_TRUE(rig.ok()) << rig.error();
  sim::Simulator second(sim::Options{.comNumber = 21, .portFolder = rig.portFolder()});
  ASSERT_TRUE(second.Start());
  ASSERT_TRUE(rig.Load());
  QComboBox& list = *rig.Form().ui.Combo1;
  // The first entry may be a device of this machine: its tip names its own kind.
  EXPECT_EQ(list.toolTip(), list.itemData(0, Qt::ToolTipRole).toString()) << "shown from the start";
  EXPECT_EQ(list.toolTip().toStdString().rfind(ListedDevice(list, 0) + " · ", 0), 0u);
  for (const sim::Simulator* s : {&rig.Sim(), &second, &rig.Sim()}) {
    list.setCurrentIndex(list.findText(QStringLiteral("COM%1").arg(s->ComNumber())));
    EXPECT_EQ(list.toolTip().toStdString(), SimTip(s->DevicePath()));
    EXPECT_EQ(ListedDevice(list, list.currentIndex()), s->DevicePath());
  }
  list.setCurrentIndex(-1);
  EXPECT_TRUE(list.toolTip().isEmpty());
}

TEST(StartUp, NoPortAtAllEndsTheProcessWithItsMessage) {
  WindowRig rig({}, /*start=*/false);
  ASSERT_TRUE(rig.ok()) << rig.error();
  // The port folder is empty, and the scan looks at an empty device folder in
  // place of /dev: no COM number names a device, whatever this machine has.
  QTemporaryDir noDevices;
  ASSERT_TRUE(noDevices.isValid());
  serial::SetDeviceFolder(noDevices.path().toStdString());
  struct Restore {
    ~Restore() { serial::SetDeviceFolder(""); }
  } restore;
  EXPECT_FALSE(rig.Load());
  ASSERT_EQ(rig.Messages().messages.size(), 1u);
  EXPECT_EQ(rig.Messages().messages[0].title, QStringLiteral("终止运行"));
  EXPECT_EQ(rig.Messages().messages[0].text,
            QStringLiteral("自动识别串口号最大COM32，请检查系统分配的串口号是否超过32；"));
  EXPECT_EQ(rig.Messages().messages[0].icon, MessageIcon::Error);
  EXPECT_EQ(rig.Messages().endCodes.size(), 1u);
}

TEST(StartUp, Command1NeedsBothAPortAndABaud) {
  WindowRig rig;
  ASSERT_TRUE(rig.ok()) << rig.error();
  ASSERT_TRUE(rig.Load());
  Form1& form = rig.Form();
  struct Step {
    int port;  // index in Combo1, -1 none
    int baud;  // index in Combo2, -1 none
    bool enabled;
  };
  // Choosing the port alone does not enable it; the baud does; emptying either disables it.
  for (const Step& step : {Step{0, -1, false}, Step{0, 4, true}, Step{-1, 4, false}, Step{0, 4, true},
                           Step{0, -1, false}}) {
    form.ui.Combo1->setCurrentIndex(step.port);
    form.ui.Combo2->setCurrentIndex(step.baud);
    EXPECT_EQ(form.ui.Command1->isEnabled(), step.enabled) << step.port << "/" << step.baud;
  }
}

TEST(Connection, OpenThenCloseRestoresTheClosedStateAndReleasesThePort) {
  WindowRig rig;
  ASSERT_TRUE(rig.ok()) << rig.error();
  ASSERT_TRUE(rig.Load());
  Form1& form = rig.Form();
  ASSERT_TRUE(rig.Open()) << "handshake did not enable the panels";
  EXPECT_EQ(form.ui.Command1->text(), QStringLiteral("关闭通信"));
  EXPECT_EQ(form.ui.Shape1->fillColour(), QColor(0, 255, 0));
  EXPECT_FALSE(form.ui.Combo1->isEnabled());
  EXPECT_FALSE(form.ui.Combo2->isEnabled());
  EXPECT_TRUE(form.ui.Combo6->isEnabled());
  EXPECT_NE(engine::Session().PortHandle.load(), 0);
  // Polling shows the drive live.
  EXPECT_TRUE(rig.WaitFor([&] { return !form.ui.Text3->text().isEmpty(); }));
  EXPECT_TRUE(rig.WaitFor([&] { return form.Text2[19]->text() == QStringLiteral("驱动器正常"); }));

  form.Command1_Click();
  EXPECT_EQ(engine::Session().ActiveThreadCount.load(), 0);
  EXPECT_EQ(engine::Session().PortHandle.load(), 0);
  EXPECT_EQ(form.ui.Command1->text(), QStringLiteral("开启通信"));
  EXPECT_EQ(form.ui.Shape1->fillColour(), QColor(128, 128, 128));
  EXPECT_TRUE(form.ui.Combo1->isEnabled());
  EXPECT_TRUE(form.ui.Combo2->isEnabled());
  EXPECT_FALSE(form.ui.Combo6->isEnabled());
  EXPECT_EQ(form.ui.Combo6->currentIndex(), -1);
  EXPECT_EQ(form.ui.Combo5->currentIndex(), -1);
  EXPECT_FALSE(form.ui.Picture1->isEnabled());
  EXPECT_FALSE(form.ui.Picture2->isEnabled());
  for (int i = 0; i < 22; ++i) EXPECT_TRUE(form.Text2[i]->text().isEmpty()) << "Text2(" << i << ")";
  EXPECT_TRUE(form.ui.Text3->text().isEmpty());
  EXPECT_FALSE(form.ui.Check1->isChecked());
  // No late refresh of the stopped polling thread paints over the cleared window.
  rig.WaitFor([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_TRUE(form.ui.Text3->text().isEmpty());
  EXPECT_TRUE(form.Text2[19]->text().isEmpty());

  // The port is free again: reopening handshakes the axis that was selected.
  engine::Session().CurrentAxis = 1;
  ASSERT_TRUE(rig.Open());
  EXPECT_EQ(form.ui.Combo6->currentIndex(), -1);
}

TEST(Connection, ClosingIsRefusedWhileTheAxisMovesOrHomes) {
  WindowRig rig;
  ASSERT_TRUE(rig.ok()) << rig.error();
  ASSERT_TRUE(rig.Load());
  ASSERT_TRUE(rig.Open());
  Form1& form = rig.Form();
  for (const bool homing : {false, true}) {
    // The flags as a running motion or homing leaves them.
    ASSERT_EQ(engine::StopThreads(std::chrono::seconds(20)), engine::StopOutcome::Ended);
    engine::Session().MotionBusy = !homing;
    engine::Session().HomingIdle = !homing;
    form.Command1_Click();
    ASSERT_FALSE(rig.Messages().messages.empty());
    EXPECT_EQ(rig.Messages().messages.back().title, QStringLiteral("不能操作"));
    EXPECT_EQ(rig.Messages().messages.back().text,
              QStringLiteral("等待归零动作完成或者运动动作完成；\r\n或单击中断，终止归零动作或者其他运动动作；"));
    EXPECT_EQ(form.ui.Command1->text(), QStringLiteral("关闭通信"));
    EXPECT_EQ(form.ui.Shape1->fillColour(), QColor(0, 255, 0));
    EXPECT_NE(engine::Session().PortHandle.load(), 0);
    engine::Session().MotionBusy = false;
    engine::Session().HomingIdle = true;
  }
}

TEST(Connection, APortThatCannotBeOpenedEndsTheProcessWithItsMessage) {
  WindowRig rig;
  ASSERT_TRUE(rig.ok()) << rig.error();
  ASSERT_TRUE(rig.Load());
  Form1& form = rig.Form();
  form.ui.Combo1->setCurrentIndex(form.ui.Combo1->findText(QStringLiteral("COM%1").arg(rig.Sim().ComNumber())));
  form.ui.Combo2->setCurrentIndex(4);
  // Another program takes the port between the listing and the click.
  const serial::Handle holder =
      serial::OpenPort(rig.Sim().ComNumber(), 115200, 8, serial::kOneStopBit, serial::kEvenParity);
  ASSERT_NE(holder, 0);
  form.Command1_Click();
  ASSERT_EQ(rig.Messages().messages.size(), 1u);
  EXPECT_EQ(rig.Messages().messages[0].title, QStringLiteral("提示信息"));
  EXPECT_EQ(rig.Messages().messages[0].text, QStringLiteral("打开串口失败"));
  EXPECT_EQ(rig.Messages().endCodes.size(), 1u);
  EXPECT_EQ(engine::Session().PortHandle.load(), 0);
  serial::ClosePort(holder);
}

// The list remembers the device each number named when it was filled. When
// the link behind the number moves afterwards (a simulator stopped and another
// started, an adapter plugged in again), 开启通信 opens the listed device or,
// when that has gone, fails as any open does: never the device the number
// names now, which sees neither an open nor a byte.
TEST(Connection, OpensTheListedDeviceEvenAfterItsNumberMoved) {
  struct Row {
    const char* name;
    bool listedGone;
  };
  for (const Row& row : {Row{"listed device still there", false}, Row{"listed device gone", true}}) {
    SCOPED_TRACE(row.name);
    WindowRig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    ASSERT_TRUE(rig.Load());
    Form1& form = rig.Form();
    const int com = rig.Sim().ComNumber();
    const std::string listed = rig.Sim().DevicePath();
    const int entry = form.ui.Combo1->findText(QStringLiteral("COM%1").arg(com));
    ASSERT_GE(entry, 0);

    sim::Simulator other(sim::Options{.portFolder = rig.portFolder(), .publishLink = false});
    ASSERT_TRUE(other.Start());
    testing_support::OpenWatch otherOpens(other.DevicePath());
    ASSERT_TRUE(otherOpens.ok());
    ASSERT_TRUE(MoveLink(rig.portFolder(), com, other.DevicePath()));
    ASSERT_EQ(serial::ResolveComPort(com), other.DevicePath());
    if (row.listedGone) {
      rig.Sim().Stop();
      if (access(listed.c_str(), F_OK) == 0) GTEST_SKIP() << "another program took the freed terminal's number";
    }

    form.ui.Combo1->setCurrentIndex(entry);
    form.ui.Combo2->setCurrentIndex(form.ui.Combo2->findText(QStringLiteral("115200")));
    EXPECT_EQ(form.ui.Combo1->toolTip().toStdString(), SimTip(listed));
    form.Command1_Click();
    if (row.listedGone) {
      ASSERT_EQ(rig.Messages().messages.size(), 1u);
      EXPECT_EQ(rig.Messages().messages[0].title, QStringLiteral("提示信息"));
      EXPECT_EQ(rig.Messages().messages[0].text, QStringLiteral("打开串口失败"));
      EXPECT_EQ(rig.Messages().endCodes.size(), 1u);
      EXPECT_EQ(engine::Session().PortHandle.load(), 0);
    } else {
      ASSERT_TRUE(rig.WaitCycleEnded());
      EXPECT_TRUE(form.ui.Picture1->isEnabled()) << "no handshake with the listed device";
      EXPECT_FALSE(rig.Sim().Log().empty());
      // Open: the list's tip names the open device and the line in effect.
      EXPECT_EQ(form.ui.Combo1->toolTip().toStdString().rfind(listed + " · ", 0), 0u);
    }
    EXPECT_EQ(otherOpens.Opens(), 0) << "the device now behind COM" << com << " was opened";
    EXPECT_TRUE(other.Log().empty()) << "the device now behind COM" << com << " was spoken to";
  }
}

TEST(Connection, ClosingTheWindowStopsPollingBeforeThePortCloses) {
  WindowRig rig;
  ASSERT_TRUE(rig.ok()) << rig.error();
  ASSERT_TRUE(rig.Load());
  ASSERT_TRUE(rig.Open());
  ASSERT_GT(engine::Session().ActiveThreadCount.load(), 0);
  rig.Form().close();
  EXPECT_EQ(engine::Session().ActiveThreadCount.load(), 0);
  EXPECT_EQ(engine::Session().PortHandle.load(), 0);
  EXPECT_TRUE(rig.Messages().messages.empty());
}

}  // namespace
