// The terminal settings the tool asks of the driver, checked as data. (A
// pseudo-terminal ignores the rate and drops parity, so these values cannot be
// read back from one.) This file uses the kernel's definitions, as the module
// does, and so must not include <termios.h>.
#include <asm/termbits.h>
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "serial/line_settings.h"
#include "serial/serial_port.h"

namespace serial {
namespace {

// A port as a freshly opened terminal often is: cooked, echoing, with software
// flow control, parity checking and a few settings the tool must not touch.
LineTermios CookedPort() {
  LineTermios t;
  t.iflag = ICRNL | IXON | IXOFF | IXANY | INPCK | ISTRIP | BRKINT | IGNPAR | IMAXBEL | IUTF8;
  t.oflag = OPOST | ONLCR;
  t.cflag = B38400 | CS7 | PARODD | CSTOPB | CRTSCTS | HUPCL;
  t.lflag = ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | ISIG | IEXTEN;
  t.line = 0;
  t.cc[VINTR] = 3;
  t.cc[VMIN] = 1;
  t.cc[VTIME] = 5;
  t.ispeed = t.ospeed = 38400;
  return t;
}

// Settings the tool has no business changing: hang-up on close, and flags that
// mean nothing in raw mode but belong to the port.
constexpr std::uint32_t kKeptInput = IGNPAR | IMAXBEL | IUTF8;
constexpr std::uint32_t kKeptOutput = ONLCR;
constexpr std::uint32_t kKeptControl = HUPCL;
constexpr std::uint32_t kKeptLocal = ECHOE | ECHOK | ECHOCTL | ECHOKE;

struct RateRow {
  const char* name;
  std::int32_t baud;
  std::uint32_t code;  // what goes into the rate bits
};
void PrintTo(const RateRow& row, std::ostream* os) { *os << row.name; }

class LineRateTest : public ::testing::TestWithParam<RateRow> {};

TEST_P(LineRateTest, EightEvenOneRawAtTheRate) {
  const RateRow& row = GetParam();
  const LineTermios before = CookedPort();
  const std::optional<LineTermios> after =
      BuildLineSettings(before, LineRequest{row.baud, 8, kOneStopBit, kEvenParity});
  ASSERT_TRUE(after.has_value());

  EXPECT_EQ(after->cflag & CBAUD, row.code);
  EXPECT_EQ(after->cflag & CIBAUD, 0u) << "input rate must follow the output rate";
  EXPECT_EQ(after->ospeed, static_cast<std::uint32_t>(row.baud));
  EXPECT_EQ(after->ispeed, static_cast<std::uint32_t>(row.baud));
  EXPECT_EQ(LineRate(*after), static_cast<std::uint32_t>(row.baud));

  // 8 data bits, even parity, one stop bit, receiver on, modem lines ignored.
  EXPECT_EQ(after->cflag & CSIZE, static_cast<std::uint32_t>(CS8));
  EXPECT_NE(after->cflag & PARENB, 0u);
  EXPECT_EQ(after->cflag & (PARODD | CMSPAR | CSTOPB), 0u);
  EXPECT_EQ(after->cflag & (CLOCAL | CREAD), static_cast<std::uint32_t>(CLOCAL | CREAD));

  // Raw: no translation, no software or hardware flow control (an RS-485 line
  // has no CTS: with CRTSCTS on, every request waits for it), no parity check
  // (a damaged byte must reach the CRC check), no echo, no signals, no line editing.
  EXPECT_EQ(after->iflag & (ICRNL | IXON | IXOFF | IXANY | INPCK | ISTRIP | BRKINT), 0u);
  EXPECT_EQ(after->cflag & CRTSCTS, 0u);
  EXPECT_EQ(after->oflag & OPOST, 0u);
  EXPECT_EQ(after->lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(after->cc[VMIN], 0);
  EXPECT_EQ(after->cc[VTIME], 0);

  EXPECT_EQ(after->iflag & kKeptInput, before.iflag & kKeptInput);
  EXPECT_EQ(after->oflag & kKeptOutput, before.oflag & kKeptOutput);
  EXPECT_EQ(after->cflag & kKeptControl, before.cflag & kKeptControl);
  EXPECT_EQ(after->lflag & kKeptLocal, before.lflag & kKeptLocal);
  EXPECT_EQ(after->line, before.line);
  EXPECT_EQ(after->cc[VINTR], before.cc[VINTR]);
}

INSTANTIATE_TEST_SUITE_P(
    ToolRates, LineRateTest,
    ::testing::Values(RateRow{"r9600", 9600, B9600}, RateRow{"r19200", 19200, B19200},
                      RateRow{"r38400", 38400, B38400}, RateRow{"r57600", 57600, B57600},
                      RateRow{"r115200", 115200, B115200},
                      // Not a standard code: passed through as a number, never rounded.
                      RateRow{"r250000", 250000, BOTHER}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LineSettings, UnrelatedFlagsKeptWhetherSetOrClear) {
  LineTermios bare;  // every unrelated flag clear
  const auto after = BuildLineSettings(bare, LineRequest{19200, 8, kOneStopBit, kEvenParity});
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->iflag & kKeptInput, 0u);
  EXPECT_EQ(after->oflag, 0u);
  EXPECT_EQ(after->cflag & kKeptControl, 0u);
  EXPECT_EQ(after->lflag, 0u);
}

struct FrameRow {
  const char* name;
  std::int16_t byteSize;
  std::int16_t stopBits;
  std::int16_t parity;
  std::optional<std::uint32_t> frame;  // CSIZE | PARENB | PARODD | CMSPAR | CSTOPB; nullopt: refused
};
void PrintTo(const FrameRow& row, std::ostream* os) { *os << row.name; }

class LineFrameTest : public ::testing::TestWithParam<FrameRow> {};

TEST_P(LineFrameTest, FrameBitsOrRefusal) {
  const FrameRow& row = GetParam();
  const LineTermios before = CookedPort();
  const auto after = BuildLineSettings(before, LineRequest{9600, row.byteSize, row.stopBits, row.parity});
  ASSERT_EQ(after.has_value(), row.frame.has_value());
  if (!after) return;
  EXPECT_EQ(after->cflag & (CSIZE | PARENB | PARODD | CMSPAR | CSTOPB), *row.frame);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, LineFrameTest,
    ::testing::Values(
        FrameRow{"8N1", 8, kOneStopBit, kNoParity, CS8},
        FrameRow{"8E1", 8, kOneStopBit, kEvenParity, CS8 | PARENB},
        FrameRow{"8O1", 8, kOneStopBit, kOddParity, CS8 | PARENB | PARODD},
        FrameRow{"8M1", 8, kOneStopBit, kMarkParity, CS8 | PARENB | CMSPAR | PARODD},
        FrameRow{"8S1", 8, kOneStopBit, kSpaceParity, CS8 | PARENB | CMSPAR},
        FrameRow{"7E2", 7, kTwoStopBits, kEvenParity, CS7 | PARENB | CSTOPB},
        FrameRow{"6N1", 6, kOneStopBit, kNoParity, CS6},
        FrameRow{"5N1_5", 5, kOneAndHalfStopBits, kNoParity, CS5 | CSTOPB},
        FrameRow{"8N1_5_refused", 8, kOneAndHalfStopBits, kNoParity, std::nullopt},
        FrameRow{"5N2_refused", 5, kTwoStopBits, kNoParity, std::nullopt},
        FrameRow{"9bits_refused", 9, kOneStopBit, kEvenParity, std::nullopt},
        FrameRow{"4bits_refused", 4, kOneStopBit, kEvenParity, std::nullopt},
        FrameRow{"parity5_refused", 8, kOneStopBit, 5, std::nullopt},
        FrameRow{"parityNegative_refused", 8, kOneStopBit, -1, std::nullopt},
        FrameRow{"stop3_refused", 8, 3, kEvenParity, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LineSettings, RefusesRatesThatAreNotRates) {
  // Rate 0 would hang up the line (drop DTR) rather than set a speed.
  for (const std::int32_t baud : {0, -1, -250000}) {
    EXPECT_FALSE(BuildLineSettings(CookedPort(), LineRequest{baud, 8, kOneStopBit, kEvenParity}))
        << baud;
  }
}

// What the driver reports back decides whether the request was taken.
struct TakenRow {
  const char* name;
  void (*change)(LineTermios&);  // what the driver did differently
  bool taken;
};
void PrintTo(const TakenRow& row, std::ostream* os) { *os << row.name; }

class LineTakenTest : public ::testing::TestWithParam<TakenRow> {};

TEST_P(LineTakenTest, ReadBackComparedWithRequest) {
  const auto wanted = BuildLineSettings(CookedPort(), LineRequest{250000, 8, kOneStopBit, kEvenParity});
  ASSERT_TRUE(wanted.has_value());
  LineTermios actual = *wanted;
  GetParam().change(actual);
  EXPECT_EQ(LineSettingsTaken(*wanted, actual), GetParam().taken);
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, LineTakenTest,
    ::testing::Values(
        TakenRow{"AllTaken", [](LineTermios&) {}, true},
        TakenRow{"UnrelatedFlagChanged", [](LineTermios& t) { t.cflag ^= HUPCL; }, true},
        // A pseudo-terminal does this: parity silently dropped.
        TakenRow{"ParityDropped", [](LineTermios& t) { t.cflag &= ~PARENB; }, false},
        TakenRow{"StillCanonical", [](LineTermios& t) { t.lflag |= ICANON; }, false},
        TakenRow{"ParityCheckKept", [](LineTermios& t) { t.iflag |= INPCK; }, false},
        TakenRow{"MinimumCountKept", [](LineTermios& t) { t.cc[VMIN] = 1; }, false},
        TakenRow{"HardwareFlowControlKept", [](LineTermios& t) { t.cflag |= CRTSCTS; }, false},
        TakenRow{"RateWithin2Percent", [](LineTermios& t) { t.ospeed = 245000; }, true},
        TakenRow{"RateOff2_4Percent", [](LineTermios& t) { t.ospeed = 256000; }, false},
        TakenRow{"RoundedToStandardCode",
                 [](LineTermios& t) { t.cflag = (t.cflag & ~CBAUD) | B230400; }, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace serial
