// What a handshake that reaches its end shows and stores: every box in its
// format, the shared values, the order of the reads, the identification
// variants, the CPU temperature range and the figures that no conversion can use.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/drive_session.h"
#include "tests/ui/handshake/handshake_helpers.h"

namespace handshake_tests {
namespace {

using namespace std::chrono_literals;

// Registers of the simulated drive.
constexpr std::uint16_t kSpeedFactor = 0x0043;
constexpr std::uint16_t kRunSpeed = 0x0040;
constexpr std::uint16_t kStartSpeed = 0x0041;
constexpr std::uint16_t kHomingSpeed = 0x0046;
constexpr std::uint16_t kCpuTemperature = 0x0300;
constexpr std::uint16_t kResolutionBase = 0x0028;
constexpr std::uint16_t kPulseLength = 0x002A;
constexpr std::uint16_t kResolutionFactor = 0x0050;  // four registers, the first one counts
constexpr std::uint16_t kDeviceId = 0x0004;

std::uint32_t ResolutionFactorRegisters(std::uint16_t factor) {
  return static_cast<std::uint32_t>(factor) << 16;
}

class HandshakeValues : public HandshakeTest {};

TEST_F(HandshakeValues, FullHandshakeFillsEveryBoxInItsFormat) {
  SetLong(rig, kResolutionFactor, ResolutionFactorRegisters(0));  // read as 50
  SetLong(rig, kResolutionBase, 256);                             // 12,800 pulses per revolution
  SetLong(rig, kPulseLength, 64);
  SetWord(rig, kSpeedFactor, 10);
  SetWord(rig, kRunSpeed, 100);    // 4687.5 rpm
  SetWord(rig, kHomingSpeed, 12);  // 562.5 rpm, stored as 562 (halves to even)
  SetWord(rig, kStartSpeed, 1);    // 46.875 rpm
  SetWord(rig, 0x0012, 1234);      // drive current, 0.01 A
  SetWord(rig, 0x0013, 40);        // current reduction
  SetWord(rig, 0x0014, 1500);      // reduction wait
  SetLong(rig, 0x0090, 12345);     // input bandwidth
  SetWord(rig, 0x0044, 11);        // speed filter
  SetWord(rig, 0x0047, 7);         // homing filter
  SetLong(rig, 0x0030, 38400);     // deviation alarm
  SetLong(rig, 0x0032, 1234567);   // in-position deviation
  SetWord(rig, 0x0034, 20);        // in-position time
  SetWord(rig, kCpuTemperature, 35);
  Form1& form = rig.Form();
  // Left over from an earlier connection: the unit goes back to pulses, the distance is cleared.
  form.ui.Combo5->setCurrentIndex(1);
  form.ui.Text5->setText(QStringLiteral("2.5"));

  ASSERT_TRUE(Connect());

  const std::map<int, std::string> boxes = {
      {10, "12,800"}, {9, "64"},       {8, "200"},  {14, "12,345"}, {0, "12.34"}, {1, "40"},
      {2, "1,500"},   {4, "4687.5"},   {17, "562"}, {5, "46.875"},  {6, "11"},    {21, "7"},
      {11, "38400"},  {12, "1234567"}, {13, "20"},  {16, "35"},
  };
  for (const auto& [index, text] : boxes) {
    EXPECT_EQ(TextOf(form.Text2[index]), text) << "Text2(" << index << ")";
  }
  for (const int unit : {20, 21, 22, 24, 17, 25, 33, 34, 35, 32}) {
    EXPECT_TRUE(Shown(form, form.Label1[unit])) << "Label1(" << unit << ")";
  }
  EXPECT_EQ(engine::Session().SpeedFactor.load(), 10);
  EXPECT_EQ(engine::Session().PulsesPerRev.load(), 12800.0);
  EXPECT_EQ(engine::Session().PulseLength.load(), 64.0);
  EXPECT_EQ(engine::Session().RunSpeedRpm.load(), 4687.5);
  EXPECT_EQ(engine::Session().HomingSpeedRpm.load(), 562);
  EXPECT_EQ(engine::Session().HomingFilter.load(), 7);
  EXPECT_EQ(engine::Session().DriveCurrentMax.load(), 600);
  EXPECT_EQ(engine::Session().DriveCurrentMin.load(), 50);
  EXPECT_EQ(engine::Session().DeviceVariant.load(), 3);  // the simulator's identification 13240501

  EXPECT_EQ(form.ui.Combo5->currentIndex(), 0);
  EXPECT_TRUE(form.ui.Text5->text().isEmpty());
  EXPECT_TRUE(form.ui.Frame1->isEnabled());
  EXPECT_TRUE(form.ui.Command2->isEnabled());
  for (const int label : {41, 42, 43}) EXPECT_TRUE(Shown(form, form.Label1[label])) << label;
  for (const QWidget* lamp :
       {static_cast<QWidget*>(form.ui.Shape2), static_cast<QWidget*>(form.ui.Shape3),
        static_cast<QWidget*>(form.ui.Shape6)}) {
    EXPECT_TRUE(Shown(form, lamp)) << lamp->objectName().toStdString();
  }
  EXPECT_TRUE(engine::Session().SensorLampsVisible.load());
  ExpectCompleted(rig);
  // The thread it started polls the drive.
  EXPECT_TRUE(rig.Sim().WaitForRequest(
      [](const sim::Request& r) { return r.meaning == "ReadIoPorts"; }, 5s));
}

TEST_F(HandshakeValues, ReadsTheDriveInItsFixedOrder) {
  ASSERT_TRUE(Connect());

  // A factory drive holds no polarity, so the probe's write, read-back and restore come between.
  const std::vector<std::string> expected = {
      "ReadDeviceId",
      "ReadSpeedFactor",
      "ReadResolutionFactor",
      "ReadResolutionBase",
      "ReadPulseLength",
      "ReadInputBandwidth",
      "ReadSensorConfig",
      "WriteSensorConfig 524288",
      "ReadSensorConfig",
      "WriteSensorConfig 0",
      "ReadSensorConfig",
      "ReadCurrentMax",
      "ReadCurrentMin",
      "ReadDriveCurrent",
      "ReadCurrentReduction",
      "ReadReductionWait",
      "ReadRunSpeed",
      "ReadHomingSpeed",
      "ReadStartSpeed",
      "ReadSpeedFilter",
      "ReadHomingFilter",
      "ReadDeviationAlarm",
      "ReadInPositionDeviation",
      "ReadInPositionTime",
      "ReadCpuTemperature",
      "ReadStatusWord",
      "ReadControlWord",
  };
  std::vector<std::string> meanings = Meanings(rig);
  ASSERT_GE(meanings.size(), expected.size());
  meanings.resize(expected.size());  // the polling thread's reads follow
  EXPECT_EQ(meanings, expected);
  ExpectCompleted(rig);
}

struct IdentificationCase {
  const char* name;
  std::uint32_t id;
  int lostReads;  // of ReadDeviceId
  int variant;
};

class Identification : public HandshakeCases<IdentificationCase> {};

TEST_P(Identification, SecondDigitGivesTheVariantAndNeverStopsTheHandshake) {
  const IdentificationCase& c = GetParam();
  SetLong(rig, kDeviceId, c.id);
  if (c.lostReads > 0)
    rig.Sim().SetFaults(1, {.lostPrefix = "ReadDeviceId", .lostCount = c.lostReads});
  // A variant left from an earlier drive must not survive.
  engine::Session().DeviceVariant = 1;
  ASSERT_TRUE(Connect());
  EXPECT_EQ(engine::Session().DeviceVariant.load(), c.variant);
  ExpectCompleted(rig);
}

INSTANTIATE_TEST_SUITE_P(Handshake, Identification,
                         testing::Values(IdentificationCase{"Digit3", 13000000, 0, 3},
                                         IdentificationCase{"Digit0", 10000000, 0, 0},
                                         IdentificationCase{"Digit1", 11000000, 0, 1},
                                         IdentificationCase{"Zero", 0, 0, 3},
                                         IdentificationCase{"Digit2", 12000000, 0, -1},
                                         IdentificationCase{"OneDigit", 7, 0, -1},
                                         IdentificationCase{"ReadAtTheTenthTry", 11000000, 9, 1},
                                         IdentificationCase{"ReadFails", 11000000, 10, -1}),
                         CaseName());

struct CpuCase {
  const char* name;
  std::uint16_t value;
  const char* shown;  // "" : Text2(16) and its unit stay as they were (empty, hidden)
};

class CpuTemperature : public HandshakeCases<CpuCase> {};

TEST_P(CpuTemperature, ShownOnlyWithinTheSensorsRange) {
  const CpuCase& c = GetParam();
  SetWord(rig, kCpuTemperature, c.value);
  ASSERT_TRUE(Connect());
  Form1& form = rig.Form();
  EXPECT_EQ(TextOf(form.Text2[16]), c.shown);
  EXPECT_EQ(Shown(form, form.Label1[32]), std::string(c.shown) != "");
  ExpectCompleted(rig);
}

INSTANTIATE_TEST_SUITE_P(Handshake, CpuTemperature,
                         testing::Values(CpuCase{"Zero", 0, "0"}, CpuCase{"Usual", 35, "35"},
                                         CpuCase{"Hottest", 125, "125"},
                                         CpuCase{"JustAbove", 126, ""},
                                         CpuCase{"FarAbove", 200, ""},
                                         CpuCase{"AllBits", 65535, ""}),
                         CaseName());

// Figures that no conversion can use: the boxes that would come from them stay
// empty (their units hidden), the shared value is 0, and the handshake still ends
// well. Also figures at the edge of a conversion.
struct DriveFigures {
  std::uint16_t speedFactor;
  std::uint16_t resolutionFactor;
  std::uint32_t resolutionBase;
  std::uint32_t pulseLength;
  std::uint16_t runSpeed;  // also the start speed
  std::uint16_t homingSpeed;
};

struct SharedFigures {
  std::int32_t speedFactor;
  double pulsesPerRev;
  double runSpeedRpm;
  std::int32_t homingSpeedRpm;
};

struct ImpossibleCase {
  const char* name;
  DriveFigures drive;
  std::map<int, std::string> boxes;  // Text2 index -> text
  std::vector<int> hiddenUnits;      // Label1 indexes
  SharedFigures shared;
};

class ImpossibleConversion : public HandshakeCases<ImpossibleCase> {};

TEST_P(ImpossibleConversion, LeavesTheBoxEmptyAndCompletes) {
  const ImpossibleCase& c = GetParam();
  SetWord(rig, kSpeedFactor, c.drive.speedFactor);
  SetLong(rig, kResolutionFactor, ResolutionFactorRegisters(c.drive.resolutionFactor));
  SetLong(rig, kResolutionBase, c.drive.resolutionBase);
  SetLong(rig, kPulseLength, c.drive.pulseLength);
  SetWord(rig, kRunSpeed, c.drive.runSpeed);
  SetWord(rig, kStartSpeed, c.drive.runSpeed);
  SetWord(rig, kHomingSpeed, c.drive.homingSpeed);
  ASSERT_TRUE(Connect());
  Form1& form = rig.Form();
  for (const auto& [index, text] : c.boxes) {
    EXPECT_EQ(TextOf(form.Text2[index]), text) << "Text2(" << index << ")";
  }
  for (const int unit : c.hiddenUnits) {
    EXPECT_FALSE(Shown(form, form.Label1[unit])) << "Label1(" << unit << ")";
  }
  EXPECT_EQ(engine::Session().SpeedFactor.load(), c.shared.speedFactor);
  EXPECT_EQ(engine::Session().PulsesPerRev.load(), c.shared.pulsesPerRev);
  EXPECT_EQ(engine::Session().RunSpeedRpm.load(), c.shared.runSpeedRpm);
  EXPECT_EQ(engine::Session().HomingSpeedRpm.load(), c.shared.homingSpeedRpm);
  ExpectCompleted(rig);
  // The polling thread lives with these figures too.
  EXPECT_TRUE(rig.Sim().WaitForRequest(
      [](const sim::Request& r) { return r.meaning == "ReadTotalTravel"; }, 5s));
}

// Drive figures: speed factor, resolution factor, resolution base, pulse
// length, run (and start) speed, homing speed. Shared figures: SpeedFactor,
// PulsesPerRev, RunSpeedRpm, HomingSpeedRpm.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Handshake, ImpossibleConversion,
    testing::Values(
        ImpossibleCase{"PulseLengthZero", {10, 0, 256, 0, 100, 12},
                       {{10, "12,800"}, {9, "0"}, {8, ""}, {4, "4687.5"}, {17, "562"}}, {},
                       {10, 12800, 4687.5, 562}},
        ImpossibleCase{"PulsesPerRevZero", {10, 0, 0, 64, 100, 12},
                       {{10, "0"}, {9, "64"}, {8, "0"}, {4, ""}, {17, ""}, {5, ""}}, {24, 17, 25},
                       {10, 0, 0, 0}},
        ImpossibleCase{"SpeedFactorAbove16BitsSigned", {32768, 0, 256, 64, 100, 12},
                       {{10, "12,800"}, {8, "200"}, {4, ""}, {17, ""}, {5, ""}}, {24, 17, 25},
                       {0, 12800, 0, 0}},
        ImpossibleCase{"SpeedFactorLargest", {32767, 0, 256, 64, 1, 0},
                       {{4, "153595.3125"}, {17, "0"}, {5, "153595.3125"}}, {},
                       {32767, 12800, 153595.3125, 0}},
        ImpossibleCase{"PulsesPerRevBeyond32Bits", {10, 0, 42949673, 64, 100, 12},
                       {{10, ""}, {9, "64"}, {8, ""}, {4, ""}, {17, ""}, {5, ""}}, {24, 17, 25},
                       {10, 0, 0, 0}},
        ImpossibleCase{"PulsesPerRevLargest", {1, 1, 2147483647, 1, 0, 0},
                       {{10, "2,147,483,647"}, {8, "2147483647"}, {4, "0"}}, {},
                       {1, 2147483647, 0, 0}},
        // The rpm of one raw unit times the raw value: just below the half, so 487.
        ImpossibleCase{"HomingRpmFormedPerRawUnit", {1, 100, 112, 1, 91, 91},
                       {{10, "11,200"}, {4, "487.5"}, {17, "487"}}, {},
                       {1, 11200, 60000.0 / 11200 * 91, 487}},
        ImpossibleCase{"HomingRpmBeyond32Bits", {32767, 1, 1, 1, 1, 65535},
                       {{10, "1"}, {4, "1966020000"}, {17, ""}, {5, "1966020000"}}, {17},
                       {32767, 1, 1966020000, 0}}),
    CaseName());
// clang-format on

}  // namespace
}  // namespace handshake_tests
