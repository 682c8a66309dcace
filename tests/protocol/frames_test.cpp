// Frames, CRC and value encodings as pure byte work. The CRC bytes of every
// vector below come from an independent CRC-16/MODBUS routine (a table-free
// script), and the first three are the commonly published Modbus examples.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <optional>
#include <vector>

#include "hex_bytes.h"
#include "protocol/modbus_rtu.h"

namespace {

using namespace protocol;
using prototest::Hex;
using prototest::ToHex;

// The bytes are copied while the builder's result, passed as a temporary, is still alive.
// Returning the span itself would leave it pointing at freed bytes whenever that result owns its
// storage.
std::vector<std::uint8_t> Vec(std::span<const std::uint8_t> s) { return {s.begin(), s.end()}; }

// One expected request and the call that should produce it. The call is stored as a function, so
// it runs inside the test body and not while the rows are being registered.
struct FrameRow {
  const char* frame;  // the whole request, CRC included
  std::function<std::vector<std::uint8_t>()> build;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FrameRow. Without it a failing row would be printed as the raw bytes of the struct.
void PrintTo(const FrameRow& row, std::ostream* os) { *os << row.frame; }

class RequestFrame : public testing::TestWithParam<FrameRow> {};

TEST_P(RequestFrame, BuilderGivesTheExactBytes) {
  // Compared as text, so a mismatch shows both frames in hex. The row's string must therefore be
  // spelled just as ToHex writes it, in upper case with single spaces.
  EXPECT_EQ(ToHex(GetParam().build()), GetParam().frame);
  // This checks the row's own text, not the builder's output, so a mistyped vector shows up as
  // such.
  EXPECT_TRUE(CheckCrc(Hex(GetParam().frame)));
}

const Bytes4 kMinusOne{0xFF, 0xFF, 0xFF, 0xFF};
// Most significant byte first: 0x00080000 is 8 * 65536 = 524288.
const Bytes4 k524288{0x00, 0x08, 0x00, 0x00};

// The last argument names each test after its frame text. GoogleTest demands unique names within a
// suite, so no two rows may yield the same one.
INSTANTIATE_TEST_SUITE_P(
    Frames, RequestFrame,
    testing::Values(
        // Status word of slave 1 (16-bit table, function 4).
        FrameRow{"01 04 00 00 00 01 31 CA", [] { return Vec(BuildReadRequest(1, 4, 0x0000, 1)); }},
        // Holding register 0 of slave 1 (function 3): the other address space.
        FrameRow{"01 03 00 00 00 01 84 0A", [] { return Vec(BuildReadRequest(1, 3, 0x0000, 1)); }},
        // Command word 0 (enable) to slave 1.
        FrameRow{"01 06 00 00 00 00 89 CA", [] { return Vec(BuildWordWriteRequest(1, 0, 0x00, 0x00)); }},
        // Data bytes are placed as given: the control word's order is the caller's.
        FrameRow{"01 06 00 08 E0 08 40 0E", [] { return Vec(BuildWordWriteRequest(1, 0x0008, 0xE0, 0x08)); }},
        FrameRow{"01 06 00 12 08 E0 2F 87", [] { return Vec(BuildWordWriteRequest(1, 0x0012, 0x08, 0xE0)); }},
        // Two-register write of -1 to the target position.
        FrameRow{"01 10 00 2E 00 02 04 FF FF FF FF 71 AF",
                 [] { return Vec(BuildLongWriteRequest(1, 0x002E, kMinusOne)); }},
        // Four-register write: four zero bytes first, then the value 524288.
        FrameRow{"02 10 00 84 00 04 08 00 00 00 00 00 08 00 00 87 08",
                 [] { return Vec(BuildBlockWriteRequest(2, 0x0084, k524288)); }},
        // Four-register read with a register above 0x00FF.
        FrameRow{"06 03 10 08 00 04 C0 BC", [] { return Vec(BuildReadRequest(6, 3, 0x1008, 4)); }},
        FrameRow{"FF 04 03 00 00 01 24 50", [] { return Vec(BuildReadRequest(255, 4, 0x0300, 1)); }}),
    [](const testing::TestParamInfo<FrameRow>& info) { return prototest::RowName(info.param.frame); });

TEST(Crc, AppendCrcWritesLowByteThenHighByteAfterTheMessage) {
  // Six message bytes, two zero places for the CRC, and a guard byte EE that would reveal a write
  // past the CRC.
  std::vector<std::uint8_t> frame = Hex("01 03 00 00 00 01 00 00 EE");
  AppendCrc(frame, 6);
  EXPECT_EQ(ToHex(frame), "01 03 00 00 00 01 84 0A EE");  // the byte after is left alone
  // The value 0x0A84 goes out as 84 0A, which ties the number to the byte order checked above.
  EXPECT_EQ(Crc16(std::span(frame).first(6)), 0x0A84);
}

TEST(Crc, CheckCrcRejectsAnyDamagedByte) {
  const std::vector<std::uint8_t> answer = Hex("01 04 02 12 34 B4 47");
  ASSERT_TRUE(CheckCrc(answer));
  for (std::size_t i = 0; i < answer.size(); ++i) {
    // The lowest and the highest bit of each byte, the two CRC bytes included. A CRC-16 detects
    // every single-bit error, so all 14 damaged copies must fail.
    for (const std::uint8_t flip : {0x01, 0x80}) {
      std::vector<std::uint8_t> damaged = answer;
      damaged[i] ^= flip;
      // The cast makes the stream print a number; a uint8_t would come out as a character.
      EXPECT_FALSE(CheckCrc(damaged)) << "byte " << i << " flipped by " << int(flip);
    }
  }
  // Swapped CRC bytes are wrong: the low byte comes first on the line.
  EXPECT_FALSE(CheckCrc(Hex("01 04 02 12 34 47 B4")));
  // Two bytes have the length of a CRC with no message before it, and must be refused too.
  EXPECT_FALSE(CheckCrc(Hex("01 04")));
}

// ---- Encodings on sending ----

struct EncodeRow {
  double value;
  const char* bytes;  // nullptr: refused
};

// Runs one encoder over a table. It returns void because ASSERT_TRUE needs that: a failed
// assertion leaves this helper at once and skips the remaining rows, while the calling test goes
// on.
void ExpectEncoding(const std::function<std::optional<Bytes4>(double)>& encode,
                    const std::vector<EncodeRow>& rows) {
  for (const EncodeRow& row : rows) {
    SCOPED_TRACE(testing::Message() << "value " << row.value);
    const std::optional<Bytes4> got = encode(row.value);
    if (row.bytes == nullptr) {
      // The streamed part is evaluated only when the check fails, that is, when there is a value,
      // so the empty optional is not dereferenced.
      EXPECT_FALSE(got.has_value()) << ToHex(*got);
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(ToHex(*got), row.bytes);
    }
  }
}

// NaN compares false with every number, so a range check written as "below the minimum or above
// the maximum" would let it through.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Both edges are tried from each side: 4294967295 passes and 4294967296 is refused. Fractions are
// refused, not rounded, even inside the range, while -0.0 equals 0 and passes.
TEST(Encode, Unsigned32) {
  ExpectEncoding(EncodeUnsigned32, {
                                       {524288, "00 08 00 00"},
                                       {0, "00 00 00 00"},
                                       {-0.0, "00 00 00 00"},
                                       {4294967295.0, "FF FF FF FF"},
                                       {16777215, "00 FF FF FF"},
                                       {16777216, "01 00 00 00"},
                                       {305419896, "12 34 56 78"},
                                       {0x80000, "00 08 00 00"},
                                       {0x300B0000, "30 0B 00 00"},
                                       {4294967296.0, nullptr},
                                       {-1, nullptr},
                                       {0.5, nullptr},
                                       {4294967294.5, nullptr},
                                       {kNaN, nullptr},
                                       {kInf, nullptr},
                                   });
}

// Negative values are sent as 2^32 plus the value: -123456 becomes 4294843840, which is FF FE 1D
// C0. The pair -16777216 and -16777217 checks the borrow from the top byte, FF to FE.
TEST(Encode, Signed32) {
  ExpectEncoding(EncodeSigned32, {
                                     {-1, "FF FF FF FF"},
                                     {-2147483648.0, "80 00 00 00"},
                                     {2147483647.0, "7F FF FF FF"},
                                     {-2, "FF FF FF FE"},
                                     {-16777216, "FF 00 00 00"},
                                     {-16777217, "FE FF FF FF"},
                                     {-123456, "FF FE 1D C0"},
                                     {524288, "00 08 00 00"},
                                     {0, "00 00 00 00"},
                                     {2147483648.0, nullptr},
                                     {-2147483649.0, nullptr},
                                     {-0.5, nullptr},
                                     {-kInf, nullptr},
                                     {kNaN, nullptr},
                                 });
}

// Sweeps the whole range in uneven steps: the division-and-remainder steps
// must give the plain two's complement bytes everywhere, and decode back.
TEST(Encode, AgreesWithTwosComplementAcrossTheRange) {
  // The step is 458650, or 7 * 65536 - 102, so the low half moves by 102 each time and does not
  // repeat. The 64-bit counter can step past the 32-bit maximum without overflowing.
  for (std::int64_t v = -2147483648LL; v <= 2147483647LL; v += 65521 * 7 + 3) {
    // The offsets probe the byte boundaries: from 80 00 00 00 they give low halves 00 01, 00 FF,
    // 01 00 and FF FF.
    for (const std::int64_t w : {v, v + 1, v + 255, v + 256, v + 65535}) {
      if (w > 2147483647LL) continue;
      // Conversion to unsigned is modulo 2^32, so -1 becomes 4294967295. The same bits serve as
      // the expected signed bytes and, further down, as the unsigned input, so one sweep covers
      // both encoders.
      const auto bits = static_cast<std::uint32_t>(static_cast<std::int32_t>(w));
      const Bytes4 plain{static_cast<std::uint8_t>(bits >> 24), static_cast<std::uint8_t>(bits >> 16),
                         static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)};
      const std::optional<Bytes4> got = EncodeSigned32(static_cast<double>(w));
      ASSERT_TRUE(got.has_value()) << w;
      ASSERT_EQ(*got, plain) << w;
      ASSERT_EQ(DecodeSigned32(got->data()), static_cast<double>(w));
      const std::optional<Bytes4> u = EncodeUnsigned32(static_cast<double>(bits));
      ASSERT_TRUE(u.has_value()) << bits;
      ASSERT_EQ(*u, plain) << bits;
      // Exact comparison is sound here because a double holds every 32-bit integer exactly.
      ASSERT_EQ(DecodeUnsigned32(u->data()), static_cast<double>(bits));
    }
  }
}

// ---- Decodings on receipt ----

TEST(Decode, ThirtyTwoBitKinds) {
  // The same four bytes under both readings. They differ by 2^32 once the top bit is set:
  // 4294843840 - 4294967296 = -123456.
  struct Row {
    const char* bytes;
    double asUnsigned;
    double asSigned;
  };
  for (const Row& row : {
           Row{"FF FF FF FF", 4294967295.0, -1},
           Row{"80 00 00 00", 2147483648.0, -2147483648.0},
           Row{"7F FF FF FF", 2147483647.0, 2147483647.0},
           Row{"00 00 00 00", 0, 0},
           Row{"00 08 00 00", 524288, 524288},
           Row{"FF FE 1D C0", 4294843840.0, -123456},
       }) {
    SCOPED_TRACE(row.bytes);
    const std::vector<std::uint8_t> b = Hex(row.bytes);
    EXPECT_EQ(DecodeUnsigned32(b.data()), row.asUnsigned);
    EXPECT_EQ(DecodeSigned32(b.data()), row.asSigned);
    // The cast to unsigned makes only the bit pattern count, whatever sign the returned number
    // has.
    EXPECT_EQ(static_cast<double>(static_cast<std::uint32_t>(DecodeBits32(b.data()))), row.asUnsigned);
  }
}

TEST(Decode, SixteenBitIsUnsigned) {
  EXPECT_EQ(DecodeUnsigned16(Hex("FF FF").data()), 65535);
  EXPECT_EQ(DecodeUnsigned16(Hex("12 34").data()), 0x1234);
  // The top bit is plain magnitude here; a signed 16-bit reading would give -32768.
  EXPECT_EQ(DecodeUnsigned16(Hex("80 00").data()), 32768);
  EXPECT_EQ(DecodeUnsigned16(Hex("00 01").data()), 1);
}

TEST(Decode, SixtyFourBitIsExact) {
  // Values a double could not hold: the travel must not lose its last pulses.
  EXPECT_EQ(DecodeUnsigned64(Hex("FF FF FF FF FF FF FF FF").data()), 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(DecodeUnsigned64(Hex("01 23 45 67 89 AB CD EF").data()), 0x0123456789ABCDEFull);
  // This is 2^53 + 1, the first whole number a double cannot hold; a detour through double would
  // end in 992.
  EXPECT_EQ(DecodeUnsigned64(Hex("00 20 00 00 00 00 00 01").data()), 9007199254740993ull);
  EXPECT_EQ(DecodeUnsigned64(Hex("00 00 00 00 00 00 00 00").data()), 0u);
}

TEST(Decode, BitFieldAboveTwoToTheThirtyFirstKeepsItsBits) {
  EXPECT_EQ(static_cast<std::uint32_t>(DecodeBits32(Hex("80 08 00 00").data())), 0x80080000u);
  EXPECT_EQ(DecodeBits32(Hex("30 0B 00 00").data()), 0x300B0000);
}

// Address, function, byte count and two CRC bytes make 5, plus 2 per register: 4 registers give 5
// + 8 = 13. A write's answer has a fixed length instead.
TEST(AnswerLength, FollowsTheRegisterCount) {
  EXPECT_EQ(ReadAnswerLength(1), 7u);
  EXPECT_EQ(ReadAnswerLength(2), 9u);
  EXPECT_EQ(ReadAnswerLength(4), 13u);
  EXPECT_EQ(kWriteAnswerLength, 8u);
}

}  // namespace
