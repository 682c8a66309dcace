// The drive's bits against the literal values the drive uses, and the two
// layouts whose byte order is easy to get wrong (the control word written low
// byte first, the polarity field in the last two registers of its block) on a
// round trip through the simulated drive, which keeps its own constants.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/drive_bits.h"
#include "protocol/drive_protocol.h"
#include "pty_link.h"
#include "sim/drive_sim.h"

namespace {

using namespace protocol;

// Both columns are 64 bits wide so that bit numbers and whole 32-bit words fit in one table
// without a change of sign.
struct NamedBitRow {
  const char* name;
  std::int64_t named;
  std::int64_t literal;
};

TEST(DriveBits, NamedBitsAreTheDrivesOwn) {
  // The right-hand values are written out as numbers, not taken from the header, so an edited
  // constant fails here. Several port bits carry two meanings: bit 0 is Step or the far limit, bit
  // 1 is Dir or the near limit. The origin is on bit 2 for variant 1 and on bit 3 for the other
  // values tried, -1 included.
  const std::vector<NamedBitRow> rows = {
      {"status: motor free", kStatusMotorFreeBit, 2},
      {"control held: base", kControlBaseBit, 3},
      {"control held: free at power-up", kControlInitiallyFreeBit, 13},
      {"control held: motor reversed", kControlMotorReversedBit, 14},
      {"control held: application reversed", kControlAppReversedBit, 15},
      {"polarity: origin closed", kOriginClosedBit, 19},
      {"polarity: origin guard", kOriginGuardBit, 4},
      {"polarity: limits closed, low", kLimitsClosedBitLow, 28},
      {"polarity: limits closed, high", kLimitsClosedBitHigh, 29},
      {"polarity: limits guard, low", kLimitsGuardBitLow, 12},
      {"polarity: limits guard, high", kLimitsGuardBitHigh, 13},
      // 524288 is bit 19 alone; 805502976 is bits 28 and 29 with 16 and 17.
      {"origin-closed word", kOriginClosedWord, 524288},
      {"origin-closed word is bit 19", kOriginClosedWord, std::int64_t{1} << 19},
      {"limits-closed word", kLimitsClosedWord, 805502976},
      {"limits-closed word is bits 16, 17, 28, 29", kLimitsClosedWord,
       (std::int64_t{1} << 29) + (std::int64_t{1} << 28) + (1 << 17) + (1 << 16)},
      {"port word width", kPortWordBits, 16},
      {"port: Step", kPortStepBit, 0},
      {"port: Dir", kPortDirBit, 1},
      {"port: Free", kPortFreeBit, 2},
      {"port: Zero", kPortZeroBit, 3},
      {"port: Ready", kPortReadyBit, 8},
      {"port: INP", kPortInPositionBit, 9},
      {"port: BRK", kPortBrakeBit, 10},
      {"port: PSL", kPortPslBit, 12},
      {"port: PSH", kPortPshBit, 13},
      {"port: far limit on Step", kPortFarLimitBit, 0},
      {"port: near limit on Dir", kPortNearLimitBit, 1},
      {"port: origin of variant 1 on Free", OriginPortBit(1), 2},
      {"port: origin of variant 0 on Zero", OriginPortBit(0), 3},
      {"port: origin of variant 3 on Zero", OriginPortBit(3), 3},
      {"port: origin of no variant on Zero", OriginPortBit(-1), 3},
  };
  for (const NamedBitRow& row : rows) EXPECT_EQ(row.named, row.literal) << row.name;
}

TEST(DriveBits, StatusWordGivesTheMotorState) {
  // 0x0004 is bit 2 alone and 0xFFFB is the other fifteen bits without it, so a test of the wrong
  // bit fails on both lines.
  EXPECT_TRUE(BitSet(0x0004, kStatusMotorFreeBit));
  EXPECT_FALSE(BitSet(0xFFFB, kStatusMotorFreeBit));
}

struct VariantRow {
  double id;
  std::int32_t variant;
};

TEST(DriveBits, SecondDigitOfTheIdentificationNamesTheVariant) {
  // The digit is counted from the left, whatever the length: 13240501 gives 3 and 31 gives 1. The
  // digits 0 and 1 name variants; others such as 2 and 9 give -1, meaning no known variant.
  const std::vector<VariantRow> rows = {
      {13240501, 3}, {10000000, 0}, {11000000, 1}, {12000000, -1}, {19999999, -1},
      {0, 3},         // an identification of 0 comes from devices of variant 3
      {7, -1},        // one digit: no second one
      {10, 0},        {31, 1},
      {4294967295, -1},  // the largest identification: second digit 2
  };
  for (const VariantRow& row : rows) {
    // The cast is only for the failure message, where a double as large as 13240501 would
    // otherwise be printed with an exponent.
    EXPECT_EQ(DeviceVariantOf(row.id), row.variant) << static_cast<std::uint64_t>(row.id);
  }
}

// One field value with the three answers expected from it. Origin and limits are listed separately
// because one can be unknown while the other still decodes.
struct ContactRow {
  const char* name;
  std::uint32_t field;
  Contact origin;
  Contact limits;
  bool noPolarityBits;
};

TEST(DriveBits, PolarityFieldDecodesOnlyWithClearGuards) {
  constexpr std::uint32_t kBit31 = 1u << 31;
  // The limits count as closed only with bits 28 and 29 both set, and as open with both clear; one
  // alone is unknown. A set guard bit spoils only its own group: 524288 | 0x10 makes the origin
  // unknown and leaves the limits open. The last column is true only while none of the origin,
  // limit and guard bits tried here is set, so 0x2000, a guard alone, gives false, while 0x30000
  // and bit 31 give true.
  const std::vector<ContactRow> rows = {
      {"factory 0", 0, Contact::kNormallyOpen, Contact::kNormallyOpen, true},
      {"origin closed", 524288, Contact::kNormallyClosed, Contact::kNormallyOpen, false},
      {"limits closed", 805502976, Contact::kNormallyOpen, Contact::kNormallyClosed, false},
      {"both closed", 806027264, Contact::kNormallyClosed, Contact::kNormallyClosed, false},
      {"limits by bits 28 and 29 alone", 0x30000000, Contact::kNormallyOpen,
       Contact::kNormallyClosed, false},
      {"only bit 28", 0x10000000, Contact::kNormallyOpen, Contact::kUnknown, false},
      {"only bit 29", 0x20000000, Contact::kNormallyOpen, Contact::kUnknown, false},
      {"origin guard bit 4", 524288 | 0x10, Contact::kUnknown, Contact::kNormallyOpen, false},
      {"limits guard bit 12", 805502976 | 0x1000, Contact::kNormallyOpen, Contact::kUnknown, false},
      {"limits guard bit 13", 0x2000, Contact::kNormallyOpen, Contact::kUnknown, false},
      {"bits 16 and 17 are not looked at", 0x30000, Contact::kNormallyOpen,
       Contact::kNormallyOpen, true},
      {"bit 31 leaves the others readable", kBit31 | 524288, Contact::kNormallyClosed,
       Contact::kNormallyOpen, false},
      {"bit 31 alone", kBit31, Contact::kNormallyOpen, Contact::kNormallyOpen, true},
  };
  for (const ContactRow& row : rows) {
    SCOPED_TRACE(row.name);
    // The decoders take a signed value, so the rows with bit 31 arrive as negative numbers and
    // must still be judged by their bits.
    const auto field = static_cast<std::int32_t>(row.field);
    EXPECT_EQ(OriginContact(field), row.origin);
    EXPECT_EQ(LimitsContact(field), row.limits);
    EXPECT_EQ(HoldsNoPolarityBits(field), row.noPolarityBits);
  }
}

// The same choices in two byte orders. For "free at power-up" the save writes 0x0820 and the drive
// holds 0x2008, which is bit 13 plus the base bit 3.
struct ControlRow {
  const char* name;
  ControlFlags flags;
  std::int32_t written;  // what the save hands to WriteControlWord
  std::int32_t held;     // what the drive then holds and a read gives
};

// Shared by the table test and the round trip on the line, so both use the same values. The static
// vector is built at the first call and lives to the end of the process, which keeps the returned
// reference valid.
const std::vector<ControlRow>& ControlRows() {
  static const std::vector<ControlRow> rows = {
      {"none", {false, false, false}, 0x0800, 0x0008},
      {"free at power-up", {true, false, false}, 0x0820, 0x2008},
      {"motor reversed", {false, true, false}, 0x0840, 0x4008},
      {"application reversed", {false, false, true}, 0x0880, 0x8008},
      {"all three", {true, true, true}, 0x08E0, 0xE008},
  };
  return rows;
}

TEST(DriveBits, ControlWordIsWrittenWithItsBytesSwapped) {
  for (const ControlRow& row : ControlRows()) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ControlWordToWrite(row.flags), row.written);
    // Swapping the two bytes turns the written form into the held one: 0x08E0 becomes 0xE008, with
    // bits 15, 14 and 13 for the three choices and bit 3 as the base.
    EXPECT_EQ(SwapBytes16(row.written), row.held);
    // Decoding takes the held form as it is. Handing it the written form would look at the wrong
    // byte.
    EXPECT_EQ(DecodeControlWord(row.held), row.flags);
  }
  // Bits outside the three choices do not change them.
  EXPECT_EQ(DecodeControlWord(0x1FFF), (ControlFlags{}));
}

// The two choices add up without touching each other: 524288 + 805502976 = 806027264.
TEST(DriveBits, PolarityWordOfTheChoices) {
  EXPECT_EQ(PolarityWord(false, false), 0u);
  EXPECT_EQ(PolarityWord(true, false), 524288u);
  EXPECT_EQ(PolarityWord(false, true), 805502976u);
  EXPECT_EQ(PolarityWord(true, true), 806027264u);
}

// The written control word and polarity field, read back from the simulated
// drive, give the choices they were made from.
class DriveBitsOnTheLine : public testing::Test {
 protected:
  static constexpr int kCom = 11;

  // A failed ASSERT leaves this function at once and the test body is not run, so the tests can
  // rely on a started simulator and an open port.
  void SetUp() override {
    sim::Options options;
    options.comNumber = kCom;
    sim_.emplace(options);
    std::string error;
    ASSERT_TRUE(sim_->Start(&error)) << error;
    handle_ = serial::OpenPort(kCom, 115200, 8, serial::kOneStopBit, serial::kEvenParity);
    ASSERT_NE(handle_, 0);
  }
  // Runs even when SetUp() stopped halfway, hence the checks for a port that was not opened and a
  // simulator that was not created. The port is closed before the simulator at its other end
  // stops.
  void TearDown() override {
    if (handle_ != 0) serial::ClosePort(handle_);
    if (sim_) sim_->Stop();
  }

  // Declared before sim_, so it is created first and destroyed last, and outlives the simulator.
  prototest::PortFolder folder_;
  std::optional<sim::Simulator> sim_;
  Handle handle_ = 0;
};

TEST_F(DriveBitsOnTheLine, ControlWordRoundTrip) {
  for (const ControlRow& row : ControlRows()) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(WriteControlWord(handle_, 1, ControlWordToWrite(row.flags)), kOk);
    // Looks into the simulated drive directly, past the tool's own read, so a swap missing on both
    // the write and the read side could not cancel out unnoticed.
    EXPECT_EQ(sim_->WordRegister(1, 0x0008), row.held);
    // -1 has all bits set and would decode as all three choices, so a read that reports success
    // without storing a value fails in the rows that expect fewer.
    std::int32_t held = -1;
    ASSERT_EQ(ReadControlWord(handle_, 1, held), kOk);
    EXPECT_EQ(DecodeControlWord(held), row.flags);
  }
}

// Runs all four combinations on one drive, so a later write must also clear the bits an earlier
// one set: after limits closed alone comes origin closed alone.
TEST_F(DriveBitsOnTheLine, PolarityFieldRoundTrip) {
  for (const bool origin : {false, true}) {
    for (const bool limits : {false, true}) {
      SCOPED_TRACE(testing::Message() << "origin closed " << origin << ", limits closed " << limits);
      ASSERT_EQ(WriteSensorConfig(handle_, 1, PolarityWord(origin, limits)), kOk);
      // No combination yields a field with all bits set, so a value left unwritten by the read
      // cannot pass for a real one.
      std::int32_t field = -1;
      ASSERT_EQ(ReadSensorConfig(handle_, 1, field), kOk);
      // Compared as unsigned with the whole word, so two registers in the wrong order would show
      // even where the decoded contacts happened to agree.
      EXPECT_EQ(static_cast<std::uint32_t>(field), PolarityWord(origin, limits));
      EXPECT_EQ(OriginContact(field), origin ? Contact::kNormallyClosed : Contact::kNormallyOpen);
      EXPECT_EQ(LimitsContact(field), limits ? Contact::kNormallyClosed : Contact::kNormallyOpen);
      // The simulated drive's own reading of the field agrees.
      EXPECT_EQ(sim_->LongRegister(1, 0x0086), PolarityWord(origin, limits));
    }
  }
}

}  // namespace
