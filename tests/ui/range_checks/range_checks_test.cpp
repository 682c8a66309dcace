// The parameter boxes' rules as tables of their pure functions: the range
// check of each box with its message, the value a save writes, and the keys a
// box takes. No window is built; the window's own test shows only that these
// rules run as the focus leaves a box.

#include "ui/main_window/range_checks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

namespace parameters {
namespace {

const QString kMalformed = QStringLiteral("输入的数值不合规范，请修改；");
QString AboveWith(const char* maximum) {
  return QStringLiteral("大于允许输入的上限，请修改；\r\n最大值为：") + QString::fromUtf8(maximum);
}
QString BelowWith(const char* minimum) {
  return QStringLiteral("小于允许输入的下限，请修改；\r\n最小值为：") + QString::fromUtf8(minimum);
}

DriveFigures Figures(const char* pulses, std::int32_t currentMax = 600, std::int32_t speedFactor = 1) {
  DriveFigures figures;
  figures.currentMax = currentMax;
  figures.currentMin = 50;
  figures.speedFactor = speedFactor;
  figures.pulsesText = QString::fromUtf8(pulses);
  return figures;
}

struct CheckRow {
  int box;
  const char* text;
  const char* pulses;  // Text2(10) as shown
  bool accepted;
  QString message;  // empty: accepted, or refused without a message
  std::int32_t currentMax = 600;
  std::int32_t speedFactor = 1;
};

void PrintTo(const CheckRow& row, std::ostream* os) {
  *os << "Text2(" << row.box << ") = \"" << row.text << "\" with " << row.pulses << " pulses per revolution";
}

class RangeCheck : public testing::TestWithParam<CheckRow> {};

TEST_P(RangeCheck, AcceptsOrRefusesWithItsMessage) {
  const CheckRow& row = GetParam();
  const Verdict verdict = Check(row.box, QString::fromUtf8(row.text), Figures(row.pulses, row.currentMax, row.speedFactor));
  EXPECT_EQ(verdict.accepted, row.accepted);
  EXPECT_EQ(verdict.message, row.message);
}

const QString kSilent;

INSTANTIATE_TEST_SUITE_P(
    EveryCheckedBox, RangeCheck,
    testing::Values(
        // current reduction: 16-bit whole number, halves to even, 30..100
        CheckRow{1, "101", "12,800", false, AboveWith("100")}, CheckRow{1, "29.5", "12,800", true, kSilent},
        CheckRow{1, "28.5", "12,800", false, BelowWith("30")}, CheckRow{1, "40000", "12,800", false, kMalformed},
        CheckRow{1, "100", "12,800", true, kSilent}, CheckRow{1, "1,00", "12,800", true, kSilent},
        CheckRow{1, "abc", "12,800", false, kMalformed},
        // wait before reduction: 32-bit, 50..65535; an empty box is refused silently
        CheckRow{2, "65536", "12,800", false, AboveWith("65535")}, CheckRow{2, "50", "12,800", true, kSilent},
        CheckRow{2, "", "12,800", false, kSilent}, CheckRow{2, "49", "12,800", false, BelowWith("50")},
        CheckRow{2, "3000000000", "12,800", false, kMalformed},
        // drive current against the drive's limits (0.01 A)
        CheckRow{0, "3.5", "12,800", true, kSilent, 350},
        CheckRow{0, "3.51", "12,800", false, AboveWith("3.5 A"), 350},
        CheckRow{0, "0.49", "12,800", false, BelowWith("0.5 A"), 350},
        CheckRow{0, "0.5", "12,800", true, kSilent, 350},
        CheckRow{0, "1.2.", "12,800", false, kMalformed, 350}, CheckRow{0, ".", "12,800", false, kMalformed, 350},
        CheckRow{0, "", "12,800", false, kSilent, 350},
        // pulse length against the pulses per revolution as shown
        CheckRow{9, "12800", "12,800", true, kSilent}, CheckRow{9, "12801", "12,800", false, AboveWith("12,800")},
        CheckRow{9, "0", "12,800", false, BelowWith("1")}, CheckRow{9, "5", "", false, kSilent},
        // deviations: up to 32 revolutions of pulses, formed without wrapping
        CheckRow{11, "409600", "12,800", true, kSilent},
        CheckRow{11, "409601", "12,800", false, AboveWith("12,800*32")},
        CheckRow{12, "409601", "12,800", false, AboveWith("12,800*32")},
        CheckRow{12, "1966080000", "61,440,000", true, kSilent},
        CheckRow{13, "301", "12,800", false, AboveWith("300")}, CheckRow{13, "0", "12,800", true, kSilent},
        CheckRow{6, "32", "12,800", false, AboveWith("31")}, CheckRow{6, "-1", "12,800", false, BelowWith("0")},
        CheckRow{21, "15", "12,800", false, AboveWith("14")}, CheckRow{21, "14", "12,800", true, kSilent},
        // speeds: an unsupported pulses per revolution refuses everything silently
        CheckRow{4, "100", "12,800", false, kSilent}, CheckRow{17, "100", "12,800", false, kSilent},
        CheckRow{5, "1", "12,800", false, kSilent}, CheckRow{4, "100", "", false, kSilent},
        // speeds with 64 raw units per rpm
        CheckRow{4, "150", "3,840,000", true, kSilent},
        CheckRow{4, "150.01", "3,840,000", false, AboveWith("150")},
        CheckRow{4, "0.01", "3,840,000", true, kSilent},
        CheckRow{4, "0.005", "3,840,000", false, BelowWith("0.015625")},
        CheckRow{4, "", "3,840,000", false, kSilent}, CheckRow{4, ".", "3,840,000", false, kMalformed},
        CheckRow{5, "3", "3,840,000", true, kSilent}, CheckRow{5, "3.01", "3,840,000", false, AboveWith("3")},
        CheckRow{17, "62.5", "61,440,000", true, kSilent},
        CheckRow{17, "62.51", "61,440,000", false, AboveWith("62.5")},
        CheckRow{4, "122.41", "32,000,000", false, AboveWith("122.4")},
        CheckRow{4, "122", "32,000,000", true, kSilent},
        // the speed factor scales the raw unit: factor 10 makes it 10 times as fast
        CheckRow{4, "1500", "3,840,000", true, kSilent, 600, 10},
        CheckRow{4, "1500.1", "3,840,000", false, AboveWith("1500"), 600, 10},
        // without a usable speed factor no speed is known
        CheckRow{4, "100", "3,840,000", false, kSilent, 600, 0},
        // boxes without a check take anything
        CheckRow{14, "", "12,800", true, kSilent}, CheckRow{14, "abc", "12,800", true, kSilent},
        CheckRow{8, "x", "12,800", true, kSilent}));

TEST(RangeChecks, OnlyTheBoxesWithARangeAreChecked) {
  for (int box = 0; box < 24; ++box) {
    const bool checked = box == 0 || box == 1 || box == 2 || box == 4 || box == 5 || box == 6 || box == 9 ||
                         box == 11 || box == 12 || box == 13 || box == 17 || box == 21;
    EXPECT_EQ(IsChecked(box), checked) << box;
  }
}

TEST(SaveValues, WholeNumbersInTheDrivesUnitsOrNothing) {
  struct Row {
    int box;
    const char* text;
    const char* pulses;
    std::optional<double> saved;
    std::int32_t speedFactor = 1;
  };
  const std::vector<Row> rows = {
      {1, "29.5", "12,800", 30},          // halves to even
      {1, "28.5", "12,800", 28},
      {2, "65535", "12,800", 65535},      {2, "65536", "12,800", std::nullopt},  // beyond the register
      {2, "", "12,800", std::nullopt},    {6, "-1", "12,800", std::nullopt},
      {21, "1,4", "12,800", 14},          // group separators are read past
      {14, "70000", "12,800", 70000},     // the bandwidth takes a long register
      {14, "-1", "12,800", std::nullopt},
      {0, "3.5", "12,800", 350},          // 0.01 A
      {0, "0.125", "12,800", 12},         // 12.5 halves to even
      {0, "1e40", "12,800", std::nullopt},  // beyond single precision
      {4, "150", "3,840,000", 9600},      // 64 raw units per rpm
      {4, "150", "3,840,000", 960, 10},   // the factor divides the raw value
      {5, "1", "", std::nullopt},         // no pulses per revolution, no raw value
      {9, "12800", "12,800", 12800},      {9, "1.5", "12,800", std::nullopt},
      {9, "4294967296", "12,800", std::nullopt},
      {8, "5", "12,800", std::nullopt},   // read-only boxes are never written
  };
  for (const Row& row : rows) {
    EXPECT_EQ(SaveValue(row.box, QString::fromUtf8(row.text), Figures(row.pulses, 600, row.speedFactor)), row.saved)
        << "Text2(" << row.box << ") = \"" << row.text << "\"";
  }
}

TEST(KeyGroups, DigitsWhereABoxTakesInputThePointOnlyInDecimalBoxes) {
  struct Row {
    int box;
    KeyGroup group;
  };
  const std::vector<Row> groups = {
      {0, KeyGroup::Decimal},  {1, KeyGroup::Decimal},  {4, KeyGroup::Decimal},  {5, KeyGroup::Decimal},
      {17, KeyGroup::Decimal}, {2, KeyGroup::Whole},    {6, KeyGroup::Whole},    {9, KeyGroup::Whole},
      {11, KeyGroup::Whole},   {12, KeyGroup::Whole},   {13, KeyGroup::Whole},   {14, KeyGroup::Whole},
      {21, KeyGroup::Whole},   {8, KeyGroup::ReadOnly}, {10, KeyGroup::ReadOnly}, {16, KeyGroup::ReadOnly},
  };
  for (const Row& row : groups) EXPECT_EQ(GroupOf(row.box), row.group) << row.box;

  struct KeyRow {
    KeyGroup group;
    bool open;
    QChar key;
    bool taken;
  };
  const std::vector<KeyRow> keys = {
      {KeyGroup::Decimal, true, u'7', true},     {KeyGroup::Decimal, true, u'.', true},
      {KeyGroup::Decimal, true, u'-', false},    {KeyGroup::Decimal, true, u',', false},
      {KeyGroup::Whole, true, u'0', true},       {KeyGroup::Whole, true, u'.', false},
      {KeyGroup::Whole, true, u'e', false},      {KeyGroup::Whole, true, QChar(0x0663), false},  // Arabic-Indic 3
      {KeyGroup::ReadOnly, true, u'5', false},   {KeyGroup::Decimal, false, u'5', false},
      {KeyGroup::Whole, false, u'5', false},
  };
  for (const KeyRow& row : keys) {
    EXPECT_EQ(AcceptsCharacter(row.group, row.open, row.key), row.taken)
        << static_cast<int>(row.group) << (row.open ? " open '" : " closed '") << QString(row.key).toStdString() << "'";
  }
}

}  // namespace
}  // namespace parameters
