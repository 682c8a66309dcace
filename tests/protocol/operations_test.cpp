// Every named drive operation against the register map: the request it puts on
// a real pseudo-terminal (function, register, count or data, CRC) and the value
// it takes from a well-formed answer. A wrong address, a swapped address space
// or a wrong decoding shows up here as a failing row.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "hex_bytes.h"
#include "protocol/drive_protocol.h"
#include "pty_link.h"

namespace {

using namespace protocol;
using prototest::Hex;
using prototest::ToHex;

using Value = std::variant<std::monostate, std::int32_t, double, std::uint64_t>;
// Comparing two Values checks the held type before the number, so a row expecting a double fails
// on an integer of equal size. Commands and writes leave value as monostate.
struct Outcome {
  Result result;
  Value value;
};
using Op = std::function<Outcome(Handle, Slave)>;

// What a read's out-value holds before the call, to see that it stays untouched.
template <class T> T Untouched();
// These values differ from every expected answer in the table. A decode that stored something even
// on failure would therefore replace them visibly.
template <> std::int32_t Untouched() { return -7777; }
template <> double Untouched() { return -7777.5; }
template <> std::uint64_t Untouched() { return 777777; }

// T is deduced from the operation's out-parameter, which picks both the starting value and the
// variant alternative. The value is copied into the Outcome after the call, so it shows whatever
// the call left there, on failure too.
template <class T>
Op Read(Result (*read)(Handle, Slave, T&)) {
  return [read](Handle h, Slave s) {
    T value = Untouched<T>();
    const Result r = read(h, s, value);
    return Outcome{r, value};
  };
}
// T is deduced from the function and from the value, and the two must agree exactly:
// WriteTargetPosition takes -1.0, while a plain -1 would not compile. The value is bound when the
// row is built; handle and slave come with the call.
template <class T>
Op Write(Result (*write)(Handle, Slave, T), T value) {
  return [write, value](Handle h, Slave s) { return Outcome{write(h, s, value), {}}; };
}
Op Cmd(Result (*command)(Handle, Slave)) {
  return [command](Handle h, Slave s) { return Outcome{command(h, s), {}}; };
}

void ExpectUntouched(const Value& value) {
  std::visit([](auto v) {
    // Untouched has no definition for monostate, so that branch has to be discarded at compile
    // time. Outcomes of commands and writes thus pass through without a check.
    if constexpr (!std::is_same_v<decltype(v), std::monostate>) {
      EXPECT_EQ(v, Untouched<decltype(v)>());
    }
  }, value);
}

struct OpRow {
  const char* name;
  Op op;
  // The function is part of the address, because the two tables number their registers separately:
  // the function 3 read at 0x0045 spans 0x0045 and 0x0046, while 0x0046 under function 4 is the
  // homing speed.
  std::uint8_t function;
  std::uint16_t reg;
  // For function 16 this is register count, byte count, then data: "00 02 04 FF FF FF FF" is two
  // registers, four bytes and the value. The slave, function and register before it and the CRC
  // after it are added by the test.
  const char* tail;  // request bytes after the register: count, or the data
  Value expected;    // out-value from the peer's data bytes below
};

// The peer answers every read with these data bytes (as many as asked for).
// They tell apart signed from unsigned, first from last registers, and
// high from low bytes.
const std::vector<std::uint8_t> kData = Hex("89 AB CD EF FE DC BA 98");
// 35243 as an unsigned word; a signed 16-bit decode would give -30293 instead.
constexpr std::int32_t kWord = 0x89AB;
constexpr double kUnsigned = 2309737967.0;  // 0x89ABCDEF
// The same four bytes as kUnsigned, less 2^32: 2309737967 - 4294967296 = -1985229329.
constexpr double kSigned = -1985229329.0;   // 0x89ABCDEF as two's complement
// Bytes 5 to 8 of the answer, FE DC BA 98, kept as a bit pattern: -19088744. Taking the first two
// registers by mistake would give another number.
constexpr std::int32_t kLastTwoBits = static_cast<std::int32_t>(0xFEDCBA98u);
// Needs 61 significant bits, more than the 53 of a double, so a decode that passed through a
// double would lose the low digits and fail.
constexpr std::uint64_t kSixtyFour = 0x89ABCDEFFEDCBA98ull;

// The two bytes differ so that their order shows: 08 E0 is 2272, while E0 08 read high byte first
// would be 57352.
constexpr std::int32_t kWordValue = 0x08E0;

const std::vector<OpRow>& AllOperations() {
  // Built once on first use, so the parameterized suite and the test without a port run the same
  // rows, and the returned reference stays valid.
  static const std::vector<OpRow> rows = {
      // Command words: function 6 to register 0x0000.
      {"CommandEnable", Cmd(CommandEnable), 6, 0x0000, "00 00", {}},
      {"CommandSaveParameters", Cmd(CommandSaveParameters), 6, 0x0000, "00 01", {}},
      {"CommandFree", Cmd(CommandFree), 6, 0x0000, "00 04", {}},
      {"CommandHold", Cmd(CommandHold), 6, 0x0000, "00 08", {}},
      {"CommandJogAway", Cmd(CommandJogAway), 6, 0x0000, "00 10", {}},
      {"CommandJogToward", Cmd(CommandJogToward), 6, 0x0000, "00 20", {}},
      {"CommandSetZero", Cmd(CommandSetZero), 6, 0x0000, "01 00", {}},
      {"CommandSeekAway", Cmd(CommandSeekAway), 6, 0x0000, "04 00", {}},
      {"CommandSeekToward", Cmd(CommandSeekToward), 6, 0x0000, "08 00", {}},
      // 16-bit table: function 4, one register.
      {"ReadStatusWord", Read(ReadStatusWord), 4, 0x0000, "00 01", kWord},
      {"ReadErrorCode", Read(ReadErrorCode), 4, 0x0002, "00 01", kWord},
      {"ReadControlWord", Read(ReadControlWord), 4, 0x0008, "00 01", kWord},
      {"ReadCurrentMax", Read(ReadCurrentMax), 4, 0x0010, "00 01", kWord},
      {"ReadCurrentMin", Read(ReadCurrentMin), 4, 0x0011, "00 01", kWord},
      {"ReadDriveCurrent", Read(ReadDriveCurrent), 4, 0x0012, "00 01", kWord},
      {"ReadCurrentReduction", Read(ReadCurrentReduction), 4, 0x0013, "00 01", kWord},
      {"ReadReductionWait", Read(ReadReductionWait), 4, 0x0014, "00 01", kWord},
      {"ReadActualCurrent", Read(ReadActualCurrent), 4, 0x0015, "00 01", kWord},
      {"ReadInPositionTime", Read(ReadInPositionTime), 4, 0x0034, "00 01", kWord},
      {"ReadRunSpeed", Read(ReadRunSpeed), 4, 0x0040, "00 01", kWord},
      {"ReadStartSpeed", Read(ReadStartSpeed), 4, 0x0041, "00 01", kWord},
      {"ReadSpeedFactor", Read(ReadSpeedFactor), 4, 0x0043, "00 01", kWord},
      {"ReadSpeedFilter", Read(ReadSpeedFilter), 4, 0x0044, "00 01", kWord},
      {"ReadHomingSpeed", Read(ReadHomingSpeed), 4, 0x0046, "00 01", kWord},
      {"ReadHomingFilter", Read(ReadHomingFilter), 4, 0x0047, "00 01", kWord},
      {"ReadIoPorts", Read(ReadIoPorts), 4, 0x0080, "00 01", kWord},
      {"ReadCpuTemperature", Read(ReadCpuTemperature), 4, 0x0300, "00 01", kWord},
      // 16-bit table: function 6. Only the control word goes low byte first.
      {"WriteControlWord", Write(WriteControlWord, kWordValue), 6, 0x0008, "E0 08", {}},
      {"WriteDriveCurrent", Write(WriteDriveCurrent, kWordValue), 6, 0x0012, "08 E0", {}},
      {"WriteCurrentReduction", Write(WriteCurrentReduction, kWordValue), 6, 0x0013, "08 E0", {}},
      {"WriteReductionWait", Write(WriteReductionWait, kWordValue), 6, 0x0014, "08 E0", {}},
      {"WriteRunSpeed", Write(WriteRunSpeed, kWordValue), 6, 0x0040, "08 E0", {}},
      {"WriteStartSpeed", Write(WriteStartSpeed, kWordValue), 6, 0x0041, "08 E0", {}},
      {"WriteSpeedFilter", Write(WriteSpeedFilter, kWordValue), 6, 0x0044, "08 E0", {}},
      {"WriteHomingSpeed", Write(WriteHomingSpeed, kWordValue), 6, 0x0046, "08 E0", {}},
      {"WriteHomingFilter", Write(WriteHomingFilter, kWordValue), 6, 0x0047, "08 E0", {}},
      // 32-bit table: function 3, two registers.
      {"ReadResolutionBase", Read(ReadResolutionBase), 3, 0x0028, "00 02", kUnsigned},
      {"ReadPulseLength", Read(ReadPulseLength), 3, 0x002A, "00 02", kUnsigned},
      {"ReadActualPosition", Read(ReadActualPosition), 3, 0x002C, "00 02", kSigned},
      {"ReadTargetPosition", Read(ReadTargetPosition), 3, 0x002E, "00 02", kSigned},
      {"ReadDeviationAlarm", Read(ReadDeviationAlarm), 3, 0x0030, "00 02", kUnsigned},
      {"ReadInPositionDeviation", Read(ReadInPositionDeviation), 3, 0x0032, "00 02", kUnsigned},
      {"ReadPositionDeviation", Read(ReadPositionDeviation), 3, 0x003C, "00 02", kSigned},
      {"ReadActualSpeed", Read(ReadActualSpeed), 3, 0x0045, "00 02", kSigned},
      {"ReadInputBandwidth", Read(ReadInputBandwidth), 3, 0x0090, "00 02", kUnsigned},
      {"ReadTotalTime", Read(ReadTotalTime), 3, 0x1006, "00 02", kUnsigned},
      // 32-bit table: function 3, four registers, each operation taking its part.
      {"ReadDeviceId", Read(ReadDeviceId), 3, 0x0004, "00 04", kUnsigned},
      {"ReadResolutionFactor", Read(ReadResolutionFactor), 3, 0x0050, "00 04", kWord},
      {"ReadSensorConfig", Read(ReadSensorConfig), 3, 0x0084, "00 04", kLastTwoBits},
      {"ReadTotalTravel", Read(ReadTotalTravel), 3, 0x1008, "00 04", kSixtyFour},
      // 32-bit table: function 16.
      {"WritePulseLength", Write(WritePulseLength, 4294967295.0), 16, 0x002A, "00 02 04 FF FF FF FF", {}},
      {"WriteInputBandwidth", Write(WriteInputBandwidth, 524288.0), 16, 0x0090, "00 02 04 00 08 00 00", {}},
      {"WriteTargetPosition", Write(WriteTargetPosition, -1.0), 16, 0x002E, "00 02 04 FF FF FF FF", {}},
      {"WriteTargetPositionMost", Write(WriteTargetPosition, -2147483648.0), 16, 0x002E, "00 02 04 80 00 00 00", {}},
      {"WriteSensorConfig", Write(WriteSensorConfig, 524288.0), 16, 0x0084,
       "00 04 08 00 00 00 00 00 08 00 00", {}},
  };
  return rows;
}

// GoogleTest finds this through the namespace of OpRow and prints the name of a failing row
// instead of the raw bytes of the struct.
void PrintTo(const OpRow& row, std::ostream* os) { *os << row.name; }

class Operations : public testing::TestWithParam<OpRow> {};

TEST_P(Operations, RequestMatchesTheRegisterMapAndTheAnswerDecodes) {
  const OpRow& row = GetParam();
  // Declared before the peer, so it is destroyed after it: the peer's thread has to be gone before
  // the master descriptor closes.
  prototest::OpenBus bus;
  // Runs on the peer's thread and touches just its argument and the constant kData, so it needs no
  // lock. AnswerTo cuts the data to the count asked for: one register gets 89 AB, four get all
  // eight bytes.
  prototest::ScriptedPeer peer(bus.pty.master, [](const std::vector<std::uint8_t>& request) {
    return std::vector<prototest::Reply>{{prototest::AnswerTo(request, kData)}};
  });
  constexpr Slave kSlave = 3;

  Outcome got{};
  // Patiently sees just the Result, so the lambda keeps the whole Outcome in got. Each retry
  // overwrites it, which keeps the value and the result from the same attempt.
  prototest::Patiently(peer, bus.handle, [&] { return (got = row.op(bus.handle, kSlave)).result; });

  const std::vector<std::vector<std::uint8_t>> requests = peer.Requests();
  // Without this, an empty list would let the loop below pass having compared nothing.
  ASSERT_GE(requests.size(), 1u);
  // The register goes high byte first: ReadTotalTravel at 0x1008 becomes 03 03 10 08, then its
  // tail 00 04.
  std::vector<std::uint8_t> expected{kSlave, row.function, static_cast<std::uint8_t>(row.reg >> 8),
                                     static_cast<std::uint8_t>(row.reg & 0xFF)};
  for (const std::uint8_t b : Hex(row.tail)) expected.push_back(b);
  for (const std::vector<std::uint8_t>& request : requests) {  // one per attempt
    EXPECT_EQ(ToHex(request), ToHex(prototest::WithCrc(expected)));
  }
  EXPECT_EQ(got.result, kOk);
  EXPECT_EQ(got.value, row.expected);
}

// Row names become test names, so they must be unique and made of letters, digits or underscores.
// That is why the second WriteTargetPosition row has a name of its own.
INSTANTIATE_TEST_SUITE_P(RegisterMap, Operations, testing::ValuesIn(AllOperations()),
                         [](const testing::TestParamInfo<OpRow>& info) { return std::string(info.param.name); });

TEST(OperationsWithoutPort, EveryOperationReturnsNoPortAndLeavesItsValue) {
  for (const OpRow& row : AllOperations()) {
    SCOPED_TRACE(row.name);
    // Handle 0 is what OpenPort gives on failure. Slave 1 and the values in the rows are valid, so
    // the missing port is the one reason to refuse.
    const Outcome got = row.op(0, 1);
    EXPECT_EQ(got.result, kNoPort);
    // A read's out-value keeps what the caller had put there.
    ExpectUntouched(got.value);
  }
}

// Arguments with no faithful bytes are refused before anything is sent: a
// wrapped slave address or value would reach a drive as a different order.
TEST(OperationsWithBadArguments, AreRefusedAndNothingGoesOnTheLine) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // Slave defaults to 1, a valid address, so rows that leave it out can be refused just for their
  // value.
  struct BadRow {
    const char* name;
    Op op;
    Slave slave = 1;
  };
  // Cut to one byte, slave 256 would become 0, 300 would become 44 and -1 would become 255.
  // Likewise word 65536 would become 0, and 0.5 would truncate to 0. The block rows follow the
  // unsigned range, 0 to 2^32-1 in whole numbers.
  const std::vector<BadRow> rows = {
      {"command to slave 256", Cmd(CommandEnable), 256},
      {"command to slave -1", Cmd(CommandHold), -1},
      {"word read from slave 256", Read(ReadStatusWord), 256},
      {"long read from slave 300", Read(ReadActualPosition), 300},
      {"target read from slave -5", Read(ReadTargetPosition), -5},
      {"block read from slave 256", Read(ReadTotalTravel), 256},
      {"word write to slave 256", Write(WriteRunSpeed, 100), 256},
      {"long write to slave 256", Write(WriteTargetPosition, 100.0), 256},
      {"block write to slave 256", Write(WriteSensorConfig, 0.0), 256},
      {"word -1", Write(WriteRunSpeed, -1)},
      {"word 65536", Write(WriteRunSpeed, 65536)},
      {"control word 65536", Write(WriteControlWord, 65536)},
      {"control word -1", Write(WriteControlWord, -1)},
      {"signed 2^31", Write(WriteTargetPosition, 2147483648.0)},
      {"signed -2^31-1", Write(WriteTargetPosition, -2147483649.0)},
      {"signed 0.5", Write(WriteTargetPosition, 0.5)},
      {"signed NaN", Write(WriteTargetPosition, kNaN)},
      {"signed -inf", Write(WriteTargetPosition, -kInf)},
      {"unsigned -1", Write(WritePulseLength, -1.0)},
      {"unsigned 2^32", Write(WriteInputBandwidth, 4294967296.0)},
      {"unsigned 1.5", Write(WritePulseLength, 1.5)},
      {"block -1", Write(WriteSensorConfig, -1.0)},
      {"block 2^32", Write(WriteSensorConfig, 4294967296.0)},
      {"block NaN", Write(WriteSensorConfig, kNaN)},
  };
  // No scripted peer here: its thread would take bytes off the master before the test could see
  // them. One bus serves all rows, since a refused call leaves nothing behind for the next.
  prototest::OpenBus bus;
  for (const BadRow& row : rows) {
    SCOPED_TRACE(row.name);
    const Outcome got = row.op(bus.handle, row.slave);
    // A request that was sent but not answered gives this result too, so the check of the line
    // below is what proves the refusal.
    EXPECT_EQ(got.result, kNoAnswer);
    ExpectUntouched(got.value);
    // A write of the tool has drained before it returns; anything sent is here already.
    EXPECT_EQ(ToHex(prototest::ReadUntilQuiet(bus.pty.master, std::chrono::milliseconds(20))), "");
  }
}

TEST(OperationsAtTheEdgesOfTheirRanges, AreSent) {
  prototest::OpenBus bus;
  prototest::ScriptedPeer peer(bus.pty.master, [](const std::vector<std::uint8_t>& request) {
    return std::vector<prototest::Reply>{{prototest::AnswerTo(request)}};
  });
  // The call already holds its handle, slave and value, so it can go to Patiently as it is. It
  // captures bus by reference and must not outlive it.
  struct Row {
    std::function<Result()> write;
    const char* request;  // without its CRC
  };
  // The accepted side of the limits refused above: slaves 0 and 255, words 0 and 65535, 2^31-1
  // signed and 2^32-1 in a block. The block value fills the last two of four registers, and the
  // first two are sent as zero.
  const std::vector<Row> rows = {
      {[&] { return WriteRunSpeed(bus.handle, 255, 65535); }, "FF 06 00 40 FF FF"},
      {[&] { return WriteRunSpeed(bus.handle, 0, 0); }, "00 06 00 40 00 00"},
      {[&] { return WriteTargetPosition(bus.handle, 1, 2147483647.0); }, "01 10 00 2E 00 02 04 7F FF FF FF"},
      {[&] { return WriteSensorConfig(bus.handle, 1, 4294967295.0); },
       "01 10 00 84 00 04 08 00 00 00 00 FF FF FF FF"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.request);
    EXPECT_EQ(prototest::Patiently(peer, bus.handle, row.write), kOk);
    // The peer keeps the requests of earlier rows as well, so the last one belongs to this row. It
    // is recorded before the answer is written, so after kOk it is there.
    EXPECT_EQ(ToHex(peer.Requests().back()), ToHex(prototest::WithCrc(Hex(row.request))));
  }
}

}  // namespace
