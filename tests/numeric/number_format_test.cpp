/*
 * Pins down rounding, the screen formats and the parsing of numbers with tables of inputs and
 * expected results. Rounding comes first because the grouped and fixed formats show its effects:
 * ties go to the even neighbour and a result of zero carries no minus sign. The parser is checked
 * for which texts it takes and for giving an empty result on the rest. The tests share no state
 * and set no locale, so they can run in any order.
 */
#include "numeric/number_format.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

struct RoundCase {
  double in;
  double out;
};

TEST(RoundHalfEven, HalvesGoToTheEvenNeighbour) {
  // 4294967295.5 lies beyond 32 bits, so a detour through a 32-bit integer would show; its even
  // neighbour is 4294967296. The -0.0 row only asks for zero, since == does not tell -0.0 from 0.
  const RoundCase cases[] = {{0.5, 0},   {1.5, 2},   {2.5, 2},       {3.5, 4},  {-0.5, -0.0},
                             {-1.5, -2}, {-2.5, -2}, {2.4999, 2},    {2.5001, 3}, {7, 7},
                             {-7.2, -7}, {-7.8, -8}, {4294967295.5, 4294967296}};
  for (const auto& c : cases) EXPECT_EQ(numeric::RoundHalfEven(c.in), c.out) << c.in;
}

TEST(RoundHalfEven, Int32RangeIsChecked) {
  EXPECT_EQ(numeric::RoundToInt32(2147483647.4), 2147483647);
  EXPECT_EQ(numeric::RoundToInt32(-2147483648.5), -2147483648);  // half to even stays in range
  // The limit applies to the rounded value: this tie goes to the even 2147483648, one past the
  // largest int32, while 2147483647.4 above rounds down and fits.
  EXPECT_FALSE(numeric::RoundToInt32(2147483647.5));
  EXPECT_FALSE(numeric::RoundToInt32(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_FALSE(numeric::RoundToInt32(std::numeric_limits<double>::infinity()));
}

struct FormatCase {
  const char* name;
  std::string got;
  const char* want;
};

TEST(NumberFormat, ScreenFormats) {
  // The grouped rows sit on both sides of the first separator (999 and 1,000). -1234.5 goes to the
  // even -1,234, and -0.4 and -0.0001 round to a zero that must be shown without its minus sign.
  const FormatCase cases[] = {
      {"grouped 0", numeric::FormatGrouped(0), "0"},
      {"grouped 2", numeric::FormatGrouped(2), "2"},
      {"grouped thousands", numeric::FormatGrouped(1234567), "1,234,567"},
      {"grouped 999", numeric::FormatGrouped(999), "999"},
      {"grouped 1000", numeric::FormatGrouped(1000), "1,000"},
      {"grouped negative", numeric::FormatGrouped(-1234.5), "-1,234"},
      {"grouped half even up", numeric::FormatGrouped(3.5), "4"},
      {"grouped half even down", numeric::FormatGrouped(2.5), "2"},
      {"grouped tiny negative", numeric::FormatGrouped(-0.4), "0"},
      {"grouped 2^64", numeric::FormatGrouped(18446744073709551615.0), "18,446,744,073,709,551,616"},
      {"fixed 2.35", numeric::FormatFixed(235 / 100.0, 2), "2.35"},
      {"fixed 0.00", numeric::FormatFixed(0, 2), "0.00"},
      {"fixed 4687.500", numeric::FormatFixed(4687.5, 3), "4687.500"},
      {"fixed negative", numeric::FormatFixed(-1.5, 3), "-1.500"},
      {"fixed no minus zero", numeric::FormatFixed(-0.0001, 2), "0.00"},
      {"plain whole", numeric::FormatPlain(3840000), "3840000"},
      {"plain fraction", numeric::FormatPlain(0.1), "0.1"},
      {"plain 15 digits", numeric::FormatPlain(1.0 / 3.0), "0.333333333333333"},
      {"plain negative", numeric::FormatPlain(-12.25), "-12.25"},
      {"integer negative", numeric::FormatInteger(-2147483648), "-2147483648"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(NumberFormat, ParseAcceptsGroupSeparatorsAndRejectsJunk) {
  struct Case {
    const char* text;
    // Spaces around the number are accepted, and group sizes are not checked, so "1,2,3" is 123. A
    // comma needs a digit before it and may not follow the point, and a sign alone or an exponent
    // is no number.
    std::optional<double> want;
  } cases[] = {
      {"3,840,000", 3840000}, {"12800", 12800},   {" -2.5 ", -2.5}, {"+7", 7},
      {"0.000", 0},           {"1,2,3", 123},     {"", std::nullopt}, {"  ", std::nullopt},
      {"-", std::nullopt},    {"1.2.3", std::nullopt}, {"12a", std::nullopt},
      {",5", std::nullopt},   {"1.5,0", std::nullopt}, {"1e5", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(numeric::ParseNumber(c.text), c.want) << '"' << c.text << '"';
}

}  // namespace
