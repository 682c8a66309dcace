// The parameter boxes' rules as tables of their pure functions: the range
// check of each box with its message, the value a save writes, and the keys a
// box takes. No window is built; the window's own test shows only that these
// rules run as the focus leaves a box.

#include "ui/main_window/range_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

namespace parameters {
namespace {

using P = ParameterId;

// Expected both for text that is no number, such as "abc" or "1.2.", and for a number its type
// cannot hold, such as 40000 in a signed 16-bit value, which ends at 32767. The tests compare
// whole messages, so wording and punctuation must match exactly.
const QString kMalformed = QStringLiteral("输入的数值不合规范，请修改；");
// The maximum is passed as the text the message shows, not as a number, since some limits carry a
// unit or a product, as "3.5 A" and "12,800*32" do.
QString AboveWith(const char* maximum) {
  return QStringLiteral("大于允许输入的上限，请修改；\r\n最大值为：") + QString::fromUtf8(maximum);
}
QString BelowWith(const char* minimum) {
  return QStringLiteral("小于允许输入的下限，请修改；\r\n最小值为：") + QString::fromUtf8(minimum);
}

// Currents are in 0.01 A, so the defaults give a range of 0.5 to 6 A. The pulses stay text with
// their group separators, because the pulse limits quote them in that form, and the text may be
// empty to show what a box does without the figure.
DriveFigures Figures(const char* pulses, std::int32_t currentMax = 600, std::int32_t speedFactor = 1) {
  DriveFigures figures;
  figures.currentMax = currentMax;
  figures.currentMin = 50;
  figures.speedFactor = speedFactor;
  figures.pulsesText = QString::fromUtf8(pulses);
  return figures;
}

// One case of the check, filled by position. The two figures with defaults come last so that most
// rows can leave them out; a row that sets speedFactor must also give currentMax before it, as
// "600, 10" does.
struct CheckRow {
  ParameterId id;
  const char* text;
  const char* pulses;  // Text2(10) as shown
  bool accepted;
  QString message;  // empty: accepted, or refused without a message
  std::int32_t currentMax = 600;
  std::int32_t speedFactor = 1;
};

// GoogleTest finds this by argument-dependent lookup when it describes a parameter, so it must
// stay in CheckRow's namespace; without it a failing row would be shown as raw bytes.
void PrintTo(const CheckRow& row, std::ostream* os) {
  *os << "parameter " << static_cast<int>(row.id) << " = \"" << row.text << "\" with " << row.pulses
      << " pulses per revolution";
}

// Needs no set-up of its own. Each row becomes a separate test, so a failing row does not keep the
// later ones from running.
class RangeCheck : public testing::TestWithParam<CheckRow> {};

TEST_P(RangeCheck, AcceptsOrRefusesWithItsMessage) {
  const CheckRow& row = GetParam();
  const Verdict verdict = Check(row.id, QString::fromUtf8(row.text),
                                Figures(row.pulses, row.currentMax, row.speedFactor));
  // Both halves of the verdict are needed: an accepted value and a silent refusal have the same
  // empty message and differ only in this flag.
  EXPECT_EQ(verdict.accepted, row.accepted);
  EXPECT_EQ(verdict.message, row.message);
}

// A default QString is null, and QString compares null and empty as equal, so a verdict holding
// either one passes.
const QString kSilent;

INSTANTIATE_TEST_SUITE_P(
    EveryCheckedBox, RangeCheck,
    testing::Values(
        // current reduction: 16-bit whole number, halves to even, 30..100
        CheckRow{P::kCurrentReduction, "101", "12,800", false, AboveWith("100")},
        CheckRow{P::kCurrentReduction, "29.5", "12,800", true, kSilent},
        CheckRow{P::kCurrentReduction, "28.5", "12,800", false, BelowWith("30")},
        CheckRow{P::kCurrentReduction, "40000", "12,800", false, kMalformed},
        CheckRow{P::kCurrentReduction, "100", "12,800", true, kSilent},
        CheckRow{P::kCurrentReduction, "1,00", "12,800", true, kSilent},
        CheckRow{P::kCurrentReduction, "abc", "12,800", false, kMalformed},
        // wait before reduction: 32-bit, 50..65535; an empty box is refused silently
        CheckRow{P::kReductionWait, "65536", "12,800", false, AboveWith("65535")},
        CheckRow{P::kReductionWait, "50", "12,800", true, kSilent},
        CheckRow{P::kReductionWait, "", "12,800", false, kSilent},
        CheckRow{P::kReductionWait, "49", "12,800", false, BelowWith("50")},
        CheckRow{P::kReductionWait, "3000000000", "12,800", false, kMalformed},
        // drive current against the drive's limits (0.01 A)
        CheckRow{P::kDriveCurrent, "3.5", "12,800", true, kSilent, 350},
        CheckRow{P::kDriveCurrent, "3.51", "12,800", false, AboveWith("3.5 A"), 350},
        CheckRow{P::kDriveCurrent, "0.49", "12,800", false, BelowWith("0.5 A"), 350},
        CheckRow{P::kDriveCurrent, "0.5", "12,800", true, kSilent, 350},
        CheckRow{P::kDriveCurrent, "1.2.", "12,800", false, kMalformed, 350},
        CheckRow{P::kDriveCurrent, ".", "12,800", false, kMalformed, 350},
        CheckRow{P::kDriveCurrent, "", "12,800", false, kSilent, 350},
        // pulse length against the pulses per revolution as shown
        CheckRow{P::kPulseLength, "12800", "12,800", true, kSilent},
        CheckRow{P::kPulseLength, "12801", "12,800", false, AboveWith("12,800")},
        CheckRow{P::kPulseLength, "0", "12,800", false, BelowWith("1")},
        CheckRow{P::kPulseLength, "5", "", false, kSilent},
        // deviations: up to 32 revolutions of pulses, formed without wrapping
        CheckRow{P::kDeviationAlarm, "409600", "12,800", true, kSilent},
        CheckRow{P::kDeviationAlarm, "409601", "12,800", false, AboveWith("12,800*32")},
        CheckRow{P::kInPositionDeviation, "409601", "12,800", false, AboveWith("12,800*32")},
        CheckRow{P::kInPositionDeviation, "1966080000", "61,440,000", true, kSilent},
        CheckRow{P::kInPositionTime, "301", "12,800", false, AboveWith("300")},
        CheckRow{P::kInPositionTime, "0", "12,800", true, kSilent},
        CheckRow{P::kSpeedFilter, "32", "12,800", false, AboveWith("31")},
        CheckRow{P::kSpeedFilter, "-1", "12,800", false, BelowWith("0")},
        CheckRow{P::kHomingFilter, "15", "12,800", false, AboveWith("14")},
        CheckRow{P::kHomingFilter, "14", "12,800", true, kSilent},
        // speeds: an unsupported pulses per revolution refuses everything silently
        CheckRow{P::kRunSpeed, "100", "12,800", false, kSilent},
        CheckRow{P::kHomingSpeed, "100", "12,800", false, kSilent},
        CheckRow{P::kStartSpeed, "1", "12,800", false, kSilent},
        CheckRow{P::kRunSpeed, "100", "", false, kSilent},
        // speeds with 64 raw units per rpm
        CheckRow{P::kRunSpeed, "150", "3,840,000", true, kSilent},
        CheckRow{P::kRunSpeed, "150.01", "3,840,000", false, AboveWith("150")},
        CheckRow{P::kRunSpeed, "0.01", "3,840,000", true, kSilent},
        CheckRow{P::kRunSpeed, "0.005", "3,840,000", false, BelowWith("0.015625")},
        CheckRow{P::kRunSpeed, "", "3,840,000", false, kSilent},
        CheckRow{P::kRunSpeed, ".", "3,840,000", false, kMalformed},
        CheckRow{P::kStartSpeed, "3", "3,840,000", true, kSilent},
        CheckRow{P::kStartSpeed, "3.01", "3,840,000", false, AboveWith("3")},
        CheckRow{P::kHomingSpeed, "62.5", "61,440,000", true, kSilent},
        CheckRow{P::kHomingSpeed, "62.51", "61,440,000", false, AboveWith("62.5")},
        CheckRow{P::kRunSpeed, "122.41", "32,000,000", false, AboveWith("122.4")},
        CheckRow{P::kRunSpeed, "122", "32,000,000", true, kSilent},
        // the speed factor scales the raw unit: factor 10 makes it 10 times as fast
        CheckRow{P::kRunSpeed, "1500", "3,840,000", true, kSilent, 600, 10},
        CheckRow{P::kRunSpeed, "1500.1", "3,840,000", false, AboveWith("1500"), 600, 10},
        // without a usable speed factor no speed is known
        CheckRow{P::kRunSpeed, "100", "3,840,000", false, kSilent, 600, 0},
        // boxes without a check take anything
        CheckRow{P::kInputBandwidth, "", "12,800", true, kSilent},
        CheckRow{P::kInputBandwidth, "abc", "12,800", true, kSilent},
        CheckRow{P::kStepsPerRev, "x", "12,800", true, kSilent}));

// Walks the engine's own parameter table, so a parameter added there is covered at once and is
// expected to be unchecked until it is listed here.
TEST(RangeChecks, OnlyTheParametersWithARangeAreChecked) {
  using enum ParameterId;
  // The input bandwidth is left out on purpose: its box takes typed digits, yet it has no range to
  // check.
  const std::vector<ParameterId> checked = {
      kDriveCurrent,        kCurrentReduction, kReductionWait, kRunSpeed,
      kStartSpeed,          kSpeedFilter,      kPulseLength,   kDeviationAlarm,
      kInPositionDeviation, kInPositionTime,   kHomingSpeed,   kHomingFilter};
  for (const engine::Parameter& parameter : engine::Parameters()) {
    const bool expected = std::find(checked.begin(), checked.end(), parameter.id) != checked.end();
    // The id goes into the failure text because two differing booleans would not tell which
    // parameter of the loop failed.
    EXPECT_EQ(IsChecked(parameter.id), expected) << static_cast<int>(parameter.id);
  }
}

// Saving converts and fits the value to its register but does not repeat the range check: 28.5 for
// the current reduction yields 28 here, though Check refuses it as below 30. Worked values: 150
// rpm * 64 = 9600 raw, or 960 with speed factor 10; 0.125 A is 12.5 hundredths and becomes 12;
// 4294967296 is 2^32, one more than an unsigned 32-bit register holds.
TEST(SaveValues, WholeNumbersInTheDrivesUnitsOrNothing) {
  struct Row {
    ParameterId id;
    const char* text;
    const char* pulses;
    // No value means nothing is written, which differs from writing 0. A double holds 32-bit whole
    // numbers exactly, so the rows can be compared for equality.
    std::optional<double> saved;
    std::int32_t speedFactor = 1;
  };
  const std::vector<Row> rows = {
      {P::kCurrentReduction, "29.5", "12,800", 30},  // halves to even
      {P::kCurrentReduction, "28.5", "12,800", 28},
      {P::kReductionWait, "65535", "12,800", 65535},
      {P::kReductionWait, "65536", "12,800", std::nullopt},  // beyond the register
      {P::kReductionWait, "", "12,800", std::nullopt},
      {P::kSpeedFilter, "-1", "12,800", std::nullopt},
      {P::kHomingFilter, "1,4", "12,800", 14},         // group separators are read past
      {P::kInputBandwidth, "70000", "12,800", 70000},  // the bandwidth takes a long register
      {P::kInputBandwidth, "-1", "12,800", std::nullopt},
      {P::kDriveCurrent, "3.5", "12,800", 350},            // 0.01 A
      {P::kDriveCurrent, "0.125", "12,800", 12},           // 12.5 halves to even
      {P::kDriveCurrent, "1e40", "12,800", std::nullopt},  // beyond single precision
      {P::kRunSpeed, "150", "3,840,000", 9600},            // 64 raw units per rpm
      {P::kRunSpeed, "150", "3,840,000", 960, 10},         // the factor divides the raw value
      {P::kStartSpeed, "1", "", std::nullopt},             // no pulses per revolution, no raw value
      {P::kPulseLength, "12800", "12,800", 12800},
      {P::kPulseLength, "1.5", "12,800", std::nullopt},
      {P::kPulseLength, "4294967296", "12,800", std::nullopt},
      {P::kStepsPerRev, "5", "12,800", std::nullopt},  // read-only boxes are never written
  };
  for (const Row& row : rows) {
    // The 600 is only there to reach the speed factor argument; it is the same current limit that
    // Figures uses by default.
    EXPECT_EQ(
        SaveValue(row.id, QString::fromUtf8(row.text), Figures(row.pulses, 600, row.speedFactor)),
        row.saved)
        << static_cast<int>(row.id) << " = \"" << row.text << "\"";
  }
}

// Tested in two steps that belong together: first which key group each box has, then which
// characters a group lets through.
TEST(KeyGroups, DigitsWhereABoxTakesInputThePointOnlyInDecimalBoxes) {
  struct Row {
    ParameterId id;
    KeyGroup group;
  };
  // The current reduction is in the decimal group although it is saved as a whole number, which is
  // why a text such as "29.5" has to be rounded.
  const std::vector<Row> groups = {
      {P::kDriveCurrent, KeyGroup::kDecimal},  {P::kCurrentReduction, KeyGroup::kDecimal},
      {P::kRunSpeed, KeyGroup::kDecimal},      {P::kStartSpeed, KeyGroup::kDecimal},
      {P::kHomingSpeed, KeyGroup::kDecimal},   {P::kReductionWait, KeyGroup::kWhole},
      {P::kSpeedFilter, KeyGroup::kWhole},     {P::kPulseLength, KeyGroup::kWhole},
      {P::kDeviationAlarm, KeyGroup::kWhole},  {P::kInPositionDeviation, KeyGroup::kWhole},
      {P::kInPositionTime, KeyGroup::kWhole},  {P::kInputBandwidth, KeyGroup::kWhole},
      {P::kHomingFilter, KeyGroup::kWhole},    {P::kStepsPerRev, KeyGroup::kReadOnly},
      {P::kPulsesPerRev, KeyGroup::kReadOnly}, {P::kCpuTemperature, KeyGroup::kReadOnly},
  };
  for (const Row& row : groups) {
    EXPECT_EQ(engine::ParameterOf(row.id).keys, row.group) << static_cast<int>(row.id);
  }

  // With open false even a digit is refused, whatever the group.
  struct KeyRow {
    KeyGroup group;
    bool open;
    QChar key;
    bool taken;
  };
  // Keys are ruled more strictly than text: the comma and the minus are refused here, while the
  // checks above still read "1,00" as 100 and "-1" as a number below the range. The Arabic-Indic 3
  // counts as a digit in Unicode, so its row keeps a general digit test from replacing the plain 0
  // to 9.
  const std::vector<KeyRow> keys = {
      {KeyGroup::kDecimal, true, u'7', true},
      {KeyGroup::kDecimal, true, u'.', true},
      {KeyGroup::kDecimal, true, u'-', false},
      {KeyGroup::kDecimal, true, u',', false},
      {KeyGroup::kWhole, true, u'0', true},
      {KeyGroup::kWhole, true, u'.', false},
      {KeyGroup::kWhole, true, u'e', false},
      {KeyGroup::kWhole, true, QChar(0x0663), false},  // Arabic-Indic 3
      {KeyGroup::kReadOnly, true, u'5', false},
      {KeyGroup::kDecimal, false, u'5', false},
      {KeyGroup::kWhole, false, u'5', false},
  };
  for (const KeyRow& row : keys) {
    // The key is turned into a QString first so that a character outside ASCII is printed as UTF-8
    // in the failure text.
    EXPECT_EQ(AcceptsCharacter(row.group, row.open, row.key), row.taken)
        << static_cast<int>(row.group) << (row.open ? " open '" : " closed '") << QString(row.key).toStdString() << "'";
  }
}

}  // namespace
}  // namespace parameters
