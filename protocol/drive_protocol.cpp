#include "protocol/drive_protocol.h"

#include <array>
#include <optional>

namespace protocol {

namespace {

// ---- Register descriptors --------------------------------------------------

enum class ByteOrder { HighFirst, LowFirst };
enum class OnBadCrc { Fail, ReadAsZero };
enum class Kind { Unsigned, Signed };

// A register of the 16-bit table: function 4 to read one, function 6 to write.
struct Word {
  std::uint16_t address;
  ByteOrder order = ByteOrder::HighFirst;  // of the data bytes of a write
  OnBadCrc badCrc = OnBadCrc::Fail;        // of a read
};

// A register pair of the 32-bit table: function 3 to read two, 16 to write two.
struct Long {
  std::uint16_t address;
  Kind kind;
  PurgeRule purge = PurgeRule::AfterAnswer;
};

constexpr std::uint16_t kCommandRegister = 0x0000;

constexpr Word kStatusWord{0x0000};
constexpr Word kErrorCode{0x0002};
// The drive takes the control word's bytes in the opposite order to every
// other word register, so the request carries it low byte first.
constexpr Word kControlWord{0x0008, ByteOrder::LowFirst};
constexpr Word kCurrentMax{0x0010};
constexpr Word kCurrentMin{0x0011};
constexpr Word kDriveCurrent{0x0012};
constexpr Word kCurrentReduction{0x0013};
// Unlike every other read, a damaged answer (its CRC fails) here reads as a
// wait of 0 with success (the handshake's parameter read-back is built around
// that). A sound answer that is not this read's fails as usual.
constexpr Word kReductionWait{0x0014, ByteOrder::HighFirst, OnBadCrc::ReadAsZero};
constexpr Word kActualCurrent{0x0015};
constexpr Word kInPositionTime{0x0034};
constexpr Word kRunSpeed{0x0040};
constexpr Word kStartSpeed{0x0041};
constexpr Word kSpeedFactor{0x0043};
constexpr Word kSpeedFilter{0x0044};
constexpr Word kHomingSpeed{0x0046};
constexpr Word kHomingFilter{0x0047};
constexpr Word kIoPorts{0x0080};
constexpr Word kCpuTemperature{0x0300};

constexpr Long kResolutionBase{0x0028, Kind::Unsigned};
constexpr Long kPulseLength{0x002A, Kind::Unsigned};
constexpr Long kActualPosition{0x002C, Kind::Signed};
// Unlike every other read, leftovers of an earlier exchange are discarded
// before asking for the target, and nothing is discarded after its answer
// (unless the answer was not its own: see Exchange).
constexpr Long kTargetPosition{0x002E, Kind::Signed, PurgeRule::BeforeSend};
constexpr Long kDeviationAlarm{0x0030, Kind::Unsigned};
constexpr Long kInPositionDeviation{0x0032, Kind::Unsigned};
constexpr Long kPositionDeviation{0x003C, Kind::Signed};
constexpr Long kActualSpeed{0x0045, Kind::Signed};
constexpr Long kInputBandwidth{0x0090, Kind::Unsigned};
constexpr Long kTotalTime{0x1006, Kind::Unsigned};

// Four-register blocks of the 32-bit table (function 3 / 16).
constexpr std::uint16_t kDeviceId = 0x0004;
constexpr std::uint16_t kResolutionFactor = 0x0050;
constexpr std::uint16_t kSensorConfig = 0x0084;
constexpr std::uint16_t kTotalTravel = 0x1008;

// ---- Generic shapes ----------------------------------------------------------

// Refused arguments give kNoAnswer and nothing goes on the line: a byte that is
// not what the caller meant (a wrapped address, a truncated value) would reach
// a drive that moves a real motor.
std::optional<std::uint8_t> SlaveByte(Slave s) {
  if (s < 0 || s > 255) return std::nullopt;
  return static_cast<std::uint8_t>(s);
}

// Sends a write or command; the exchange takes only the drive's echo of it.
Result Send(Handle h, std::span<const std::uint8_t> request) {
  std::array<std::uint8_t, kWriteAnswerLength> answer{};
  return Exchange(h, request, answer);
}

// Reads `count` registers; decode gets the data bytes of this request's own answer.
template <class T, class Decode>
Result ReadRegisters(Handle h, Slave s, std::uint8_t function, std::uint16_t reg,
                     std::uint16_t count, T& value, Decode decode,
                     PurgeRule purge = PurgeRule::AfterAnswer, OnBadCrc badCrc = OnBadCrc::Fail) {
  const std::optional<std::uint8_t> slave = SlaveByte(s);
  if (!slave) return kNoAnswer;
  const ReadFrame request = BuildReadRequest(*slave, function, reg, count);
  std::array<std::uint8_t, ReadAnswerLength(4)> buffer{};  // the longest answer
  const std::span<std::uint8_t> answer(buffer.data(), ReadAnswerLength(count));
  Verdict verdict = Verdict::kShort;
  const Result result = Exchange(h, request, answer, purge, &verdict);
  if (result == kWrongAnswer) {
    value = T{};
    // Only a damaged answer may pass as 0: one that is sound but answers
    // something else, or refuses, fails here as everywhere.
    const bool damaged = verdict == Verdict::kBadCrc;
    return damaged && badCrc == OnBadCrc::ReadAsZero ? kOk : kWrongAnswer;
  }
  if (result != kOk) return result;
  value = decode(answer.data() + 3);  // data bytes follow slave, function, byte count
  return kOk;
}

Result WriteWordBytes(Handle h, Slave s, std::uint16_t reg, std::int32_t value, ByteOrder order) {
  const std::optional<std::uint8_t> slave = SlaveByte(s);
  if (!slave || value < 0 || value > 0xFFFF) return kNoAnswer;
  const auto high = static_cast<std::uint8_t>(value >> 8);
  const auto low = static_cast<std::uint8_t>(value & 0xFF);
  return order == ByteOrder::LowFirst ? Send(h, BuildWordWriteRequest(*slave, reg, low, high))
                                      : Send(h, BuildWordWriteRequest(*slave, reg, high, low));
}

Result Command(Handle h, Slave s, std::int32_t word) {
  return WriteWordBytes(h, s, kCommandRegister, word, ByteOrder::HighFirst);
}

Result ReadWord(Handle h, Slave s, const Word& r, std::int32_t& value) {
  return ReadRegisters(h, s, kReadInput, r.address, 1, value, DecodeUnsigned16,
                       PurgeRule::AfterAnswer, r.badCrc);
}

Result WriteWord(Handle h, Slave s, const Word& r, std::int32_t value) {
  return WriteWordBytes(h, s, r.address, value, r.order);
}

Result ReadLong(Handle h, Slave s, const Long& r, double& value) {
  return ReadRegisters(h, s, kReadHolding, r.address, 2, value,
                       r.kind == Kind::Signed ? DecodeSigned32 : DecodeUnsigned32, r.purge);
}

Result WriteLong(Handle h, Slave s, const Long& r, double value) {
  const std::optional<std::uint8_t> slave = SlaveByte(s);
  const std::optional<Bytes4> bytes =
      r.kind == Kind::Signed ? EncodeSigned32(value) : EncodeUnsigned32(value);
  if (!slave || !bytes) return kNoAnswer;
  return Send(h, BuildLongWriteRequest(*slave, r.address, *bytes));
}

template <class T, class Decode>
Result ReadBlock(Handle h, Slave s, std::uint16_t reg, T& value, Decode decode) {
  return ReadRegisters(h, s, kReadHolding, reg, 4, value, decode);
}

// Four registers: 0 to the first two, the unsigned 32-bit value to the last two.
Result WriteBlock(Handle h, Slave s, std::uint16_t reg, double value) {
  const std::optional<std::uint8_t> slave = SlaveByte(s);
  const std::optional<Bytes4> bytes = EncodeUnsigned32(value);
  if (!slave || !bytes) return kNoAnswer;
  return Send(h, BuildBlockWriteRequest(*slave, reg, *bytes));
}

// Parts of a four-register answer (8 data bytes).
std::int32_t FirstRegister(const std::uint8_t* data) { return DecodeUnsigned16(data); }
double FirstTwoRegisters(const std::uint8_t* data) { return DecodeUnsigned32(data); }
std::int32_t LastTwoRegistersBits(const std::uint8_t* data) { return DecodeBits32(data + 4); }

}  // namespace

// ---- Named operations ----------------------------------------------------------

Result CommandEnable(Handle h, Slave s) { return Command(h, s, 0x0000); }
Result CommandSaveParameters(Handle h, Slave s) { return Command(h, s, 0x0001); }
Result CommandFree(Handle h, Slave s) { return Command(h, s, 0x0004); }
Result CommandHold(Handle h, Slave s) { return Command(h, s, 0x0008); }
Result CommandJogAway(Handle h, Slave s) { return Command(h, s, 0x0010); }
Result CommandJogToward(Handle h, Slave s) { return Command(h, s, 0x0020); }
Result CommandSetZero(Handle h, Slave s) { return Command(h, s, 0x0100); }
Result CommandSeekAway(Handle h, Slave s) { return Command(h, s, 0x0400); }
Result CommandSeekToward(Handle h, Slave s) { return Command(h, s, 0x0800); }

Result ReadStatusWord(Handle h, Slave s, std::int32_t& v) { return ReadWord(h, s, kStatusWord, v); }
Result ReadErrorCode(Handle h, Slave s, std::int32_t& v) { return ReadWord(h, s, kErrorCode, v); }
Result ReadControlWord(Handle h, Slave s, std::int32_t& v) { return ReadWord(h, s, kControlWord, v); }
Result ReadCurrentMax(Handle h, Slave s, std::int32_t& v) { return ReadWord(h, s, kCurrentMax, v); }
Result ReadCurrentMin(Handle h, Slave s, std::int32_t& v) { return ReadWord(h, s, kCurrentMin, v); }
Result ReadDriveCurrent(Handle h, Slave s, std::int32_t& v) { return ReadWord(h, s, kDriveCurrent, v); }
Result ReadCurrentReduction(Handle h, Slave s, std::int32_t& v) { return ReadWord(h, s, kCurrentReduction, v); }
Result ReadReductionWait(Handle h, Slave s, std::int32_t& v) { return ReadWord(h, s, kReductionWait, v); }
Result ReadActualCurrent(Handle h, Slave s, std::int32_t& v) { return ReadWord(h, s, kActualCurrent, v); }
Result ReadInPositionTime(Handle h, Slave s, std::int32_t& v) { return ReadWord(h, s, kInPositionTime, v); }
Result ReadRunSpeed(Handle h, Slave s, std::int32_t& v) { return ReadWord(h, s, kRunSpeed, v); }
Result ReadStartSpeed(Handle h, Slave s, std::int32_t& v) { return ReadWord(h, s, kStartSpeed, v); }
Result ReadSpeedFactor(Handle h, Slave s, std::int32_t& v) { return ReadWord(h, s, kSpeedFactor, v); }
Result ReadSpeedFilter(Handle h, Slave s, std::int32_t& v) { return ReadWord(h, s, kSpeedFilter, v); }
Result ReadHomingSpeed(Handle h, Slave s, std::int32_t& v) { return ReadWord(h, s, kHomingSpeed, v); }
Result ReadHomingFilter(Handle h, Slave s, std::int32_t& v) { return ReadWord(h, s, kHomingFilter, v); }
Result ReadIoPorts(Handle h, Slave s, std::int32_t& v) { return ReadWord(h, s, kIoPorts, v); }
Result ReadCpuTemperature(Handle h, Slave s, std::int32_t& v) { return ReadWord(h, s, kCpuTemperature, v); }

Result WriteControlWord(Handle h, Slave s, std::int32_t v) { return WriteWord(h, s, kControlWord, v); }
Result WriteDriveCurrent(Handle h, Slave s, std::int32_t v) { return WriteWord(h, s, kDriveCurrent, v); }
Result WriteCurrentReduction(Handle h, Slave s, std::int32_t v) { return WriteWord(h, s, kCurrentReduction, v); }
Result WriteReductionWait(Handle h, Slave s, std::int32_t v) { return WriteWord(h, s, kReductionWait, v); }
Result WriteRunSpeed(Handle h, Slave s, std::int32_t v) { return WriteWord(h, s, kRunSpeed, v); }
Result WriteStartSpeed(Handle h, Slave s, std::int32_t v) { return WriteWord(h, s, kStartSpeed, v); }
Result WriteSpeedFilter(Handle h, Slave s, std::int32_t v) { return WriteWord(h, s, kSpeedFilter, v); }
Result WriteHomingSpeed(Handle h, Slave s, std::int32_t v) { return WriteWord(h, s, kHomingSpeed, v); }
Result WriteHomingFilter(Handle h, Slave s, std::int32_t v) { return WriteWord(h, s, kHomingFilter, v); }

Result ReadResolutionBase(Handle h, Slave s, double& v) { return ReadLong(h, s, kResolutionBase, v); }
Result ReadPulseLength(Handle h, Slave s, double& v) { return ReadLong(h, s, kPulseLength, v); }
Result ReadActualPosition(Handle h, Slave s, double& v) { return ReadLong(h, s, kActualPosition, v); }
Result ReadTargetPosition(Handle h, Slave s, double& v) { return ReadLong(h, s, kTargetPosition, v); }
Result ReadDeviationAlarm(Handle h, Slave s, double& v) { return ReadLong(h, s, kDeviationAlarm, v); }
Result ReadInPositionDeviation(Handle h, Slave s, double& v) { return ReadLong(h, s, kInPositionDeviation, v); }
Result ReadPositionDeviation(Handle h, Slave s, double& v) { return ReadLong(h, s, kPositionDeviation, v); }
Result ReadActualSpeed(Handle h, Slave s, double& v) { return ReadLong(h, s, kActualSpeed, v); }
Result ReadInputBandwidth(Handle h, Slave s, double& v) { return ReadLong(h, s, kInputBandwidth, v); }
Result ReadTotalTime(Handle h, Slave s, double& v) { return ReadLong(h, s, kTotalTime, v); }

Result ReadDeviceId(Handle h, Slave s, double& v) { return ReadBlock(h, s, kDeviceId, v, FirstTwoRegisters); }
Result ReadResolutionFactor(Handle h, Slave s, std::int32_t& v) { return ReadBlock(h, s, kResolutionFactor, v, FirstRegister); }
Result ReadSensorConfig(Handle h, Slave s, std::int32_t& v) { return ReadBlock(h, s, kSensorConfig, v, LastTwoRegistersBits); }
Result ReadTotalTravel(Handle h, Slave s, std::uint64_t& v) { return ReadBlock(h, s, kTotalTravel, v, DecodeUnsigned64); }

Result WritePulseLength(Handle h, Slave s, double v) { return WriteLong(h, s, kPulseLength, v); }
Result WriteInputBandwidth(Handle h, Slave s, double v) { return WriteLong(h, s, kInputBandwidth, v); }
Result WriteTargetPosition(Handle h, Slave s, double v) { return WriteLong(h, s, kTargetPosition, v); }
Result WriteSensorConfig(Handle h, Slave s, double v) { return WriteBlock(h, s, kSensorConfig, v); }

}  // namespace protocol
