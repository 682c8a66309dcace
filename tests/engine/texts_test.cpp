// The texts the polling thread shows.
// Pure functions: no bus needed.

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "engine/polling_thread.h"

namespace {

// One row of a text table. The call under test runs while the row is being built, so got already
// holds its result when ExpectAll starts comparing.
struct TextCase {
  const char* name;
  std::string got;
  std::string want;
};

// The rows live until the call returns, so the loop can refer to them without copying. EXPECT_EQ
// lets the remaining rows run after a mismatch, and the name is printed because every failure
// reports the same source line here.
void ExpectAll(std::initializer_list<TextCase> cases) {
  for (const TextCase& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// The gap rows guard against a lookup that falls back to a neighbour: 256 sits just below the
// first known code, and 269 lies between 262 and 278. The rows for 65535 and -1 must stay
// distinct, so the number may not be narrowed to 16 bits before it is printed.
TEST(ErrorText, KnownCodesShowTheirTextAndOthersTheNumber) {
  ExpectAll({
      {"healthy", engine::ErrorText(0), "驱动器正常"},
      {"first firmware code", engine::ErrorText(257), "驱动器内部固件程序紊乱"},
      {"CPU self-test", engine::ErrorText(262), "驱动器内部CPU自检错"},
      {"stored data lost", engine::ErrorText(278), "驱动器内部记忆数据丢失"},
      {"motor phase A", engine::ErrorText(529), "电机A相开路"},
      {"deviation over limit", engine::ErrorText(535), "位差超限"},
      {"over-current", engine::ErrorText(783), "电机过流"},
      {"last code", engine::ErrorText(1043), "反向堵转"},
      {"unknown 99", engine::ErrorText(99), "错误码：99"},
      {"gap before 257", engine::ErrorText(256), "错误码：256"},
      {"gap 269", engine::ErrorText(269), "错误码：269"},
      {"largest register value", engine::ErrorText(65535), "错误码：65535"},
      {"negative", engine::ErrorText(-1), "错误码：-1"},
  });
}

TEST(PortStateText, AllSevenPiecesForEveryValue) {
  // Each piece ends in two spaces, the last one included, so trimming the end of the text would
  // fail every row.
  const std::string zeros = "Step=0  Dir=0  Free=0  Zero=0  Ready=0  INP=0  BRK=0  ";
  // Seven bits give the seven ones: 0x070F is bits 0 to 3 plus bits 8 to 10. A value of -1 yields
  // the same text because all its low bits are set.
  const std::string ones = "Step=1  Dir=1  Free=1  Zero=1  Ready=1  INP=1  BRK=1  ";
  ExpectAll({
      {"nothing active", engine::PortStateText(0), zeros},
      {"far limit only", engine::PortStateText(0x0001),
       "Step=1  Dir=0  Free=0  Zero=0  Ready=0  INP=0  BRK=0  "},
      {"free input", engine::PortStateText(0x0004),
       "Step=0  Dir=0  Free=1  Zero=0  Ready=0  INP=0  BRK=0  "},
      {"zero input", engine::PortStateText(0x0008),
       "Step=0  Dir=0  Free=0  Zero=1  Ready=0  INP=0  BRK=0  "},
      {"ready and brake", engine::PortStateText(0x0500),
       "Step=0  Dir=0  Free=0  Zero=0  Ready=1  INP=0  BRK=1  "},
      {"unnamed bits only", engine::PortStateText(0xF0F0), zeros},
      {"PSL and PSH are not shown", engine::PortStateText(0x3000), zeros},
      {"every named bit", engine::PortStateText(0x070F), ones},
      {"all sixteen bits", engine::PortStateText(0xFFFF), ones},
      {"bits above the word ignored", engine::PortStateText(0x10000), zeros},
      {"negative value: its low bits", engine::PortStateText(-1), ones},
  });
}

// The variant picks the bit that origin is read from: bit 2 for variant 1, bit 3 for the other
// values tried here. The limits come from bits 0 and 1.
TEST(DecodePortInputs, LimitsOnBitsZeroAndOneOriginByVariant) {
  struct Case {
    const char* name;
    std::int32_t value;
    // Rows described as "no variant" pass -1, which must select the same origin bit as 0 and 3.
    std::int32_t variant;
    bool far, near, origin;
  };
  // In the last row 0x000B is 8 + 2 + 1, so with variant 0 it sets origin, near limit and far
  // limit together.
  const Case cases[] = {
      {"nothing", 0x0000, 0, false, false, false},
      {"far limit", 0x0001, 0, true, false, false},
      {"near limit", 0x0002, 3, false, true, false},
      {"free input, variant 1: origin", 0x0004, 1, false, false, true},
      {"free input, variant 0: not origin", 0x0004, 0, false, false, false},
      {"free input, variant 3: not origin", 0x0004, 3, false, false, false},
      {"free input, no variant: not origin", 0x0004, -1, false, false, false},
      {"zero input, variant 1: not origin", 0x0008, 1, false, false, false},
      {"zero input, variant 0: origin", 0x0008, 0, false, false, true},
      {"zero input, variant 3: origin", 0x0008, 3, false, false, true},
      {"zero input, no variant: origin", 0x0008, -1, false, false, true},
      {"unnamed bits, variant 0", 0xF0F0, 0, false, false, false},
      {"unnamed bits, variant 1", 0xF0F0, 1, false, false, false},
      {"ready, in position, brake", 0x0700, 0, false, false, false},
      {"both limits and origin", 0x000B, 0, true, true, true},
  };
  for (const Case& c : cases) {
    // All three flags are checked for every row, so a bit that leaks into the wrong flag shows up
    // too.
    const engine::PortInputs got = engine::DecodePortInputs(c.value, c.variant);
    EXPECT_EQ(got.farLimit, c.far) << c.name;
    EXPECT_EQ(got.nearLimit, c.near) << c.name;
    EXPECT_EQ(got.origin, c.origin) << c.name;
  }
}

// Days are unpadded and appear from 86400 seconds on; 90061 is 86400 + 3600 + 60 + 1, hence one
// day and 01:01:01. At the cap, 1e15 seconds make 11574074074 days with 6400 seconds left over,
// which is 01:46:40.
TEST(RunningTimeText, DaysOnlyWhenThereAreAny) {
  // The argument is a double, so fractions must be cut, not rounded: 59.9 rounded up would show a
  // full minute.
  ExpectAll({
      {"0", engine::RunningTimeText(0), "00:00:00"},
      {"59", engine::RunningTimeText(59), "00:00:59"},
      {"one hour", engine::RunningTimeText(3600), "01:00:00"},
      {"86399", engine::RunningTimeText(86399), "23:59:59"},
      {"86400", engine::RunningTimeText(86400), "1天00:00:00"},
      {"90061", engine::RunningTimeText(90061), "1天01:01:01"},
      {"172800", engine::RunningTimeText(172800), "2天00:00:00"},
      {"2^31 - 1", engine::RunningTimeText(2147483647.0), "24855天03:14:07"},
      // The drive's counter is unsigned 32-bit: the upper half is shown too.
      {"2^31", engine::RunningTimeText(2147483648.0), "24855天03:14:08"},
      {"2^32 - 1", engine::RunningTimeText(4294967295.0), "49710天06:28:15"},
      {"fraction dropped", engine::RunningTimeText(59.9), "00:00:59"},
      {"negative", engine::RunningTimeText(-5), "00:00:00"},
      {"not a number", engine::RunningTimeText(std::numeric_limits<double>::quiet_NaN()),
       "00:00:00"},
      // Nonsense input must neither crash nor overflow the conversion: infinity
      // counts as no time, and a huge count stops at the cap of 1e15 seconds.
      {"infinity", engine::RunningTimeText(std::numeric_limits<double>::infinity()), "00:00:00"},
      {"1e300", engine::RunningTimeText(1e300), "11574074074天01:46:40"},
  });
}

}  // namespace
