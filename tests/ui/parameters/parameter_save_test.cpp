// Saving the parameters: the writes in order, the drive storing them, the
// read-back by the handshake, boxes without a value, lost writes, a drive
// that goes silent, and a second click.

#include <QComboBox>
#include <QElapsedTimer>
#include <QTimer>
#include <optional>
#include <thread>

#include "engine/bus_queue.h"
#include "protocol/drive_protocol.h"
#include "tests/ui/parameters/parameter_fixture.h"

namespace {

using namespace parameter_testing;

constexpr std::uint16_t kControlWord = 0x0008;

// A connected window on axis 1, active, with the polling thread running.
class SaveTest : public ::testing::Test {
 protected:
  SaveTest() { rig_.emplace(); }

  // A new window and simulator, for a case that needs a drive of its own.
  void Fresh(sim::Options options = {}) {
    rig_.reset();
    rig_.emplace(std::move(options));
  }

  void Connect(const QString& baud = QStringLiteral("115200")) {
    ASSERT_TRUE(rig_->ok()) << rig_->error();
    ASSERT_TRUE(rig_->Load());
    ASSERT_TRUE(rig_->Open(baud)) << "the handshake did not enable the panels";
    ASSERT_TRUE(Activate(*rig_));
  }

  WindowRig& rig() { return *rig_; }
  Form1& form() { return rig_->Form(); }
  Ui::Form1& ui() { return rig_->Form().ui; }
  sim::Simulator& drive() { return rig_->Sim(); }
  void Set(int box, const char* text) { form().Text2[box]->setText(QString::fromUtf8(text)); }

  // Fills every written box with a value the factory drive does not hold.
  void EnterNewValues() {
    Set(14, "600");
    Set(1, "60");
    Set(2, "700");
    Set(0, "3.5");
    Set(4, "150");
    Set(17, "100");
    Set(5, "1.5");
    Set(6, "12");
    Set(21, "7");
    Set(9, "400");
  }

  // The save's writes and commands since the mark, up to the save command.
  std::vector<std::string> SaveOrders(std::size_t mark) {
    std::vector<std::string> out;
    for (const std::string& order : Orders(rig(), mark)) {
      out.push_back(order);
      if (order == "CommandSaveParameters") break;
    }
    return out;
  }

  std::optional<WindowRig> rig_;
};

struct SaveCase {
  const char* name;
  bool check1, check2, check3;
  bool keepsPolarity;  // the drive keeps a sensor polarity: the lists are shown
  int origin, limits;  // list indexes: 0 "常开", 1 "常闭"
  std::uint16_t storedControl;  // as the drive receives it, low byte first
  const char* sensorWrite;      // nullptr: no sensor write
};

TEST_F(SaveTest, WritesTheTwelveValuesInOrderTheDriveStoresThemAndTheHandshakeShowsThem) {
  const std::vector<SaveCase> cases = {
      // 0x08C0 goes out as C0 08
      {"Check1+Check3, origin closed", true, false, true, true, 1, 0, 0xC008,
       "WriteSensorConfig 524288"},
      // 0x0820 goes out as 20 08; no lists, no sensor write
      {"Check2, no polarity", false, true, false, false, 0, 0, 0x2008, nullptr},
      {"limits closed", false, false, false, true, 0, 1, 0x0008, "WriteSensorConfig 805502976"},
  };
  for (const SaveCase& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    drive().SetKeepsOriginPolarityBit(1, c.keepsPolarity);
    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_EQ(ui().Combo3->isVisibleTo(&form()), c.keepsPolarity);

    EnterNewValues();
    ui().Check1->setChecked(c.check1);
    ui().Check2->setChecked(c.check2);
    ui().Check3->setChecked(c.check3);
    if (c.keepsPolarity) {
      ui().Combo3->setCurrentIndex(c.origin);
      ui().Combo7->setCurrentIndex(c.limits);
    }
    rig().Messages().messages.clear();
    const std::size_t mark = drive().Log().size();

    // While the drive stores the values the panel is empty and disabled.
    bool emptyAtStore = false;
    QTimer watch;
    watch.setInterval(1);
    QObject::connect(&watch, &QTimer::timeout, [&] {
      if (!emptyAtStore && Count(rig(), mark, "CommandSaveParameters") > 0) {
        emptyAtStore = !ui().Picture2->isEnabled() && form().Text2[0]->text().isEmpty() &&
                       !ui().Check1->isChecked() && !ui().Shape2->isVisibleTo(&form());
      }
    });
    watch.start();
    QTest::mouseClick(ui().Command3, Qt::LeftButton);
    ASSERT_TRUE(rig().WaitCycleEnded());
    watch.stop();

    std::vector<std::string> expected = {
        "WriteControlWord " + std::to_string(c.storedControl),
        "WriteInputBandwidth 600",
        "WriteCurrentReduction 60",
        "WriteReductionWait 700",
        "WriteDriveCurrent 350",
        "WriteRunSpeed 9600",
        "WriteHomingSpeed 6400",
        "WriteStartSpeed 96",
        "WriteSpeedFilter 12",
        "WriteHomingFilter 7",
        "WritePulseLength 400"};
    if (c.sensorWrite) expected.push_back(c.sensorWrite);
    expected.push_back("CommandSaveParameters");
    EXPECT_EQ(SaveOrders(mark), expected);
    EXPECT_TRUE(emptyAtStore);
    EXPECT_TRUE(rig().Messages().messages.empty()) << rig().Messages().messages[0].text.toStdString();

    // The read-back starts no earlier than 2000 ms after the store command.
    const auto log = drive().Log();
    std::optional<std::chrono::steady_clock::time_point> stored;
    std::optional<std::chrono::steady_clock::time_point> reread;
    for (std::size_t i = mark; i < log.size(); ++i) {
      if (!stored && log[i].meaning == "CommandSaveParameters") stored = log[i].at;
      if (stored && !reread && log[i].meaning.rfind("Read", 0) == 0) reread = log[i].at;
    }
    ASSERT_TRUE(stored && reread);
    EXPECT_GE(*reread - *stored, 2000ms);

    // The handshake shows what the drive now holds.
    EXPECT_TRUE(ui().Picture2->isEnabled());
    EXPECT_EQ(form().Text2[14]->text(), QStringLiteral("600"));
    EXPECT_EQ(form().Text2[1]->text(), QStringLiteral("60"));
    EXPECT_EQ(form().Text2[2]->text(), QStringLiteral("700"));
    EXPECT_EQ(form().Text2[0]->text(), QStringLiteral("3.50"));
    EXPECT_EQ(form().Text2[4]->text(), QStringLiteral("150"));
    EXPECT_EQ(form().Text2[17]->text(), QStringLiteral("100"));
    EXPECT_EQ(form().Text2[5]->text(), QStringLiteral("1.5"));
    EXPECT_EQ(form().Text2[6]->text(), QStringLiteral("12"));
    EXPECT_EQ(form().Text2[21]->text(), QStringLiteral("7"));
    EXPECT_EQ(form().Text2[9]->text(), QStringLiteral("400"));
    EXPECT_EQ(form().Text2[8]->text(), QStringLiteral("9600"));
    // Bits 13, 14 and 15 of what the drive holds are the three check boxes.
    EXPECT_EQ(ui().Check2->isChecked(), (c.storedControl & 0x2000) != 0);
    EXPECT_EQ(ui().Check1->isChecked(), (c.storedControl & 0x4000) != 0);
    EXPECT_EQ(ui().Check3->isChecked(), (c.storedControl & 0x8000) != 0);
    if (c.keepsPolarity) {
      EXPECT_EQ(ui().Combo3->currentIndex(), c.origin);
      EXPECT_EQ(ui().Combo7->currentIndex(), c.limits);
    }

    // Stored: a power cycle brings the same values back.
    drive().RestartDrive(1);
    EXPECT_EQ(drive().WordRegister(1, kControlWord), c.storedControl);
    EXPECT_EQ(drive().WordRegister(1, 0x0012), 350);
    EXPECT_EQ(drive().WordRegister(1, 0x0013), 60);
    EXPECT_EQ(drive().WordRegister(1, 0x0014), 700);
    EXPECT_EQ(drive().WordRegister(1, 0x0040), 9600);
    EXPECT_EQ(drive().WordRegister(1, 0x0046), 6400);
    EXPECT_EQ(drive().WordRegister(1, 0x0041), 96);
    EXPECT_EQ(drive().WordRegister(1, 0x0044), 12);
    EXPECT_EQ(drive().WordRegister(1, 0x0047), 7);
    EXPECT_EQ(drive().LongRegister(1, 0x002A), 400u);
    EXPECT_EQ(drive().LongRegister(1, 0x0090), 600u);
  }
}

TEST_F(SaveTest, BoxesWithoutAUsableValueAreNotWrittenAndOneMessageNamesThem) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  EnterNewValues();
  Set(14, "4294967296");  // beyond a 32-bit whole number
  Set(1, "");             // as a failed read leaves it
  Set(4, "abc");
  Set(6, "70000");        // a number, but no 16-bit register holds it
  const std::size_t mark = drive().Log().size();
  rig().Messages().messages.clear();

  QTest::mouseClick(ui().Command3, Qt::LeftButton);
  ASSERT_TRUE(rig().WaitCycleEnded());

  const std::vector<std::string> expected = {
      "WriteControlWord 8",      "WriteReductionWait 700",  "WriteDriveCurrent 350",
      "WriteHomingSpeed 6400",   "WriteStartSpeed 96",      "WriteHomingFilter 7",
      "WritePulseLength 400",    "WriteSensorConfig 0",     "CommandSaveParameters"};
  EXPECT_EQ(SaveOrders(mark), expected);
  ASSERT_EQ(rig().Messages().messages.size(), 1u);
  EXPECT_EQ(rig().Messages().messages[0].title, QStringLiteral("提示信息"));
  EXPECT_EQ(rig().Messages().messages[0].icon, MessageIcon::Information);
  EXPECT_EQ(rig().Messages().messages[0].text,
            QStringLiteral("下列参数为空、不是有效数值或超出允许范围，未写入驱动器：\r\n输入带宽、电流下降、运行速度、速度滤波"));
  // The drive keeps its own values there, and the handshake shows them.
  EXPECT_EQ(drive().WordRegister(1, 0x0013), 50);
  EXPECT_EQ(drive().LongRegister(1, 0x0090), 500u);
  EXPECT_EQ(form().Text2[1]->text(), QStringLiteral("50"));
  EXPECT_EQ(form().Text2[4]->text(), QStringLiteral("120"));
}

// However the focus left a box (the wheel over a list, a shortcut, a window
// switch), the save writes nothing that the box's own check refuses: each
// refused box is left out and named, and the drive keeps its own value.
TEST_F(SaveTest, AValueItsCheckRefusesIsNeverWritten) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  struct Case {
    int box;
    const char* text;
    const char* write;    // what a save that skipped the check would send
    const char* caption;  // in the message
  };
  const Case cases[] = {
      {1, "101", "WriteCurrentReduction 101", "电流下降"},     // above 100
      {1, "28.5", "WriteCurrentReduction 28", "电流下降"},     // rounds below 30
      {2, "49", "WriteReductionWait 49", "下降等待"},          // below 50
      {0, "6.01", "WriteDriveCurrent 601", "驱动电流"},        // above the drive's 6.00 A
      {4, "150.5", "WriteRunSpeed 9632", "运行速度"},          // above 150 rpm
      {6, "32", "WriteSpeedFilter 32", "速度滤波"},            // above 31
      {21, "15", "WriteHomingFilter 15", "归零滤波"},          // above 14
      {9, "3840001", "WritePulseLength 3840001", "脉冲长度"},  // above the pulses per revolution
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(rig().WaitFor([&] { return ui().Picture2->isEnabled(); }));
    EnterNewValues();
    Set(c.box, c.text);  // as a path around the check would leave it
    const std::size_t mark = drive().Log().size();
    rig().Messages().messages.clear();

    QTest::mouseClick(ui().Command3, Qt::LeftButton);
    ASSERT_TRUE(rig().WaitCycleEnded());

    EXPECT_EQ(Count(rig(), mark, c.write), 0);
    EXPECT_EQ(Count(rig(), mark, "CommandSaveParameters"), 1) << "the other boxes are saved";
    ASSERT_EQ(rig().Messages().messages.size(), 1u);
    EXPECT_EQ(rig().Messages().messages[0].text,
              QStringLiteral("下列参数为空、不是有效数值或超出允许范围，未写入驱动器：\r\n") + QString::fromUtf8(c.caption));
  }
}

// A drive set up outside what the checks know: a box that still shows the
// drive's own value goes back to it as read, without a word; only an edit is
// range-checked, and refused as before.
TEST_F(SaveTest, UntouchedBoxesOutsideTheChecksGoBackAsReadAndOnlyAnEditIsRefused) {
  struct Case {
    const char* name;
    std::uint32_t resolutionBase;  // x the factor 100: the pulses per revolution
    std::uint16_t startSpeed;      // raw
    bool speedsShown;              // false: no rpm can be formed, the speed boxes stay empty
    int edited;                    // the box the second save edits ...
    const char* text;              // ... to this text, which its check refuses
    const char* caption;
  };
  const Case cases[] = {
      // No speed limits are known for 12,800 pulses per revolution.
      {"12,800 pulses per revolution", 128, 128, true, 4, "100", "运行速度"},
      // 250 raw units are 3.90625 rpm at 3,840,000; the tool allows up to 3 rpm.
      {"start speed above the limit", 38400, 250, true, 5, "3.5", "启动速度"},
      // An empty box the operator left alone is left out without a word.
      {"0 pulses per revolution", 0, 128, false, 4, "100", "运行速度"},
  };
  constexpr std::uint16_t kRunSpeed = 0x0040, kStartSpeed = 0x0041, kHomingSpeed = 0x0046;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    drive().SetLongRegister(1, 0x0028, c.resolutionBase);
    drive().SetWordRegister(1, kStartSpeed, c.startSpeed);
    ASSERT_NO_FATAL_FAILURE(Connect());
    const std::uint16_t run = drive().WordRegister(1, kRunSpeed);
    const std::uint16_t homing = drive().WordRegister(1, kHomingSpeed);
    ASSERT_EQ(form().Text2[4]->text().isEmpty(), !c.speedsShown);
    rig().Messages().messages.clear();
    std::size_t mark = drive().Log().size();

    QTest::mouseClick(ui().Command3, Qt::LeftButton);
    ASSERT_TRUE(rig().WaitCycleEnded());

    EXPECT_TRUE(rig().Messages().messages.empty()) << rig().Messages().messages[0].text.toStdString();
    const int writes = c.speedsShown ? 1 : 0;
    EXPECT_EQ(Count(rig(), mark, "WriteRunSpeed " + std::to_string(run)), writes);
    EXPECT_EQ(Count(rig(), mark, "WriteHomingSpeed " + std::to_string(homing)), writes);
    EXPECT_EQ(Count(rig(), mark, "WriteStartSpeed " + std::to_string(c.startSpeed)), writes);
    EXPECT_EQ(Count(rig(), mark, "CommandSaveParameters"), 1);
    EXPECT_EQ(drive().WordRegister(1, kRunSpeed), run);
    EXPECT_EQ(drive().WordRegister(1, kHomingSpeed), homing);
    EXPECT_EQ(drive().WordRegister(1, kStartSpeed), c.startSpeed);

    // An edit is checked as ever: refused, named, and the drive keeps its value.
    ASSERT_TRUE(rig().WaitFor([&] { return ui().Picture2->isEnabled(); }));
    const QString before = form().Text2[c.edited]->text();
    Set(c.edited, c.text);
    mark = drive().Log().size();
    QTest::mouseClick(ui().Command3, Qt::LeftButton);
    ASSERT_TRUE(rig().WaitCycleEnded());

    ASSERT_EQ(rig().Messages().messages.size(), 1u);
    EXPECT_EQ(rig().Messages().messages[0].text,
              QStringLiteral("下列参数为空、不是有效数值或超出允许范围，未写入驱动器：\r\n") +
                  QString::fromUtf8(c.caption));
    EXPECT_EQ(Count(rig(), mark, "CommandSaveParameters"), 1);
    EXPECT_EQ(drive().WordRegister(1, kRunSpeed), run);
    EXPECT_EQ(drive().WordRegister(1, kStartSpeed), c.startSpeed);
    EXPECT_EQ(form().Text2[c.edited]->text(), before);
  }
}

// The save reads the boxes after its waits: what the operator typed while it
// waited for a move to end is what reaches the drive.
TEST_F(SaveTest, AnEditMadeWhileTheSaveWaitsIsWhatItWrites) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  EnterNewValues();
  // A move under way: the save waits for its end.
  drive().SetPosition(1, 0);
  {
    const auto port = engine::Session().PortHandle.load();
    const auto bus = engine::LockBus();
    ASSERT_EQ(protocol::CommandHold(port, 1), protocol::kOk);
    ASSERT_EQ(protocol::WriteTargetPosition(port, 1, 3840000.0 / 200.0 * 2), protocol::kOk);
    ASSERT_EQ(protocol::CommandEnable(port, 1), protocol::kOk);
  }
  ASSERT_TRUE(rig().WaitFor([] { return engine::Session().MotionBusy.load(); }));
  const std::size_t mark = drive().Log().size();
  bool editedWhileWaiting = false;
  QTimer::singleShot(0, [&] {
    editedWhileWaiting = engine::Session().MotionBusy.load() && Count(rig(), mark, "WriteControlWord 8") == 0;
    Set(2, "800");
  });
  QTest::mouseClick(ui().Command3, Qt::LeftButton);
  ASSERT_TRUE(rig().WaitCycleEnded(40s));

  ASSERT_TRUE(editedWhileWaiting);
  EXPECT_EQ(Count(rig(), mark, "WriteReductionWait 800"), 1);
  EXPECT_EQ(Count(rig(), mark, "WriteReductionWait 700"), 0);
  EXPECT_EQ(drive().WordRegister(1, 0x0014), 800);
}

struct LostCase {
  int lost;      // tries of the drive current that the line loses
  bool written;  // the drive holds the new current afterwards
};

TEST_F(SaveTest, ALostWriteIsTriedElevenTimesAndThenDroppedWhileTheOthersGoOn) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  for (const LostCase c : {LostCase{10, true}, LostCase{11, false}}) {
    SCOPED_TRACE(testing::Message() << c.lost << " tries lost");
    drive().SetWordRegister(1, 0x0012, 300);
    ASSERT_TRUE(rig().WaitFor([&] { return ui().Picture2->isEnabled(); }));
    EnterNewValues();
    Set(0, "4.25");
    drive().SetFaults(1, sim::Faults{.lostPrefix = "WriteDriveCurrent", .lostCount = c.lost});
    const std::size_t mark = drive().Log().size();

    QTest::mouseClick(ui().Command3, Qt::LeftButton);
    ASSERT_TRUE(rig().WaitCycleEnded());

    EXPECT_EQ(Count(rig(), mark, "WriteDriveCurrent 425"), 11);
    EXPECT_EQ(drive().WordRegister(1, 0x0012), c.written ? 425 : 300);
    EXPECT_EQ(Count(rig(), mark, "WriteRunSpeed 9600"), 1) << "the next write goes on";
    EXPECT_EQ(Count(rig(), mark, "CommandSaveParameters"), 1);
    EXPECT_EQ(form().Text2[0]->text(), c.written ? QStringLiteral("4.25") : QStringLiteral("3.00"));
    drive().SetFaults(1, {});
  }
}

TEST_F(SaveTest, ADriveThatStopsAnsweringMidSaveLeavesTheWindowResponsiveAndTheSaveEnds) {
  // A line paced at 9600 baud: each write takes about 20 ms, so the drive is
  // cut off long before the save's last write however late this test's own
  // thread gets to run on a loaded machine.
  Fresh(sim::Options{.paceBaud = 9600});
  ASSERT_NO_FATAL_FAILURE(Connect(QStringLiteral("9600")));
  EnterNewValues();
  const std::size_t mark = drive().Log().size();
  std::thread cut([this] {
    drive().WaitForRequest(
        [](const sim::Request& r) { return r.meaning.rfind("WriteCurrentReduction", 0) == 0; }, 20s);
    drive().SetPresent(1, false);
  });

  // A timer of the window keeps ticking through the whole save.
  QElapsedTimer sinceTick;
  qint64 longestGap = 0;
  QTimer ticker;
  ticker.setInterval(10);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    longestGap = std::max(longestGap, sinceTick.restart());
  });
  sinceTick.start();
  ticker.start();
  QElapsedTimer save;
  save.start();
  QTest::mouseClick(ui().Command3, Qt::LeftButton);
  const bool ended = rig().WaitCycleEnded(40s);
  const qint64 took = save.elapsed();
  ticker.stop();
  cut.join();

  ASSERT_TRUE(ended);
  // 9 writes of 11 tries, each try an answer time-out and 50 ms, then 2000 ms
  // and a handshake that gives up: well under 20 s.
  EXPECT_LT(took, 20000);
  // The freezes this guards against: the 11 tries of one write run without
  // events (about 850 ms at 9600 baud: request, answer limit and 50 ms each)
  // or the 2000 ms store pause. 600 ms catches both and leaves a loaded
  // machine room for the stalls of a few hundred ms it causes on its own.
  EXPECT_LT(longestGap, 600) << "the window stood still during the save";
  EXPECT_EQ(Count(rig(), mark, "WriteSensorConfig 0"), 11);
  EXPECT_EQ(Count(rig(), mark, "CommandSaveParameters"), 1);
  ASSERT_EQ(rig().Messages().messages.size(), 1u);
  EXPECT_EQ(rig().Messages().messages[0].text, QStringLiteral("轴1    1不可用或者故障(1)，请检查硬件！"));
  EXPECT_FALSE(ui().Picture2->isEnabled());
  EXPECT_TRUE(ui().Combo6->isEnabled()) << "another axis can still be chosen";
}

TEST_F(SaveTest, ASecondClickWhileASaveWaitsAddsNoWrite) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  EnterNewValues();
  const std::size_t mark = drive().Log().size();
  bool clickedWhileEnabled = false;
  // The first event that the save's waits let through is the second click.
  QTimer::singleShot(0, [&] {
    clickedWhileEnabled = ui().Command3->isEnabled() && ui().Picture2->isEnabled();
    QTest::mouseClick(ui().Command3, Qt::LeftButton);
  });
  QTest::mouseClick(ui().Command3, Qt::LeftButton);
  ASSERT_TRUE(rig().WaitCycleEnded());
  Quiet();

  ASSERT_TRUE(clickedWhileEnabled) << "the second click came too late to show anything";
  EXPECT_EQ(Count(rig(), mark, "WriteControlWord 8"), 1);
  EXPECT_EQ(Count(rig(), mark, "WriteRunSpeed 9600"), 1);
  EXPECT_EQ(Count(rig(), mark, "CommandSaveParameters"), 1);
  EXPECT_TRUE(ui().Picture2->isEnabled());
  EXPECT_TRUE(ui().Command1->isEnabled());
}

}  // namespace
