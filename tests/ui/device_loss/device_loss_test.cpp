// The serial device vanishing under the window (the simulator's
// pseudo-terminal closed: the tool's descriptor sees a hang-up) while the
// polling thread reads, while a homing runs, during the handshake and during
// a save. In every case the window keeps running its events, the loss shows,
// the threads end, "关闭通信" closes the port, and once the device is back
// under the same COM number the operator opens again and sees live values.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/polling_thread.h"
#include "engine/drive_session.h"
#include "tests/ui/support/window_rig.h"
#include "ui/main_window/port_tips.h"

namespace {

using namespace std::chrono_literals;
using ui_testing::Message;
using ui_testing::WindowRig;

const QString kNoAnswer = QString::fromUtf8(engine::kNoAnswerText);
const QString kDriveFine = QStringLiteral("驱动器正常");
const QString kErrorTitle = QStringLiteral("错误信息");
// The handshake's first required read (the speed factor) failing with "no answer".
const QString kFirstReadFailed = QStringLiteral("轴1    1不可用或者故障(1)，请检查硬件！");
const QString kCannotOperate = QStringLiteral("不能操作");
const QString kLeftMovingAxis1 = QStringLiteral("轴1的停止未得到驱动器确认，电机可能仍在运动，请检查！");

// The window stands still no longer than this while the device is gone. On a
// dead line a failed exchange returns at once and every retry pause runs the
// window's events, so the gaps seen are the timer's 10 ms plus scheduling.
// The freezes this guards against last seconds: the save's store pause
// (2000 ms) or its writes and retries (about 6 s on a dead line) run without
// events, a bus wait (3000 ms) on the window's thread. A quarter second would
// be the figure for a person, but two loaded cores have stalled the whole
// process for 700 ms on their own and more under heavier load. The bound
// sits well above that and still below the shortest of those freezes, the
// 2000 ms store pause, so each of them fails the test.
constexpr qint64 kLargestGapMs = 1500;
// The polling thread gives a silent drive up after one second, and at once
// when every read of a cycle failed without waiting; the rest is slack for a
// loaded machine.
constexpr auto kNoticeLimit = 3s;
// A click on "关闭通信" ends the polling thread after its current cycle.
constexpr auto kCloseLimit = 3s;

// A 10 ms timer on the window's thread; its largest gap between two ticks is
// the longest time the window did not run its events.
class Heartbeat {
 public:
  Heartbeat() {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] { largest_ = std::max(largest_, since_.restart()); });
    since_.start();
    timer_.start();
  }
  qint64 largestGapMs() {
    largest_ = std::max(largest_, since_.elapsed());
    return largest_;
  }

 private:
  QTimer timer_;
  QElapsedTimer since_;
  qint64 largest_ = 0;
};

// Stops the simulator from a thread of its own the moment a request that
// `pred` matches is logged: a handshake or a save that gets its answers does
// not return to the window's events between two exchanges, so the window's
// thread cannot do it. Stops it after the time limit all the same, so that a
// test that never sees the request still ends.
class Vanisher {
 public:
  Vanisher(sim::Simulator& drive, std::function<bool(const sim::Request&)> pred)
      : thread_([this, &drive, pred = std::move(pred)] {
          matched_ = drive.WaitForRequest(pred, 30s);
          drive.Stop();
          gone_ = true;
        }) {}
  ~Vanisher() { Join(); }
  Vanisher(const Vanisher&) = delete;
  Vanisher& operator=(const Vanisher&) = delete;

  bool gone() const { return gone_.load(); }
  bool Join() {
    if (thread_.joinable()) thread_.join();
    return matched_;
  }

 private:
  bool matched_ = false;
  std::atomic<bool> gone_{false};
  std::thread thread_;
};

bool Begins(const sim::Request& request, const char* prefix) {
  return request.slave == 1 && request.meaning.rfind(prefix, 0) == 0;
}

std::string Texts(const std::vector<Message>& messages) {
  std::string texts;
  for (const Message& m : messages) texts += (m.title + QStringLiteral(": ") + m.text + QStringLiteral("\n")).toStdString();
  return texts;
}

class DeviceLossTest : public ::testing::Test {
 protected:
  // A new window and simulator: each row of a table starts from its own, so
  // that one row's leftovers cannot carry into the next.
  void Fresh() {
    rig_.reset();
    rig_.emplace();
  }

  void Load() {
    ASSERT_TRUE(rig().ok()) << rig().error();
    ASSERT_TRUE(rig().Load());
  }

  void Connect() {
    ASSERT_NO_FATAL_FAILURE(Load());
    ASSERT_TRUE(rig().Open()) << "the handshake did not enable the panels; messages:\n" << Texts(messages());
    ASSERT_TRUE(rig().Activate());
    ASSERT_TRUE(ShowsLiveValues());
  }

  WindowRig& rig() { return *rig_; }
  Form1& form() { return rig_->Form(); }
  Ui::Form1& ui() { return rig_->Form().ui; }
  std::vector<Message>& messages() { return rig_->Messages().messages; }

  // The polling thread reads the drive: a position set on it shows, and the
  // error box says the drive is fine.
  bool ShowsLiveValues() {
    const std::int32_t position = 4321 + static_cast<std::int32_t>(rig().Sim().Log().size() % 1000);
    rig().Sim().SetPosition(1, position);
    return rig().WaitFor(
        [&] {
          return ui().Text3->text() == QString::number(position) && form().Text2[19]->text() == kDriveFine;
        },
        5s);
  }

  // A click on Command1 as the operator makes it (a disabled button takes none).
  void ClickCommand1() { QTest::mouseClick(ui().Command1, Qt::LeftButton); }

  bool Closed() { return !form().communicationOpen() && engine::Session().ActiveThreadCount.load() == 0; }

  // Closes communication with one click and tells how long it took; nullopt
  // when it did not close within kCloseLimit.
  std::optional<qint64> CloseByClick() {
    QElapsedTimer took;
    took.start();
    ClickCommand1();
    if (!rig().WaitFor([&] { return Closed(); }, kCloseLimit)) return std::nullopt;
    return took.elapsed();
  }

  // Closed, and nothing of the drive left: no port, no thread, an empty error box.
  void ExpectClosedClean() {
    EXPECT_EQ(ui().Command1->text(), QStringLiteral("开启通信"));
    EXPECT_EQ(engine::Session().PortHandle.load(), 0);
    EXPECT_EQ(engine::Session().ActiveThreadCount.load(), 0);
    EXPECT_TRUE(form().Text2[19]->text().isEmpty()) << "the closed window still shows the drive";
    EXPECT_TRUE(ui().Combo1->isEnabled());
  }

  // The device is back under the same COM number (brought back here unless
  // the test already did), and the operator opens again from the list as it
  // stands. The list opens only the device it named when it was filled: a
  // device back under that same path (a re-plugged adapter that gets its old
  // name, a terminal that gets its old number) opens and shows its values;
  // one back under another path is not reached, and the open fails as any
  // failed open does, without a byte to the device now behind the number.
  void ReopenOnTheDeviceBack(bool alreadyBack = false) {
    const std::size_t shown = messages().size();
    const std::string listed = ui().Combo1->currentData(port_tips::kListedDeviceRole).toString().toStdString();
    if (!alreadyBack) {
      // Once the old terminal has gone the kernel mostly hands its number out again.
      rig().WaitFor([&] { return !std::filesystem::exists(listed); }, 2s);
      ASSERT_TRUE(rig().ReplaceSim()) << rig().error();
    }
    if (rig().Sim().DevicePath() != listed) {
      ClickCommand1();
      ASSERT_EQ(messages().size(), shown + 1) << Texts(messages());
      EXPECT_EQ(messages().back().text, QStringLiteral("打开串口失败"));
      EXPECT_EQ(engine::Session().PortHandle.load(), 0);
      EXPECT_TRUE(rig().Sim().Log().empty()) << "the device now behind the number was spoken to";
      return;
    }
    ASSERT_TRUE(rig().Open()) << "the handshake on the device back did not enable the panels; Command1 "
                              << ui().Command1->text().toStdString() << ", messages:\n"
                              << Texts(messages());
    EXPECT_TRUE(form().communicationOpen());
    EXPECT_TRUE(ui().Command1->isEnabled());
    EXPECT_TRUE(ShowsLiveValues()) << "no live values from the device back";
    EXPECT_EQ(messages().size(), shown) << messages().back().text.toStdString();
    EXPECT_EQ(engine::Session().ActiveThreadCount.load(), 1) << "only the polling thread runs";
  }

  void Record(const char* row, const char* what, qint64 ms) {
    RecordProperty(std::string(row) + " " + what + " ms", static_cast<int>(ms));
  }

  std::optional<WindowRig> rig_;
};

// The device goes while the polling thread runs, or while a homing sequence
// moves the axis: the loss shows in the error box, a homing ends by itself,
// and no message box comes.
enum class Running { Polling, OriginHoming, FarLimitHoming };

struct RunningCase {
  const char* name;
  Running running;
  // The device is back before the operator closes: the tool still holds the
  // hung-up terminal, so the new one gets another device path behind COMn.
  bool backBeforeClose = false;
};

TEST_F(DeviceLossTest, WhilePollingOrHomingTheLossShowsAndTheOperatorClosesAndOpensAgain) {
  const RunningCase cases[] = {
      {"polling", Running::Polling},
      {"origin homing", Running::OriginHoming},
      {"far-limit homing", Running::FarLimitHoming},
      {"polling, device back before the close", Running::Polling, true},
  };
  for (const RunningCase& row : cases) {
    SCOPED_TRACE(row.name);
    Fresh();
    ASSERT_NO_FATAL_FAILURE(Connect());

    if (row.running != Running::Polling) {
      engine::Session().HomingModeByAxis[1] =
          row.running == Running::OriginHoming ? engine::kHomeOnOrigin : engine::kHomeOnFarLimit;
      QTest::mouseClick(ui().Command2, Qt::LeftButton);
      ASSERT_TRUE(rig().WaitFor([&] { return rig().Sim().Moving(1); }, 5s)) << "the homing did not move the axis";
      ASSERT_FALSE(engine::Session().HomingIdle.load());
    }

    Heartbeat heartbeat;
    QElapsedTimer sinceLoss;
    rig().Sim().Stop();
    sinceLoss.start();

    ASSERT_TRUE(rig().WaitFor([&] { return form().Text2[19]->text() == kNoAnswer; }, kNoticeLimit))
        << "the loss did not show; the error box says " << form().Text2[19]->text().toStdString();
    const qint64 noticedMs = sinceLoss.elapsed();
    EXPECT_FALSE(engine::Session().MotionBusy.load());
    EXPECT_FALSE(engine::Session().DriveHealthy.load());
    // A homing ends by itself once no reading can end its waits.
    ASSERT_TRUE(rig().WaitFor([] { return engine::Session().HomingIdle.load(); }, 5s)) << "the homing never ended";
    const qint64 idleMs = sinceLoss.elapsed();

    if (row.backBeforeClose) {
      const std::string oldDevice = ui().Combo1->currentData(port_tips::kListedDeviceRole).toString().toStdString();
      ASSERT_TRUE(rig().ReplaceSim()) << rig().error();
      ASSERT_NE(rig().Sim().DevicePath(), oldDevice);
      // The polling thread does not reach for the new device by itself.
      rig().WaitFor([] { return false; }, 200ms);
      EXPECT_EQ(form().Text2[19]->text(), kNoAnswer);
    }

    const std::optional<qint64> closeMs = CloseByClick();
    ASSERT_TRUE(closeMs) << "communication did not close";
    ExpectClosedClean();
    // The device went while the homing moved the axis: no stop of it could
    // be confirmed, and the close says so once; while only polling, nothing.
    if (row.running == Running::Polling) {
      EXPECT_TRUE(messages().empty()) << Texts(messages());
    } else {
      ASSERT_EQ(messages().size(), 1u) << Texts(messages());
      EXPECT_EQ(messages()[0].title, QStringLiteral("错误信息"));
      EXPECT_EQ(messages()[0].text, kLeftMovingAxis1);
    }
    EXPECT_LT(heartbeat.largestGapMs(), kLargestGapMs) << "the window stood still";
    Record(row.name, "noticed", noticedMs);
    Record(row.name, "idle", idleMs);
    Record(row.name, "close", *closeMs);
    Record(row.name, "largest gap", heartbeat.largestGapMs());

    ASSERT_NO_FATAL_FAILURE(ReopenOnTheDeviceBack(row.backBeforeClose));
  }
}

// The device goes during one of the window's own connection cycles, which
// talk to the drive on the window's thread: the handshake after "开启通信",
// the writes of a save, and the save's pause before its read-back. The cycle
// ends with the handshake's failure message, and "关闭通信" still closes.
enum class Cycle { Handshake, SaveWrites, SavePause };

struct CycleCase {
  const char* name;
  Cycle cycle;
  const char* vanishAt;  // the request (by its meaning's start) on which the device goes
};

TEST_F(DeviceLossTest, DuringTheHandshakeOrASaveTheCycleFailsAndTheOperatorClosesAndOpensAgain) {
  const CycleCase cases[] = {
      {"handshake", Cycle::Handshake, "ReadDeviceId"},
      {"save's writes", Cycle::SaveWrites, "WriteControlWord"},
      {"save's pause", Cycle::SavePause, "CommandSaveParameters"},
  };
  for (const CycleCase& row : cases) {
    SCOPED_TRACE(row.name);
    Fresh();
    std::optional<Vanisher> vanisher;
    std::optional<Heartbeat> heartbeat;
    QElapsedTimer cycle;
    const auto at = [prefix = row.vanishAt](const sim::Request& r) { return Begins(r, prefix); };
    if (row.cycle == Cycle::Handshake) {
      ASSERT_NO_FATAL_FAILURE(Load());
      // The first answer comes too late to count, so the device is gone
      // before the handshake has any figure: the failure is always the first.
      sim::Faults late;
      late.lateMs = 1000;
      rig().Sim().SetFaults(1, late);
      ui().Combo1->setCurrentIndex(ui().Combo1->findText(QStringLiteral("COM%1").arg(rig().Sim().ComNumber())));
      ui().Combo2->setCurrentIndex(ui().Combo2->findText(QStringLiteral("115200")));
      heartbeat.emplace();
      cycle.start();
      vanisher.emplace(rig().Sim(), at);
      ClickCommand1();
    } else {
      ASSERT_NO_FATAL_FAILURE(Connect());
      heartbeat.emplace();
      cycle.start();
      vanisher.emplace(rig().Sim(), at);
      // The save runs inside the click, its waits running the window's events.
      QTest::mouseClick(ui().Command3, Qt::LeftButton);
    }
    // Eleven or twelve writes of eleven tries 50 ms apart, the 2000 ms pause
    // and a failing handshake come to about 9 s.
    ASSERT_TRUE(rig().WaitCycleEnded(30s)) << "the cycle never ended";
    const qint64 cycleMs = cycle.elapsed();
    ASSERT_TRUE(vanisher->Join()) << "the device never saw " << row.vanishAt;

    ASSERT_EQ(messages().size(), 1u) << Texts(messages());
    EXPECT_EQ(messages()[0].title, kErrorTitle);
    EXPECT_EQ(messages()[0].text, kFirstReadFailed);
    EXPECT_FALSE(ui().Picture1->isEnabled());
    EXPECT_FALSE(ui().Picture2->isEnabled());
    EXPECT_EQ(engine::Session().ActiveThreadCount.load(), 0) << "a failed handshake starts no polling";
    EXPECT_TRUE(form().communicationOpen());
    ASSERT_TRUE(ui().Command1->isEnabled()) << "the operator cannot close communication";

    const std::optional<qint64> closeMs = CloseByClick();
    ASSERT_TRUE(closeMs) << "communication did not close";
    ExpectClosedClean();
    EXPECT_EQ(messages().size(), 1u) << Texts(messages());
    EXPECT_LT(heartbeat->largestGapMs(), kLargestGapMs) << "the window stood still";
    Record(row.name, "cycle", cycleMs);
    Record(row.name, "close", *closeMs);
    Record(row.name, "largest gap", heartbeat->largestGapMs());

    ASSERT_NO_FATAL_FAILURE(ReopenOnTheDeviceBack());
  }
}

// "关闭通信" is refused while a motion or a homing runs. On a vanished device
// the polling thread gives the drive up, which ends the motion state and the
// homing's waits, so the operator who keeps clicking gets the port closed
// soon; every refusal is the tool's own "不能操作".
enum class Motion { Homing, RelativeMove };

struct MotionCase {
  const char* name;
  Motion motion;
  bool firstClickRefused;  // the homing's ending takes far longer than the click
};

TEST_F(DeviceLossTest, ClosingWhileMotionRunsOnAVanishedDeviceIsRefusedOnlyUntilTheMotionHasEnded) {
  const MotionCase cases[] = {
      {"origin homing", Motion::Homing, true},
      {"relative move", Motion::RelativeMove, false},
  };
  for (const MotionCase& row : cases) {
    SCOPED_TRACE(row.name);
    Fresh();
    ASSERT_NO_FATAL_FAILURE(Connect());
    if (row.motion == Motion::Homing) {
      engine::Session().HomingModeByAxis[1] = engine::kHomeOnOrigin;
      QTest::mouseClick(ui().Command2, Qt::LeftButton);
    } else {
      QTest::mouseClick(ui().Option1, Qt::LeftButton);  // relative
      ui().Combo5->setCurrentIndex(0);                   // pulses
      ui().Text5->clear();
      ui().Text5->setFocus();
      QTest::keyClicks(ui().Text5, QStringLiteral("90000"));
      rig().ClickThroughWindow(form().Command6[1]);
    }
    ASSERT_TRUE(rig().WaitFor([&] { return rig().Sim().Moving(1) && engine::Session().MotionBusy.load(); }, 5s))
        << "the axis did not move";

    Heartbeat heartbeat;
    QElapsedTimer sinceLoss;
    // The click follows the loss at once, before the window runs any event.
    rig().Sim().Stop();
    sinceLoss.start();
    int clicks = 0;
    while (!Closed() && sinceLoss.elapsed() < 5000) {
      ClickCommand1();
      ++clicks;
      rig().WaitFor([&] { return Closed(); }, 200ms);
    }
    const qint64 closedMs = sinceLoss.elapsed();
    ASSERT_TRUE(Closed()) << "the operator could not close communication in 5 s of clicking";
    ExpectClosedClean();
    EXPECT_TRUE(engine::Session().HomingIdle.load());
    EXPECT_FALSE(engine::Session().MotionBusy.load());
    // The closing click tells, once, that the axis may still run: the device
    // went while it moved. Every click before it was refused.
    ASSERT_GE(messages().size(), 1u);
    EXPECT_EQ(messages().back().title, QStringLiteral("错误信息"));
    EXPECT_EQ(messages().back().text, kLeftMovingAxis1);
    const std::size_t refusals = messages().size() - 1;
    if (row.firstClickRefused) {
      EXPECT_GE(refusals, 1u);
    }
    EXPECT_LT(refusals, static_cast<std::size_t>(clicks)) << "the last click closed";
    for (std::size_t i = 0; i < refusals; ++i) {
      EXPECT_EQ(messages()[i].title, kCannotOperate);
      EXPECT_EQ(messages()[i].text, QStringLiteral("等待归零动作完成或者运动动作完成；\r\n或单击中断，终止归零动作或者其他运动动作；"));
    }
    EXPECT_LT(heartbeat.largestGapMs(), kLargestGapMs) << "the window stood still";
    Record(row.name, "closed after", closedMs);

    RecordProperty(std::string(row.name) + " refusals", static_cast<int>(messages().size()));
    ASSERT_NO_FATAL_FAILURE(ReopenOnTheDeviceBack());
  }
}

}  // namespace
