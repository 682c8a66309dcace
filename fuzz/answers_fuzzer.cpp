// Drives every drive operation of protocol/drive_protocol.h through its real
// code, the exchange included, against a line (fake_line.h) that delivers the
// fuzzer's bytes as the drive's answers. One input runs up to three operations
// in a row on one stream, so bytes an operation leaves pending reach the next.
//
// Input: a count byte, then per operation 12 bytes (operation, slave, mode,
// purge byte, 8 argument bytes); everything after that is what the line
// delivers. The purge byte's low 6 bits say how many pending bytes a purge
// discards. Its bit 6 makes the harness give the answer that the operation
// will read the request's slave address, function code and byte count or
// echo, and its top bit a correct CRC; with both, decoding sees arbitrary
// data bytes, with the top bit alone every field that can be wrong is
// checked behind a sound CRC.
//
// Checked against a reference written here, apart from the code under test:
//  - the request that went out: layout, byte order, value encoding and CRC;
//    refused arguments send nothing and give kNoAnswer;
//  - handle 0 gives kNoPort without touching the line;
//  - a request reported as sent only in part gives kNoAnswer and nothing is read;
//  - an answer shorter than expected gives kNoAnswer, leaves the out-value
//    alone and discards nothing;
//  - no answer is taken unless it is the request's own: its frame (5 bytes
//    when the function code has its top bit set, else the expected length)
//    has a correct CRC, the request's slave address and function code, a
//    read's byte count of twice the count asked for, a function 6 echo of
//    register and value, a function 16 echo of start register and count;
//  - a read that takes its answer gives kOk and the value decoded from its
//    data bytes; a wrong answer gives kWrongAnswer and 0 (the reduction wait
//    kOk and 0 when the frame's CRC fails, kWrongAnswer and 0 otherwise);
//    writes and commands give kOk or kWrongAnswer the same way;
//  - an exception answer ends the read at its fifth byte;
//  - what is discarded when: after a right answer, or before the request for
//    the target position; after every wrong answer, whose tail is let in
//    first unless it is a sound exception of the request's slave and function;
//  - an answer that came short is owed: the next exchange on the port first
//    reads for the rest of it (unless its time is over) and purges before it
//    sends; a refused argument or handle 0 leaves it owed.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "fake_line.h"
#include "reference_crc.h"
#include "protocol/drive_protocol.h"

namespace {

using namespace protocol;
using fuzz::LineEvent;

using ReadInt = Result (*)(Handle, Slave, std::int32_t&);
using ReadDouble = Result (*)(Handle, Slave, double&);
using ReadU64 = Result (*)(Handle, Slave, std::uint64_t&);
using WriteInt = Result (*)(Handle, Slave, std::int32_t);
using WriteDouble = Result (*)(Handle, Slave, double);
using Cmd = Result (*)(Handle, Slave);
using Call = std::variant<ReadInt, ReadDouble, ReadU64, WriteInt, WriteDouble, Cmd>;

// How the data bytes of a read answer become the value.
enum class Decoding { U16, U32, S32, FirstU16, FirstU32, LastBits32, U64 };
// How a write's argument becomes request bytes.
enum class Encoding { None, WordHighFirst, WordLowFirst, LongU32, LongS32, BlockU32 };

struct Op {
  const char* name;
  Call call;
  std::uint16_t reg;
  std::uint16_t count = 0;        // reads
  Decoding decoding = Decoding::U16;
  Encoding encoding = Encoding::None;
  std::uint16_t command = 0;      // commands
  bool zeroOnBadCrc = false;
  bool purgeBefore = false;
};

constexpr Decoding U16 = Decoding::U16;

const Op kOps[] = {
    {"CommandEnable", CommandEnable, 0, 0, U16, Encoding::None, 0x0000},
    {"CommandSaveParameters", CommandSaveParameters, 0, 0, U16, Encoding::None, 0x0001},
    {"CommandFree", CommandFree, 0, 0, U16, Encoding::None, 0x0004},
    {"CommandHold", CommandHold, 0, 0, U16, Encoding::None, 0x0008},
    {"CommandJogAway", CommandJogAway, 0, 0, U16, Encoding::None, 0x0010},
    {"CommandJogToward", CommandJogToward, 0, 0, U16, Encoding::None, 0x0020},
    {"CommandSetZero", CommandSetZero, 0, 0, U16, Encoding::None, 0x0100},
    {"CommandSeekAway", CommandSeekAway, 0, 0, U16, Encoding::None, 0x0400},
    {"CommandSeekToward", CommandSeekToward, 0, 0, U16, Encoding::None, 0x0800},
    {"ReadStatusWord", ReadStatusWord, 0x0000, 1},
    {"ReadErrorCode", ReadErrorCode, 0x0002, 1},
    {"ReadControlWord", ReadControlWord, 0x0008, 1},
    {"ReadCurrentMax", ReadCurrentMax, 0x0010, 1},
    {"ReadCurrentMin", ReadCurrentMin, 0x0011, 1},
    {"ReadDriveCurrent", ReadDriveCurrent, 0x0012, 1},
    {"ReadCurrentReduction", ReadCurrentReduction, 0x0013, 1},
    {"ReadReductionWait", ReadReductionWait, 0x0014, 1, U16, Encoding::None, 0, true},
    {"ReadActualCurrent", ReadActualCurrent, 0x0015, 1},
    {"ReadInPositionTime", ReadInPositionTime, 0x0034, 1},
    {"ReadRunSpeed", ReadRunSpeed, 0x0040, 1},
    {"ReadStartSpeed", ReadStartSpeed, 0x0041, 1},
    {"ReadSpeedFactor", ReadSpeedFactor, 0x0043, 1},
    {"ReadSpeedFilter", ReadSpeedFilter, 0x0044, 1},
    {"ReadHomingSpeed", ReadHomingSpeed, 0x0046, 1},
    {"ReadHomingFilter", ReadHomingFilter, 0x0047, 1},
    {"ReadIoPorts", ReadIoPorts, 0x0080, 1},
    {"ReadCpuTemperature", ReadCpuTemperature, 0x0300, 1},
    {"WriteControlWord", WriteControlWord, 0x0008, 0, U16, Encoding::WordLowFirst},
    {"WriteDriveCurrent", WriteDriveCurrent, 0x0012, 0, U16, Encoding::WordHighFirst},
    {"WriteCurrentReduction", WriteCurrentReduction, 0x0013, 0, U16, Encoding::WordHighFirst},
    {"WriteReductionWait", WriteReductionWait, 0x0014, 0, U16, Encoding::WordHighFirst},
    {"WriteRunSpeed", WriteRunSpeed, 0x0040, 0, U16, Encoding::WordHighFirst},
    {"WriteStartSpeed", WriteStartSpeed, 0x0041, 0, U16, Encoding::WordHighFirst},
    {"WriteSpeedFilter", WriteSpeedFilter, 0x0044, 0, U16, Encoding::WordHighFirst},
    {"WriteHomingSpeed", WriteHomingSpeed, 0x0046, 0, U16, Encoding::WordHighFirst},
    {"WriteHomingFilter", WriteHomingFilter, 0x0047, 0, U16, Encoding::WordHighFirst},
    {"ReadResolutionBase", ReadResolutionBase, 0x0028, 2, Decoding::U32},
    {"ReadPulseLength", ReadPulseLength, 0x002A, 2, Decoding::U32},
    {"ReadActualPosition", ReadActualPosition, 0x002C, 2, Decoding::S32},
    {"ReadTargetPosition", ReadTargetPosition, 0x002E, 2, Decoding::S32, Encoding::None, 0, false, true},
    {"ReadDeviationAlarm", ReadDeviationAlarm, 0x0030, 2, Decoding::U32},
    {"ReadInPositionDeviation", ReadInPositionDeviation, 0x0032, 2, Decoding::U32},
    {"ReadPositionDeviation", ReadPositionDeviation, 0x003C, 2, Decoding::S32},
    {"ReadActualSpeed", ReadActualSpeed, 0x0045, 2, Decoding::S32},
    {"ReadInputBandwidth", ReadInputBandwidth, 0x0090, 2, Decoding::U32},
    {"ReadTotalTime", ReadTotalTime, 0x1006, 2, Decoding::U32},
    {"ReadDeviceId", ReadDeviceId, 0x0004, 4, Decoding::FirstU32},
    {"ReadResolutionFactor", ReadResolutionFactor, 0x0050, 4, Decoding::FirstU16},
    {"ReadSensorConfig", ReadSensorConfig, 0x0084, 4, Decoding::LastBits32},
    {"ReadTotalTravel", ReadTotalTravel, 0x1008, 4, Decoding::U64},
    {"WritePulseLength", WritePulseLength, 0x002A, 0, U16, Encoding::LongU32},
    {"WriteInputBandwidth", WriteInputBandwidth, 0x0090, 0, U16, Encoding::LongU32},
    {"WriteTargetPosition", WriteTargetPosition, 0x002E, 0, U16, Encoding::LongS32},
    {"WriteSensorConfig", WriteSensorConfig, 0x0084, 0, U16, Encoding::BlockU32},
};
constexpr std::size_t kOpCount = sizeof kOps / sizeof kOps[0];

[[noreturn]] void Fail(const Op& op, const char* what) {
  std::fprintf(stderr, "%s: %s\n", op.name, what);
  std::abort();
}

void Expect(bool holds, const Op& op, const char* what) {
  if (!holds) Fail(op, what);
}

std::vector<std::uint8_t> WithCrc(std::vector<std::uint8_t> frame) {
  const std::uint16_t crc = fuzz_reference::Crc(frame);
  frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  frame.push_back(static_cast<std::uint8_t>(crc >> 8));
  return frame;
}

std::uint8_t Hi(std::uint32_t v) { return static_cast<std::uint8_t>((v >> 8) & 0xFF); }
std::uint8_t Lo(std::uint32_t v) { return static_cast<std::uint8_t>(v & 0xFF); }

// The 32-bit pattern a whole argument travels as; nullopt when it may not be sent.
std::optional<std::uint32_t> Bits32(double value, bool isSigned) {
  if (!std::isfinite(value) || std::trunc(value) != value) return std::nullopt;
  if (isSigned) {
    if (value < -2147483648.0 || value > 2147483647.0) return std::nullopt;
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(value));
  }
  if (value < 0 || value > 4294967295.0) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

void Push32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

struct Argument {
  std::int32_t word = 0;
  double value = 0;
};

// The request the operation must send, or nullopt when it must send nothing.
std::optional<std::vector<std::uint8_t>> ExpectedRequest(const Op& op, std::uint8_t slave,
                                                         const Argument& arg) {
  const std::uint16_t reg = op.reg;
  std::vector<std::uint8_t> f{slave};
  if (op.count > 0) {
    f.push_back(op.count == 1 ? 4 : 3);
    f.insert(f.end(), {Hi(reg), Lo(reg), 0, static_cast<std::uint8_t>(op.count)});
    return WithCrc(f);
  }
  switch (op.encoding) {
    case Encoding::None:
      f.insert(f.end(), {6, 0, 0, Hi(op.command), Lo(op.command)});
      return WithCrc(f);
    case Encoding::WordHighFirst:
    case Encoding::WordLowFirst: {
      if (arg.word < 0 || arg.word > 0xFFFF) return std::nullopt;
      const auto w = static_cast<std::uint32_t>(arg.word);
      f.insert(f.end(), {6, Hi(reg), Lo(reg)});
      if (op.encoding == Encoding::WordHighFirst) f.insert(f.end(), {Hi(w), Lo(w)});
      else f.insert(f.end(), {Lo(w), Hi(w)});
      return WithCrc(f);
    }
    case Encoding::LongU32:
    case Encoding::LongS32: {
      const auto bits = Bits32(arg.value, op.encoding == Encoding::LongS32);
      if (!bits) return std::nullopt;
      f.insert(f.end(), {16, Hi(reg), Lo(reg), 0, 2, 4});
      Push32(f, *bits);
      return WithCrc(f);
    }
    case Encoding::BlockU32: {
      const auto bits = Bits32(arg.value, false);
      if (!bits) return std::nullopt;
      f.insert(f.end(), {16, Hi(reg), Lo(reg), 0, 4, 8, 0, 0, 0, 0});
      Push32(f, *bits);
      return WithCrc(f);
    }
  }
  return std::nullopt;
}

std::uint32_t Be32(const std::uint8_t* d) {
  return (std::uint32_t{d[0]} << 24) | (std::uint32_t{d[1]} << 16) | (std::uint32_t{d[2]} << 8) | d[3];
}

constexpr std::int32_t kIntUntouched = 0x5A5A5A5A;
constexpr double kDoubleUntouched = -12345.5;
constexpr std::uint64_t kU64Untouched = 0xDEADBEEFCAFEF00Dull;

struct Outcome {
  Result result;
  bool isRead;
  bool untouched;     // the out-value kept its sentinel
  bool zero;          // the out-value is 0
  bool matches;       // the out-value is the reference decoding of data
};

Outcome Run(const Op& op, Handle h, Slave s, const Argument& arg, const std::uint8_t* data) {
  return std::visit(
      [&](auto fn) -> Outcome {
        using Fn = decltype(fn);
        if constexpr (std::is_same_v<Fn, ReadInt>) {
          std::int32_t v = kIntUntouched;
          const Result r = fn(h, s, v);
          std::int32_t want = 0;
          if (data) {
            if (op.decoding == Decoding::U16 || op.decoding == Decoding::FirstU16)
              want = data[0] * 256 + data[1];
            else
              want = static_cast<std::int32_t>(Be32(data + 4));  // last two registers, same bits
          }
          return {r, true, v == kIntUntouched, v == 0, data && v == want};
        } else if constexpr (std::is_same_v<Fn, ReadDouble>) {
          double v = kDoubleUntouched;
          const Result r = fn(h, s, v);
          double want = 0;
          if (data) {
            const std::uint32_t bits = Be32(data);
            want = op.decoding == Decoding::S32 ? (bits >= 0x80000000u ? static_cast<double>(bits) - 4294967296.0 : bits)
                                                : static_cast<double>(bits);
          }
          return {r, true, v == kDoubleUntouched, v == 0, data && v == want};
        } else if constexpr (std::is_same_v<Fn, ReadU64>) {
          std::uint64_t v = kU64Untouched;
          const Result r = fn(h, s, v);
          const std::uint64_t want = data ? (std::uint64_t{Be32(data)} << 32) | Be32(data + 4) : 0;
          return {r, true, v == kU64Untouched, v == 0, data && v == want};
        } else if constexpr (std::is_same_v<Fn, WriteInt>) {
          return {fn(h, s, arg.word), false, true, false, false};
        } else if constexpr (std::is_same_v<Fn, WriteDouble>) {
          return {fn(h, s, arg.value), false, true, false, false};
        } else {
          return {fn(h, s), false, true, false, false};
        }
      },
      op.call);
}

// What the answer's frame is to the request, judged here apart from the code
// under test. frame: the whole frame, its length as its function code says.
enum class Judged { kShort, kRight, kBadCrc, kForeign, kException };
Judged Judge(const Op& op, const std::vector<std::uint8_t>& request, std::span<const std::uint8_t> frame) {
  if (!fuzz_reference::CrcHolds(frame)) return Judged::kBadCrc;
  if (frame[0] != request[0]) return Judged::kForeign;
  if ((frame[1] & 0x80) != 0) return frame[1] == (request[1] | 0x80) ? Judged::kException : Judged::kForeign;
  if (frame[1] != request[1]) return Judged::kForeign;
  if (op.count > 0) return frame[2] == 2 * op.count ? Judged::kRight : Judged::kForeign;
  for (std::size_t i = 2; i < 6; ++i) {
    if (frame[i] != request[i]) return Judged::kForeign;  // register, then value or count
  }
  return Judged::kRight;
}

using Events = std::vector<LineEvent>;

// Runs one operation on the line as it stands and checks what it did.
// owed: an earlier operation of this input left its answer owed.
void CheckOne(const Op& op, std::uint8_t slaveByte, std::uint8_t mode, std::uint8_t purgeByte,
              const std::uint8_t* argBytes, std::span<std::uint8_t> stream, bool& owed) {
  const std::size_t purgeDrops = purgeByte & 0x3F;
  fuzz::FakeLine& line = fuzz::Line();
  const bool badSlave = (mode & 0x02) != 0;
  const Slave slave = badSlave ? static_cast<Slave>((slaveByte & 1) ? -1 - slaveByte : 256 + slaveByte)
                               : static_cast<Slave>(slaveByte);
  const Handle handle = (mode & 0x04) != 0 ? 0 : line.handle;
  Argument arg;
  std::memcpy(&arg.word, argBytes, sizeof arg.word);
  if ((mode & 0x08) != 0) {
    std::memcpy(&arg.value, argBytes, sizeof arg.value);  // any double, NaN and infinities included
  } else {
    std::int64_t whole = 0;
    std::memcpy(&whole, argBytes, sizeof whole);
    arg.value = static_cast<double>(whole >> (argBytes[7] & 0x1F));  // mostly in or near range
  }
  // A write that reports fewer bytes than the request has (or, by chance, all of them).
  line.writeReports = (mode & 0x01) != 0 ? (mode >> 4) : -1;
  line.purgeDrops = purgeDrops;
  line.written.clear();
  line.events.clear();
  const std::optional<std::vector<std::uint8_t>> request =
      badSlave ? std::nullopt : ExpectedRequest(op, slaveByte, arg);
  // Where the answer starts: a purge before sending discards what is pending.
  std::size_t before = line.taken;
  const bool willSend = handle != 0 && request.has_value();
  // So does the clearing after an owed answer (the read for its rest finds
  // nothing: the short read that owed it took every byte there was).
  const bool purgeFirst = willSend && (op.purgeBefore || owed);
  if (purgeFirst) before += std::min<std::size_t>(purgeDrops, line.incoming.size() - before);
  const std::size_t available = line.incoming.size() - before;

  const std::size_t expectLength = op.count > 0 ? ReadAnswerLength(op.count) : kWriteAnswerLength;
  std::uint8_t* answer = stream.data() + before;
  if (willSend && (purgeByte & 0x40) != 0 && available >= expectLength) {
    answer[0] = slaveByte;
    answer[1] = (*request)[1];
    if (op.count > 0) answer[2] = static_cast<std::uint8_t>(2 * op.count);
    else std::copy_n(request->begin() + 2, 4, answer + 2);
  }
  // The frame is as long as its function code says: 5 bytes for an exception.
  const auto frameLength = [&] {
    return available >= 2 && (answer[1] & 0x80) != 0 ? std::min<std::size_t>(5, expectLength) : expectLength;
  };
  if ((purgeByte & 0x80) != 0 && available >= frameLength()) {
    const std::size_t n = frameLength();
    const std::uint16_t crc = fuzz_reference::Crc(std::span(answer, n - 2));
    answer[n - 2] = static_cast<std::uint8_t>(crc & 0xFF);
    answer[n - 1] = static_cast<std::uint8_t>(crc >> 8);
  }
  const std::size_t frame = frameLength();
  const bool full = available >= frame;
  const Judged verdict = willSend && full ? Judge(op, *request, std::span(answer, frame)) : Judged::kShort;
  const std::uint8_t* data = verdict == Judged::kRight ? answer + 3 : nullptr;

  const Outcome out = Run(op, handle, slave, arg, data);

  if (!request) {
    Expect(out.result == kNoAnswer, op, "a refused argument must give kNoAnswer");
    Expect(line.events.empty(), op, "a refused argument must leave the line alone");
    Expect(out.untouched, op, "a refused argument must leave the value alone");
    return;
  }
  if (handle == 0) {
    Expect(out.result == kNoPort && line.events.empty() && out.untouched, op, "handle 0");
    return;
  }
  Expect(line.written == *request, op, "the request sent differs from the expected frame");

  // What comes before the request: a read for an owed answer's rest (skipped
  // when its time is over, which a slow run may reach), then one purge.
  Events prefix;
  if (owed && !line.events.empty() && line.events.front() == LineEvent::Read) prefix.push_back(LineEvent::Read);
  if (purgeFirst) prefix.push_back(LineEvent::Purge);
  owed = false;
  const bool sentWhole = line.writeReports < 0 || static_cast<std::size_t>(line.writeReports) == request->size();
  auto events = [&](std::initializer_list<LineEvent> rest) {
    Events e = prefix;
    e.insert(e.end(), rest);
    return e;
  };
  if (!sentWhole) {
    Expect(out.result == kNoAnswer && out.untouched, op, "a request cut short must fail");
    Expect(line.events == events({LineEvent::Write}), op, "nothing may be read after a request cut short");
    return;
  }
  if (!full) {
    Expect(out.result == kNoAnswer && out.untouched, op, "a short answer must give kNoAnswer");
    Expect(line.events == events({LineEvent::Write, LineEvent::Read}), op,
           "a short answer must leave its bytes pending");
    Expect(line.taken == line.incoming.size(), op, "the read must take what there is");
    owed = true;
    return;
  }
  // The rule itself: nothing but the request's own answer is success (the
  // reduction wait's damaged answer is read as 0, and only that).
  const bool readAsZero = op.zeroOnBadCrc && verdict == Judged::kBadCrc;
  Expect(out.result != kOk || verdict == Judged::kRight || readAsZero, op,
         "an answer that is not the request's own was taken");
  Events expected;
  if (verdict == Judged::kRight && op.purgeBefore) expected = events({LineEvent::Write, LineEvent::Read});
  else if (verdict == Judged::kRight || verdict == Judged::kException)
    expected = events({LineEvent::Write, LineEvent::Read, LineEvent::Purge});
  else expected = events({LineEvent::Write, LineEvent::Read, LineEvent::Read, LineEvent::Purge});
  Expect(line.events == expected, op,
         "a right answer is followed by a purge (unless purged before), a wrong one by its tail and a purge");
  if (!out.isRead) {
    Expect(out.result == (verdict == Judged::kRight ? kOk : kWrongAnswer), op, "the result of a write");
    return;
  }
  if (verdict == Judged::kRight) {
    Expect(out.result == kOk && out.matches, op, "a read of its own answer must decode its data bytes");
  } else {
    Expect(out.result == (readAsZero ? kOk : kWrongAnswer), op, "the result of a wrong answer");
    Expect(out.zero, op, "a wrong answer must set the value to 0");
  }
}

// The pure helpers on their own: CRC against the bitwise reference, the encodings
// against the decodings.
void CheckPure(std::span<const std::uint8_t> bytes) {
  const Op self{"Crc16", Call{}, 0};
  Expect(Crc16(bytes) == fuzz_reference::Crc(bytes), self, "CRC differs from the reference");
  if (bytes.size() >= 3) Expect(CheckCrc(bytes) == fuzz_reference::CrcHolds(bytes), self, "CheckCrc differs");
  std::vector<std::uint8_t> frame(bytes.begin(), bytes.end());
  frame.resize(frame.size() + 2);
  AppendCrc(frame, bytes.size());
  Expect(CheckCrc(frame) || frame.size() < 3, self, "a frame with its CRC appended must pass");
  if (bytes.size() >= 8) {
    double d = 0;
    std::memcpy(&d, bytes.data(), sizeof d);
    const Op enc{"Encode32", Call{}, 0};
    for (const bool isSigned : {false, true}) {
      const std::optional<Bytes4> b = isSigned ? EncodeSigned32(d) : EncodeUnsigned32(d);
      const std::optional<std::uint32_t> ref = Bits32(d, isSigned);
      Expect(b.has_value() == ref.has_value(), enc, "encodability differs from the reference");
      if (!b) continue;
      Expect(Be32(b->data()) == *ref, enc, "encoded bytes differ from the reference");
      Expect((isSigned ? DecodeSigned32(b->data()) : DecodeUnsigned32(b->data())) == d, enc,
             "decoding the encoding must give the value back");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t ops = 1 + data[0] % 3;
  constexpr std::size_t kHeader = 12;
  if (size < 1 + ops * kHeader) {
    CheckPure(std::span(data + 1, size - 1));
    return 0;
  }
  const std::uint8_t* headers = data + 1;
  std::vector<std::uint8_t> stream(data + 1 + ops * kHeader, data + size);
  fuzz::ResetLine(stream, -1);
  bool owed = false;
  for (std::size_t i = 0; i < ops; ++i) {
    const std::uint8_t* h = headers + i * kHeader;
    CheckOne(kOps[h[0] % kOpCount], h[1], h[2], h[3], h + 4, stream, owed);
  }
  return 0;
}
