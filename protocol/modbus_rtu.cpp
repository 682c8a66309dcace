#include "protocol/modbus_rtu.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>

#include "numeric/number_format.h"
#include "protocol/line_health.h"

namespace protocol {

namespace {

constexpr std::uint8_t High(std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); }
constexpr std::uint8_t Low(std::uint16_t v) { return static_cast<std::uint8_t>(v & 0xFF); }

// A 32-bit argument travels as a double; only a finite whole number in range
// has bytes. Anything else is refused rather than truncated or wrapped: the
// wrong target position or speed would move a real motor.
bool IsWholeInRange(double value, double lowest, double highest) {
  return std::isfinite(value) && value == std::trunc(value) && value >= lowest &&
         value <= highest;
}

constexpr double kTwo24 = 16777216.0;
// The longest answer the drive operations expect: a four-register read.
constexpr std::size_t kLongestAnswer = ReadAnswerLength(4);
constexpr double kMaxUnsigned32 = 4294967295.0;

// A read that came back short leaves the drive's answer, or its rest, owed:
// it may still arrive after the read gave up. Modbus answers carry no register
// number, so if that answer reached the next exchange whole, with its CRC
// intact, it would pass as the answer to a request it never answered (the
// maximum current shown as the minimum, a polled speed that trails its axis by
// one read, a write confirmed by an earlier write's echo). So the exchange
// after a short read first lets the owed bytes in, for as long as one more
// read limit of the failed exchange after it ended, and then clears the line
// before it sends. An answer later than that can still be taken for a later
// one: no timing can rule that out on a line whose answers name nothing.
using Clock = std::chrono::steady_clock;
struct OwedAnswer {
  serial::Handle handle = 0;  // 0: nothing is owed
  std::size_t bytes = 0;      // how many of the answer's bytes had not come
  Clock::time_point until{};  // after this the owed bytes are taken as pending or lost
};
// Exchanges on one port never overlap (their callers hold the bus), so the
// lock only keeps this record itself consistent; it is never held over I/O.
std::mutex gOwedMutex;
OwedAnswer gOwed;

void Owe(serial::Handle handle, std::size_t answerLength, std::size_t got) {
  // The window is the read limit of the answer on this line: a packetizing
  // adapter may hold the rest back for a whole tick of its timer.
  const Clock::time_point until = Clock::now() + serial::ReadLimit(handle, answerLength);
  std::lock_guard lock(gOwedMutex);
  gOwed = {handle, answerLength - got, until};
}

// Takes what this port is owed, if anything; true when the line has to be
// cleared before the next request.
bool SettleOwed(serial::Handle handle) {
  OwedAnswer owed;
  {
    std::lock_guard lock(gOwedMutex);
    if (gOwed.handle != handle) return false;
    owed = gOwed;
    gOwed = {};
  }
  // Once its time is over the owed bytes are there or will not come; else the
  // read ends as they come, or a gap limit after the last piece, or at its own limit.
  if (Clock::now() < owed.until) {
    std::array<std::uint8_t, kLongestAnswer> rest{};
    (void)serial::ReadBytes(handle, std::span(rest).first(std::min(owed.bytes, rest.size())));
  }
  return true;
}

ExchangeOutcome OutcomeOf(Verdict verdict) {
  switch (verdict) {
    case Verdict::kRight: return ExchangeOutcome::kAnswered;
    case Verdict::kShort: return ExchangeOutcome::kNoAnswer;
    case Verdict::kException: return ExchangeOutcome::kException;
    case Verdict::kBadCrc:
    case Verdict::kForeign: return ExchangeOutcome::kWrongAnswer;
  }
  return ExchangeOutcome::kWrongAnswer;
}

std::uint32_t Big32(const std::uint8_t* bytes) {
  return (static_cast<std::uint32_t>(bytes[0]) << 24) | (static_cast<std::uint32_t>(bytes[1]) << 16) |
         (static_cast<std::uint32_t>(bytes[2]) << 8) | static_cast<std::uint32_t>(bytes[3]);
}

}  // namespace

ReadFrame BuildReadRequest(std::uint8_t slave, std::uint8_t function, std::uint16_t reg,
                           std::uint16_t count) {
  ReadFrame frame{slave, function, High(reg), Low(reg), High(count), Low(count), 0, 0};
  AppendCrc(frame, 6);
  return frame;
}

WordWriteFrame BuildWordWriteRequest(std::uint8_t slave, std::uint16_t reg, std::uint8_t byte4,
                                     std::uint8_t byte5) {
  WordWriteFrame frame{slave, kWriteSingle, High(reg), Low(reg), byte4, byte5, 0, 0};
  AppendCrc(frame, 6);
  return frame;
}

LongWriteFrame BuildLongWriteRequest(std::uint8_t slave, std::uint16_t reg, const Bytes4& value) {
  LongWriteFrame frame{slave, kWriteMultiple, High(reg), Low(reg), 0, 2, 4,
                       value[0], value[1], value[2], value[3], 0, 0};
  AppendCrc(frame, 11);
  return frame;
}

BlockWriteFrame BuildBlockWriteRequest(std::uint8_t slave, std::uint16_t reg, const Bytes4& value) {
  // The first two of the four registers always receive 0.
  BlockWriteFrame frame{slave, kWriteMultiple, High(reg), Low(reg), 0, 4, 8, 0, 0, 0, 0,
                        value[0], value[1], value[2], value[3], 0, 0};
  AppendCrc(frame, 15);
  return frame;
}

std::optional<Bytes4> EncodeUnsigned32(double value) {
  if (!IsWholeInRange(value, 0.0, kMaxUnsigned32)) return std::nullopt;
  // The top byte by division (exact: 2^24 is a power of two), the rest from the
  // remainder; for a whole number in range these are the plain big-endian bytes.
  const double top = std::trunc(value / kTwo24);
  const auto rest = static_cast<std::uint32_t>(numeric::RoundHalfEven(value - top * kTwo24));
  return Bytes4{static_cast<std::uint8_t>(top), static_cast<std::uint8_t>(rest >> 16),
                static_cast<std::uint8_t>((rest >> 8) & 0xFF), static_cast<std::uint8_t>(rest & 0xFF)};
}

std::optional<Bytes4> EncodeSigned32(double value) {
  if (!IsWholeInRange(value, -2147483648.0, 2147483647.0)) return std::nullopt;
  if (value >= 0) return EncodeUnsigned32(value);
  // Two's complement: the bits of |v| - 1, inverted.
  std::optional<Bytes4> bytes = EncodeUnsigned32(-value - 1.0);
  if (!bytes) return std::nullopt;
  for (std::uint8_t& b : *bytes) b = static_cast<std::uint8_t>(~b);
  return bytes;
}

std::int32_t DecodeUnsigned16(const std::uint8_t* bytes) { return bytes[0] * 256 + bytes[1]; }

double DecodeUnsigned32(const std::uint8_t* bytes) { return static_cast<double>(Big32(bytes)); }

double DecodeSigned32(const std::uint8_t* bytes) { return DecodeBits32(bytes); }

std::int32_t DecodeBits32(const std::uint8_t* bytes) {
  // Unsigned to signed conversion is modular since C++20: the same 32 bits.
  return static_cast<std::int32_t>(Big32(bytes));
}

std::uint64_t DecodeUnsigned64(const std::uint8_t* bytes) {
  return (static_cast<std::uint64_t>(Big32(bytes)) << 32) | Big32(bytes + 4);
}

std::size_t AnswerFrameLength(std::span<const std::uint8_t> received, std::size_t expected) {
  // A drive refuses a request with its function code's top bit set; no
  // function the tool sends has that bit, so no right answer is cut short.
  const bool exception = received.size() >= 2 && (received[1] & 0x80) != 0;
  return exception ? std::min(expected, kExceptionAnswerLength) : expected;
}

Verdict JudgeAnswer(std::span<const std::uint8_t> request, std::span<const std::uint8_t> received,
                    std::size_t expected) {
  const std::size_t length = AnswerFrameLength(received, expected);
  if (received.size() < length) return Verdict::kShort;
  const std::span<const std::uint8_t> answer = received.first(length);
  // A damaged frame says nothing about whom it answers.
  if (!CheckCrc(answer)) return Verdict::kBadCrc;
  const std::uint8_t function = request[1];
  if (answer[0] != request[0]) return Verdict::kForeign;
  if (answer[1] == (function | 0x80)) return Verdict::kException;
  if (answer[1] != function) return Verdict::kForeign;
  // Modbus answers name no register: a read is known only by its byte count,
  // a write by its echo.
  switch (function) {
    case kReadHolding:
    case kReadInput: {
      const unsigned count = request[4] * 256u + request[5];
      const bool asked = answer[2] == static_cast<std::uint8_t>(2 * count);
      return asked ? Verdict::kRight : Verdict::kForeign;
    }
    case kWriteSingle:     // register and value
    case kWriteMultiple:   // start register and count
      return std::equal(answer.begin() + 2, answer.begin() + 6, request.begin() + 2)
                 ? Verdict::kRight
                 : Verdict::kForeign;
    default:
      return Verdict::kRight;
  }
}

Result Exchange(serial::Handle handle, std::span<const std::uint8_t> request,
                std::span<std::uint8_t> answer, PurgeRule purge, Verdict* verdict) {
  if (handle == 0) return kNoPort;
  const bool owed = SettleOwed(handle);
  if (owed || purge == PurgeRule::BeforeSend) serial::PurgePort(handle, true, true);

  // A request that went out only in part is a failed request: do not go on to
  // read, or a stray answer could make a write that never reached the drive
  // look successful. Such a request is not counted in the line's health: the
  // port failed (an adapter pulled, a write limit run out), no whole request
  // reached the drive, and counting it as unanswered would blame the drive.
  const std::int32_t written = serial::WriteBytes(handle, request);
  if (written <= 0 || static_cast<std::size_t>(written) != request.size()) return kNoAnswer;
  // WriteBytes returns once the request has left the output queue.
  const Clock::time_point sent = Clock::now();

  // One read of the expected answer length, ended early only by an exception
  // answer. A short answer leaves its bytes pending and the rest owed: the
  // next exchange clears them.
  const std::int32_t got = serial::ReadBytes(handle, answer, AnswerFrameLength);
  const Clock::time_point came = Clock::now();
  const std::size_t received = got < 0 ? 0 : static_cast<std::size_t>(got);
  const Verdict judged = JudgeAnswer(request, std::span(answer).first(received), answer.size());
  if (verdict != nullptr) *verdict = judged;
  RecordExchange(request[0], OutcomeOf(judged),
                 std::chrono::duration_cast<std::chrono::microseconds>(came - sent));
  if (judged == Verdict::kShort) {
    Owe(handle, answer.size(), received);
    return kNoAnswer;
  }
  if (judged == Verdict::kRight) {
    if (purge == PurgeRule::AfterAnswer) serial::PurgePort(handle, true, true);
    return kOk;
  }

  // Not this request's answer. Whatever came may be the front of more: a
  // damaged answer most often began with the late bytes of an earlier answer,
  // and the tail of its own answer is still on the wire; another slave's or
  // another request's answer may have our own behind it. Purging now would let
  // that tail spoil the next exchange, and that one the next, for as long as
  // the line is busy. So let the tail in first (the read ends a gap limit of
  // the line after its last piece, or at its limit on a quiet line), then
  // clear the line. This
  // holds for the target read too, which otherwise leaves the line alone after
  // its answer: the exchange after it need not purge before it sends, and a
  // line that has just carried a wrong answer is not to be trusted. A sound
  // exception of this request's slave and function is a whole answer with
  // nothing behind it; waiting out a read limit for its tail would give back
  // the time its early end saved.
  if (judged != Verdict::kException) {
    std::array<std::uint8_t, kLongestAnswer> tail{};
    (void)serial::ReadBytes(handle, std::span(tail).first(std::min(answer.size(), tail.size())));
  }
  serial::PurgePort(handle, true, true);
  return kWrongAnswer;
}

}  // namespace protocol
