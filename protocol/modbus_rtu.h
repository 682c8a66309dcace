#pragma once
// Modbus RTU framing shared by every drive operation: CRC-16/MODBUS, request
// frames of the four shapes, value encodings both ways, and the common exchange.
// Pure byte work except Exchange*, which goes through serial/.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "serial/serial_port.h"

namespace protocol {

// Result of every drive operation.
using Result = std::int32_t;
inline constexpr Result kNoPort = -1;       // handle 0: nothing sent
inline constexpr Result kOk = 0;
inline constexpr Result kNoAnswer = 1;      // answer missing or short, or nothing could be sent
inline constexpr Result kWrongAnswer = 2;   // an answer came, but not this request's (Exchange)
inline constexpr Result kBadCrc = kWrongAnswer;  // the same code: a damaged answer is one case

inline constexpr std::uint8_t kReadHolding = 3;   // 32/64-bit table
inline constexpr std::uint8_t kReadInput = 4;     // 16-bit table
inline constexpr std::uint8_t kWriteSingle = 6;
inline constexpr std::uint8_t kWriteMultiple = 16;

// CRC-16/MODBUS of bytes: init 0xFFFF, reflected polynomial 0xA001, no final XOR.
std::uint16_t Crc16(std::span<const std::uint8_t> bytes);
// Stores the CRC of frame[0..n) at frame[n] (low byte) and frame[n + 1] (high byte).
void AppendCrc(std::span<std::uint8_t> frame, std::size_t n);
// True when the last two bytes of answer are the CRC (low, high) of the rest.
bool CheckCrc(std::span<const std::uint8_t> answer);

using ReadFrame = std::array<std::uint8_t, 8>;
using WordWriteFrame = std::array<std::uint8_t, 8>;
using LongWriteFrame = std::array<std::uint8_t, 13>;
using BlockWriteFrame = std::array<std::uint8_t, 17>;
using Bytes4 = std::array<std::uint8_t, 4>;

ReadFrame BuildReadRequest(std::uint8_t slave, std::uint8_t function, std::uint16_t reg,
                           std::uint16_t count);
// Function 6 with data bytes 4 and 5 as given (callers choose the byte order).
WordWriteFrame BuildWordWriteRequest(std::uint8_t slave, std::uint16_t reg, std::uint8_t byte4,
                                     std::uint8_t byte5);
// Function 16, two registers, value most significant byte first.
LongWriteFrame BuildLongWriteRequest(std::uint8_t slave, std::uint16_t reg, const Bytes4& value);
// Function 16, four registers: four zero bytes, then the value.
BlockWriteFrame BuildBlockWriteRequest(std::uint8_t slave, std::uint16_t reg, const Bytes4& value);

// Sending encodings; nullopt when the value cannot be encoded (not a whole
// number, or out of range), in which case nothing may be sent.
std::optional<Bytes4> EncodeUnsigned32(double value);  // 0 .. 4294967295
std::optional<Bytes4> EncodeSigned32(double value);    // -2147483648 .. 2147483647

// Receiving decodings of big-endian data bytes.
std::int32_t DecodeUnsigned16(const std::uint8_t* bytes);  // 2 bytes
double DecodeUnsigned32(const std::uint8_t* bytes);        // 4 bytes
double DecodeSigned32(const std::uint8_t* bytes);          // 4 bytes, two's complement
std::uint64_t DecodeUnsigned64(const std::uint8_t* bytes); // 8 bytes
// 4 bytes as one 32-bit bit field: a value of 2^31 or more keeps its bits
// (two's complement) instead of failing to fit, so bit tests still hold.
std::int32_t DecodeBits32(const std::uint8_t* bytes);

// Expected answer lengths.
inline constexpr std::size_t kWriteAnswerLength = 8;
inline constexpr std::size_t ReadAnswerLength(std::uint16_t count) { return 5 + 2 * count; }
// slave, function | 0x80, exception code, CRC low, CRC high.
inline constexpr std::size_t kExceptionAnswerLength = 5;

// How long the answer that begins with `received` is, when `expected` bytes
// are expected: an exception answer (function code with its top bit set) is
// kExceptionAnswerLength, anything else as long as expected. Shaped for
// serial::ReadBytes, so that an exception ends the read at its last byte.
std::size_t AnswerFrameLength(std::span<const std::uint8_t> received, std::size_t expected);

// What the bytes that came for a request are.
enum class Verdict {
  kRight,      // this request's own answer
  kShort,      // fewer bytes than their frame has (AnswerFrameLength)
  kBadCrc,     // a whole frame whose CRC fails
  kForeign,    // a sound frame that answers something else: another slave address or
               // function, a read's byte count other than 2 x the count asked for, a
               // function 6 echo other than the request's register and value, a
               // function 16 echo other than its start register and count
  kException,  // a sound exception answer of this request's slave and function
};
// Judges `received` (the bytes that came, from the first) as the answer to
// `request` (a whole request frame), whose normal answer is `expected` bytes.
Verdict JudgeAnswer(std::span<const std::uint8_t> request, std::span<const std::uint8_t> received,
                    std::size_t expected);

// Where the exchange discards pending traffic after a right answer.
enum class PurgeRule { AfterAnswer, BeforeSend };

// The common exchange: send request (already carrying its CRC), read its
// answer of answer.size() bytes in one read, and take it only when it is this
// request's own (JudgeAnswer). Returns kNoPort, kNoAnswer, kWrongAnswer or kOk;
// `verdict`, when given, gets the judgement of what came (left alone when no
// read was made).
//  - handle 0: kNoPort, nothing sent.
//  - the request did not go out whole (WriteBytes reports fewer bytes than the
//    request has): kNoAnswer at once, nothing read.
//  - fewer answer bytes than their frame has within the read limit: kNoAnswer,
//    and nothing is discarded now. The answer is then owed: the next exchange
//    on the port first reads what is missing of it (only while one more read
//    limit of this exchange has not passed since it ended), then purges both
//    directions before it sends, so a late answer is never taken for its own.
//  - an exception answer ends the read at its fifth byte, not at the limit.
//  - kRight: kOk. AfterAnswer: both directions are purged after it;
//    BeforeSend: both are purged before sending, and not after.
//  - anything else that came whole: kWrongAnswer, whatever the purge rule.
//    The rest of the line's traffic is let in first (up to answer.size() more
//    bytes, ending a gap limit after the last or at the read limit on a quiet
//    line; both limits are the port's, serial/line_kind.h),
//    then both directions are purged; a sound exception answer, which is whole
//    by itself, is purged at once.
Result Exchange(serial::Handle handle, std::span<const std::uint8_t> request,
                std::span<std::uint8_t> answer, PurgeRule purge = PurgeRule::AfterAnswer,
                Verdict* verdict = nullptr);

}  // namespace protocol
