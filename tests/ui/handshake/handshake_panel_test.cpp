// The controls that depend on the drive: the sensor polarity lists and their
// probe, the status word's caption of Command9, the control word's check boxes
// and direction tips, and the enabling at the end.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/drive_session.h"
#include "tests/ui/handshake/handshake_helpers.h"

namespace handshake_tests {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kSensorField = 0x0086;  // the last two registers of the sensor setting
constexpr std::uint16_t kControlWord = 0x0008;

constexpr int kOpen = 0;    // "常开"
constexpr int kClosed = 1;  // "常闭"
constexpr int kNone = -1;   // nothing selected

std::vector<std::string> SensorWrites(WindowRig& rig) {
  std::vector<std::string> writes;
  for (const std::string& meaning : Meanings(rig)) {
    if (meaning.starts_with("WriteSensorConfig")) writes.push_back(meaning);
  }
  return writes;
}

bool ListsShown(Form1& form) {
  const bool shown = form.ui.Combo3->isVisibleTo(&form);
  EXPECT_EQ(form.ui.Combo7->isVisibleTo(&form), shown);
  EXPECT_EQ(form.Label1[55]->isVisibleTo(&form), shown);
  EXPECT_EQ(form.Label1[56]->isVisibleTo(&form), shown);
  return shown;
}

struct PolarityCase {
  const char* name;
  std::uint32_t field;  // what the drive holds
  bool keepsOriginBit;
  sim::Faults faults;
  bool shown;
  int origin;  // Combo3
  int limits;  // Combo7
  std::vector<std::string> writes;
  std::uint32_t fieldAfter;
};

class SensorPolarity : public HandshakeCases<PolarityCase> {};

TEST_P(SensorPolarity, ListsFollowTheDriveAndTheProbe) {
  const PolarityCase& c = GetParam();
  SetLong(rig, kSensorField, c.field);
  rig.Sim().SetKeepsOriginPolarityBit(1, c.keepsOriginBit);
  rig.Sim().SetFaults(1, c.faults);

  ASSERT_TRUE(Connect());

  Form1& form = rig.Form();
  EXPECT_EQ(ListsShown(form), c.shown);
  EXPECT_EQ(form.ui.Combo3->currentIndex(), c.origin);
  EXPECT_EQ(form.ui.Combo7->currentIndex(), c.limits);
  EXPECT_EQ(SensorWrites(rig), c.writes);
  EXPECT_EQ(rig.Sim().LongRegister(1, kSensorField), c.fieldAfter);
  ExpectCompleted(rig);
}

const std::string kProbe = "WriteSensorConfig 524288";
const std::string kRestore = "WriteSensorConfig 0";

std::vector<std::string> Repeated(const std::string& meaning, int times) {
  return std::vector<std::string>(static_cast<std::size_t>(times), meaning);
}

std::vector<std::string> Then(std::vector<std::string> first, const std::string& next) {
  first.push_back(next);
  return first;
}

// Columns: the drive's field, whether it keeps bit 19, faults on the line;
// lists shown, Combo3, Combo7, the sensor writes sent, the field afterwards.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Handshake, SensorPolarity,
    testing::Values(
        PolarityCase{"KeptProbeIsRestored", 0, true, {},
                     true, kOpen, kOpen, {kProbe, kRestore}, 0},
        PolarityCase{"DroppedProbeHidesTheLists", 0, false, {},
                     false, kNone, kNone, {kProbe}, 0},
        PolarityCase{"BothNormallyClosed", 0x300B0000, true, {},
                     true, kClosed, kClosed, {}, 0x300B0000},
        PolarityCase{"OriginNormallyClosed", 0x00080000, true, {},
                     true, kClosed, kOpen, {}, 0x00080000},
        PolarityCase{"LimitsNormallyClosed", 0x30030000, true, {},
                     true, kOpen, kClosed, {}, 0x30030000},
        // One limit bit alone, or a guard bit, is no polarity: that list keeps its state.
        PolarityCase{"OneLimitBit", 0x10000000, true, {},
                     true, kOpen, kNone, {}, 0x10000000},
        PolarityCase{"LimitGuardBit", 0x00001000, true, {},
                     true, kOpen, kNone, {}, 0x00001000},
        PolarityCase{"OriginGuardBit", 0x00080010, true, {},
                     true, kNone, kOpen, {}, 0x00080010},
        PolarityCase{"FirstReadFails", 0, true, {.lostPrefix = "ReadSensorConfig", .lostCount = 10},
                     false, kNone, kNone, {}, 0},
        PolarityCase{"ProbeWriteNeverArrives", 0, true,
                     {.lostPrefix = "WriteSensorConfig", .lostCount = 11},
                     false, kNone, kNone, Repeated(kProbe, 11), 0},
        PolarityCase{"ProbeWriteArrivesAtEleventhTry", 0, true,
                     {.lostPrefix = "WriteSensorConfig", .lostCount = 10},
                     true, kOpen, kOpen, Then(Repeated(kProbe, 11), kRestore), 0},
        PolarityCase{"RestoreWriteRetried", 0, true,
                     {.lostPrefix = "WriteSensorConfig 0", .lostCount = 3},
                     true, kOpen, kOpen, {kProbe, kRestore, kRestore, kRestore, kRestore}, 0}),
    CaseName());
// clang-format on

// The operator was told once that the polarity could not be read, neither
// list shows a choice, and the handshake went on to its end.
void ExpectToldUnreadable(WindowRig& rig, bool listsShown) {
  ASSERT_EQ(rig.Messages().messages.size(), 1u);
  const ui_testing::Message& box = rig.Messages().messages.front();
  EXPECT_EQ(box.title, QStringLiteral("提示信息"));
  EXPECT_EQ(box.text, QStringLiteral("未能正确读取传感器有效状态参数"));
  EXPECT_EQ(box.icon, MessageIcon::Information);
  Form1& form = rig.Form();
  EXPECT_EQ(ListsShown(form), listsShown);
  EXPECT_EQ(form.ui.Combo3->currentIndex(), kNone);
  EXPECT_EQ(form.ui.Combo7->currentIndex(), kNone);
  EXPECT_TRUE(form.ui.Picture2->isEnabled());
  EXPECT_EQ(engine::Session().ActiveThreadCount.load(), 1);
}

class HandshakePolarity : public HandshakeTest {};

TEST_F(HandshakePolarity, UnreadableSettingAfterTheProbeClearsTheListsAndGoesOn) {
  sim::Simulator& sim = rig.Sim();
  // The restore write is lost at every try, which leaves a window of eleven
  // answer time-outs; within it everything that follows is lost for twenty
  // requests: the restore's remaining tries and all ten tries of the last
  // polarity read (a late start only costs the next read some of its tries).
  sim.SetFaults(1, {.lostPrefix = "WriteSensorConfig 0", .lostCount = 11});
  std::thread saboteur([&sim] {
    if (sim.WaitForRequest([](const sim::Request& r) { return r.meaning == "WriteSensorConfig 0"; },
                           30s)) {
      sim.SetFaults(1, {.lostPrefix = "", .lostCount = 20});
    }
  });
  Form1& form = rig.Form();
  form.ui.Combo3->setCurrentIndex(kClosed);
  form.ui.Combo7->setCurrentIndex(kClosed);

  const bool connected = Connect();
  saboteur.join();
  ASSERT_TRUE(connected);

  const std::vector<std::string> meanings = Meanings(rig);
  const auto restore = std::find(meanings.begin(), meanings.end(), "WriteSensorConfig 0");
  ASSERT_NE(restore, meanings.end());
  ASSERT_EQ(std::count(restore, meanings.end(), "ReadSensorConfig"), 10)
      << "the saboteur came too late to lose the last polarity read";
  ExpectToldUnreadable(rig, true);
}

// The probe's bit reached the drive, but none of its read-backs came: the
// drive is left holding what it held, not an inverted origin for the next
// save to store, and the operator is told.
TEST_F(HandshakePolarity, ProbeWithoutReadBackIsWrittenBackAndTold) {
  sim::Simulator& sim = rig.Sim();
  sim.SetFaults(1, {.lostPrefix = "ReadSensorConfig", .lostCount = 10, .lostAfter = kProbe});
  Form1& form = rig.Form();
  form.ui.Combo3->setCurrentIndex(kClosed);
  form.ui.Combo7->setCurrentIndex(kClosed);

  ASSERT_TRUE(Connect());

  std::vector<sim::Request> sensor;
  for (const sim::Request& request : sim.Log()) {
    if (request.slave == 1 && request.meaning.find("SensorConfig") != std::string::npos) {
      sensor.push_back(request);
    }
  }
  // Read, probe (obeyed), ten lost read-backs, then the write-back.
  ASSERT_EQ(sensor.size(), 13u);
  EXPECT_EQ(sensor[0].meaning, "ReadSensorConfig");
  EXPECT_TRUE(sensor[0].answered);
  EXPECT_EQ(sensor[1].meaning, kProbe);
  EXPECT_TRUE(sensor[1].answered);
  for (std::size_t i = 2; i < 12; ++i) {
    EXPECT_EQ(sensor[i].meaning, "ReadSensorConfig");
    EXPECT_FALSE(sensor[i].answered);
  }
  EXPECT_EQ(sensor[12].meaning, kRestore);
  EXPECT_EQ(sim.LongRegister(1, kSensorField), 0u);

  // Nothing says the drive keeps a polarity: no lists.
  ExpectToldUnreadable(rig, false);
}

struct WordsCase {
  const char* name;
  std::uint16_t controlWord;  // stored; its bit 13 also leaves the motor free after a restart
  bool check1;
  bool check2;
  bool check3;
  bool motorEnabled;
};

class StatusAndControlWords : public HandshakeCases<WordsCase> {};

TEST_P(StatusAndControlWords, SetCaptionChecksAndDirectionTips) {
  const WordsCase& c = GetParam();
  SetWord(rig, kControlWord, c.controlWord);
  rig.Sim().RestartDrive(1);
  ASSERT_EQ(rig.Sim().MotorEnabled(1), c.motorEnabled);
  Form1& form = rig.Form();
  // Every control starts the other way round, so the handshake must set each of them.
  form.ui.Check1->setChecked(!c.check1);
  form.ui.Check2->setChecked(!c.check2);
  form.ui.Check3->setChecked(!c.check3);
  for (QPushButton* button :
       {form.Command5[0], form.Command5[1], form.Command6[0], form.Command6[1]}) {
    button->setToolTip(QStringLiteral("stale"));
  }
  form.ui.Command9->setText(QStringLiteral("stale"));
  engine::Session().MotorEnabled = !c.motorEnabled;

  ASSERT_TRUE(Connect());

  EXPECT_EQ(form.ui.Check1->isChecked(), c.check1);
  EXPECT_EQ(form.ui.Check2->isChecked(), c.check2);
  EXPECT_EQ(form.ui.Check3->isChecked(), c.check3);
  const QString away = QStringLiteral("向远离马达方向移动");
  const QString toward = QStringLiteral("向靠近马达方向移动");
  // With the application's direction reversed the left-hand buttons move toward the motor.
  const QString left = c.check3 ? toward : away;
  const QString right = c.check3 ? away : toward;
  EXPECT_EQ(form.Command5[0]->toolTip(), left);
  EXPECT_EQ(form.Command6[0]->toolTip(), left);
  EXPECT_EQ(form.Command5[1]->toolTip(), right);
  EXPECT_EQ(form.Command6[1]->toolTip(), right);
  // The caption offers the opposite action; it shows as soon as the handshake ends.
  EXPECT_EQ(form.ui.Command9->text(),
            c.motorEnabled ? QStringLiteral("脱机") : QStringLiteral("使能"));
  EXPECT_EQ(engine::Session().MotorEnabled.load(), c.motorEnabled);
  EXPECT_TRUE(rig.Messages().messages.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Handshake, StatusAndControlWords,
    testing::Values(WordsCase{"Factory", 0x0008, false, false, false, true},
                    WordsCase{"AppReversed", 0x8008, false, false, true, true},
                    WordsCase{"MotorReversed", 0x4008, true, false, false, true},
                    WordsCase{"InitiallyFree", 0x2008, false, true, false, false},
                    WordsCase{"AllThree", 0xE008, true, true, true, false}),
    CaseName());

class HandshakeEnd : public HandshakeTest {};

TEST_F(HandshakeEnd, EnablesThePanelsOnlyWhenTheMotionPanelWasDisabled) {
  Form1& form = rig.Form();
  form.ui.Picture1->setEnabled(true);
  form.ui.Picture2->setEnabled(false);

  ASSERT_TRUE(Connect());

  EXPECT_TRUE(form.ui.Picture1->isEnabled());
  EXPECT_FALSE(form.ui.Picture2->isEnabled());
  // The polling thread starts either way.
  EXPECT_EQ(engine::Session().ActiveThreadCount.load(), 1);
  EXPECT_TRUE(rig.Messages().messages.empty());
}

}  // namespace
}  // namespace handshake_tests
