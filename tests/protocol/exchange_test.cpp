// The common exchange on a real pseudo-terminal: the test plays the drive and
// decides what comes back and when.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hex_bytes.h"
#include "protocol/drive_protocol.h"
#include "pty_link.h"

namespace {

using namespace protocol;
using prototest::AnswerTo;
using prototest::Clock;
using prototest::Hex;
using prototest::Reply;
using prototest::ToHex;
using prototest::WithCrc;
using std::chrono::milliseconds;
using Request = std::vector<std::uint8_t>;
using Replies = std::vector<Reply>;

// Generous: the suites run in parallel and under sanitizers.
constexpr milliseconds kSlack{500};
// Long enough after the tool's read limit (at most 28 ms here) that the
// answer is surely late.
constexpr milliseconds kLate{150};

Replies Silent(const Request&) { return {}; }

std::vector<std::uint8_t> Damaged(std::vector<std::uint8_t> frame) {
  frame.back() ^= 0xFF;
  return frame;
}

class Exchange : public testing::Test {
 protected:
  prototest::OpenBus bus;
};

// Shapes of exchange, with the length of their expected answer and the value
// each takes from a right answer carrying kRightData. A read reports its
// out-value as a double; it starts at kUntouched, which writes keep.
constexpr double kUntouched = 42;
const std::vector<std::uint8_t> kRightData = Hex("12 34 56 78 9A BC DE F0");
struct ShapeRow {
  const char* name;
  std::function<Result(Handle, double& value)> op;
  std::size_t answerLength;
  double right;
};

template <class T>
std::function<Result(Handle, double&)> ReadShape(Result (*read)(Handle, Slave, T&)) {
  return [read](Handle h, double& value) {
    T v = static_cast<T>(value);
    const Result r = read(h, 1, v);
    value = static_cast<double>(v);
    return r;
  };
}
template <class F, class... A>
std::function<Result(Handle, double&)> WriteShape(F write, A... args) {
  return [write, args...](Handle h, double&) { return write(h, 1, args...); };
}

const std::vector<ShapeRow> kShapes = {
    {"word read", ReadShape(ReadRunSpeed), 7, 0x1234},
    {"long read", ReadShape(ReadActualPosition), 9, 0x12345678},
    {"target read", ReadShape(ReadTargetPosition), 9, 0x12345678},
    {"block read", ReadShape(ReadDeviceId), 13, 0x12345678},
    {"travel read", ReadShape(ReadTotalTravel), 13, static_cast<double>(0x123456789ABCDEF0ull)},
    {"command", WriteShape(CommandHold), 8, kUntouched},
    {"word write", WriteShape(WriteRunSpeed, 100), 8, kUntouched},
    {"control word, low byte first", WriteShape(WriteControlWord, 0x2008), 8, kUntouched},
    {"long write", WriteShape(WriteTargetPosition, -5.0), 8, kUntouched},
    {"block write", WriteShape(WriteSensorConfig, 524288.0), 8, kUntouched},
};

TEST_F(Exchange, NoAnswerGivesOneAfterTheReadLimitAndNotBefore) {
  // No peer: nobody reads the master, so each request waits there for the test.
  for (const ShapeRow& row : kShapes) {
    SCOPED_TRACE(row.name);
    const milliseconds limit{2 + 2 * static_cast<int>(row.answerLength)};
    double value = kUntouched;
    const auto start = Clock::now();
    const Result r = row.op(bus.handle, value);
    const auto elapsed = Clock::now() - start;
    EXPECT_EQ(r, kNoAnswer);
    EXPECT_EQ(value, kUntouched);
    EXPECT_GE(elapsed, limit);
    EXPECT_LE(elapsed, limit + kSlack);
    // The request did go out, whole.
    const std::vector<std::uint8_t> request = prototest::ReadUpTo(bus.pty.master, 17, milliseconds(20));
    EXPECT_TRUE(CheckCrc(request)) << ToHex(request);
  }
}

TEST_F(Exchange, ShortAnswerGivesOneAndLeavesTheValue) {
  prototest::ScriptedPeer peer(bus.pty.master, [](const Request& request) {
    std::vector<std::uint8_t> answer = AnswerTo(request, Hex("01 02 03 04 05 06 07 08"));
    answer.pop_back();
    return Replies{{answer}};
  });
  for (std::size_t i = 0; i < kShapes.size(); ++i) {
    SCOPED_TRACE(kShapes[i].name);
    double value = kUntouched;
    EXPECT_EQ(kShapes[i].op(bus.handle, value), kNoAnswer);
    EXPECT_EQ(value, kUntouched);
    // The short bytes stay pending if they came late; clear them for the next row.
    ASSERT_TRUE(peer.WaitReplies(i + 1, kSlack));
    serial::PurgePort(bus.handle, true, true);
  }
}

TEST_F(Exchange, FullReadAnswerWithBadCrcGivesTwoAndZero) {
  prototest::ScriptedPeer peer(bus.pty.master, [](const Request& request) {
    return Replies{{Damaged(AnswerTo(request, Hex("01 02 03 04 05 06 07 08")))}};
  });
  for (const ShapeRow& row : kShapes) {
    if (row.answerLength == kWriteAnswerLength) continue;
    SCOPED_TRACE(row.name);
    double value = kUntouched;
    EXPECT_EQ(prototest::Patiently(peer, bus.handle, [&] { return row.op(bus.handle, value); }), kBadCrc);
    EXPECT_EQ(value, 0);
  }
  // The value is set to 0, not merely changed.
  std::int32_t word = 42;
  double number = 42;
  std::uint64_t travel = 42;
  EXPECT_EQ(prototest::Patiently(peer, bus.handle, [&] { return ReadSensorConfig(bus.handle, 1, word); }), kBadCrc);
  EXPECT_EQ(word, 0);
  EXPECT_EQ(prototest::Patiently(peer, bus.handle, [&] { return ReadActualSpeed(bus.handle, 1, number); }), kBadCrc);
  EXPECT_EQ(number, 0);
  EXPECT_EQ(prototest::Patiently(peer, bus.handle, [&] { return ReadTotalTravel(bus.handle, 1, travel); }), kBadCrc);
  EXPECT_EQ(travel, 0u);
}

// Only an answer whose CRC fails reads as 0 with success; a sound answer that
// is not this read's fails as every read does.
TEST_F(Exchange, ReductionWaitReadsADamagedAnswerAsZeroWithSuccess) {
  using Answer = std::vector<std::uint8_t> (*)(const Request&);
  struct Row {
    const char* name;
    Answer answer;
    Result result;
    std::int32_t value;
  };
  const std::vector<Row> rows = {
      {"damaged", [](const Request& r) { return Damaged(AnswerTo(r, Hex("01 F4"))); }, kOk, 0},
      {"good", [](const Request& r) { return AnswerTo(r, Hex("01 F4")); }, kOk, 500},
      // A short answer still fails: only the CRC rule differs.
      {"short", [](const Request&) { return Hex("01 04 02 01 F4 00"); }, kNoAnswer, 42},
      {"another slave's", [](const Request&) { return WithCrc(Hex("02 04 02 01 F4")); }, kWrongAnswer, 0},
      {"another byte count", [](const Request&) { return WithCrc(Hex("01 04 04 01 F4")); }, kWrongAnswer, 0},
      {"exception", [](const Request&) { return WithCrc(Hex("01 84 04")); }, kWrongAnswer, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    prototest::ScriptedPeer peer(bus.pty.master, [&row](const Request& r) { return Replies{{row.answer(r)}}; });
    std::int32_t value = 42;
    const Result result = row.result == kNoAnswer
                              ? ReadReductionWait(bus.handle, 1, value)
                              : prototest::Patiently(peer, bus.handle, [&] { return ReadReductionWait(bus.handle, 1, value); });
    EXPECT_EQ(result, row.result);
    EXPECT_EQ(value, row.value);
    ASSERT_TRUE(peer.WaitReplies(1, kSlack)) << "the drive's answer never reached the line";
    serial::PurgePort(bus.handle, true, true);
  }
  // The same damage on its neighbour register is a CRC failure.
  prototest::ScriptedPeer peer(bus.pty.master, [](const Request& r) {
    return Replies{{Damaged(AnswerTo(r, Hex("01 F4")))}};
  });
  std::int32_t value = 42;
  EXPECT_EQ(prototest::Patiently(peer, bus.handle, [&] { return ReadCurrentReduction(bus.handle, 1, value); }), kBadCrc);
  EXPECT_EQ(value, 0);
}

// The right answer with its CRC made anew after `change`.
std::vector<std::uint8_t> Resealed(std::vector<std::uint8_t> answer,
                                   const std::function<void(std::vector<std::uint8_t>&)>& change) {
  answer.resize(answer.size() - 2);
  change(answer);
  return WithCrc(answer);
}

// Bytes of the answer's length that hold no frame: neither the whole nor, when
// the second byte has its top bit set, the first five pass their CRC.
std::vector<std::uint8_t> Noise(std::size_t length) {
  std::vector<std::uint8_t> bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(0x35 + 73 * i);
  return bytes;
}

// A way an answer can fail to be the request's own. `spoil` gets the request
// and its right answer; nullopt: the fault has no meaning for that shape.
struct WrongAnswerRow {
  const char* name;
  std::function<std::optional<std::vector<std::uint8_t>>(const Request&, const std::vector<std::uint8_t>&)> spoil;
};

bool IsRead(const Request& request) { return request[1] == kReadHolding || request[1] == kReadInput; }

const std::vector<WrongAnswerRow> kWrongAnswers = {
    {"another slave's address",
     [](const Request&, const std::vector<std::uint8_t>& right) {
       return std::optional(Resealed(right, [](auto& a) { a[0] = 3; }));
     }},
    {"another function",
     [](const Request& request, const std::vector<std::uint8_t>& right) {
       const std::uint8_t other = request[1] == kReadInput      ? kReadHolding
                                  : request[1] == kReadHolding  ? kReadInput
                                  : request[1] == kWriteSingle  ? kWriteMultiple
                                                                : kWriteSingle;
       return std::optional(Resealed(right, [other](auto& a) { a[1] = other; }));
     }},
    {"another byte count",
     [](const Request& request, const std::vector<std::uint8_t>& right) -> std::optional<std::vector<std::uint8_t>> {
       if (!IsRead(request)) return std::nullopt;
       return Resealed(right, [](auto& a) { a[2] += 2; });
     }},
    {"another register echoed",
     [](const Request& request, const std::vector<std::uint8_t>& right) -> std::optional<std::vector<std::uint8_t>> {
       if (IsRead(request)) return std::nullopt;
       return Resealed(right, [](auto& a) { a[3] ^= 0x01; });
     }},
    {"another value echoed",
     [](const Request& request, const std::vector<std::uint8_t>& right) -> std::optional<std::vector<std::uint8_t>> {
       if (request[1] != kWriteSingle) return std::nullopt;
       return Resealed(right, [](auto& a) { a[4] ^= 0x80; });
     }},
    {"another count echoed",
     [](const Request& request, const std::vector<std::uint8_t>& right) -> std::optional<std::vector<std::uint8_t>> {
       if (request[1] != kWriteMultiple) return std::nullopt;
       return Resealed(right, [](auto& a) { a[5] += 1; });
     }},
    {"broken CRC",
     [](const Request&, const std::vector<std::uint8_t>& right) { return std::optional(Damaged(right)); }},
    {"noise", [](const Request&, const std::vector<std::uint8_t>& right) { return std::optional(Noise(right.size())); }},
    {"exception",
     [](const Request& request, const std::vector<std::uint8_t>&) {
       return std::optional(WithCrc({request[0], static_cast<std::uint8_t>(request[1] | 0x80), 0x04}));
     }},
};

// Every way an answer can be wrong, for every shape of exchange: the exchange
// fails with 2, a read's value becomes 0, and the line is left clean, so that
// the next exchange takes its own right answer.
TEST_F(Exchange, OnlyTheRequestsOwnAnswerConfirmsIt) {
  for (const std::size_t length : {std::size_t{7}, std::size_t{8}, std::size_t{9}, std::size_t{13}}) {
    const std::vector<std::uint8_t> noise = Noise(length);
    ASSERT_FALSE(CheckCrc(noise));
    ASSERT_FALSE((noise[1] & 0x80) != 0 && CheckCrc(std::span(noise).first(5)));
  }
  std::atomic<const WrongAnswerRow*> wrong{nullptr};
  prototest::ScriptedPeer peer(bus.pty.master, [&](const Request& request) {
    const std::vector<std::uint8_t> right = AnswerTo(request, kRightData);
    const WrongAnswerRow* row = wrong.load();
    return Replies{{row == nullptr ? right : row->spoil(request, right).value_or(right)}};
  });
  for (const ShapeRow& shape : kShapes) {
    for (const WrongAnswerRow& row : kWrongAnswers) {
      SCOPED_TRACE(std::string(shape.name) + ", " + row.name);
      wrong = &row;
      double value = kUntouched;
      const Result r = prototest::Patiently(peer, bus.handle, [&] { return shape.op(bus.handle, value); });
      const Request request = peer.Requests().back();
      if (!row.spoil(request, AnswerTo(request, kRightData))) {
        EXPECT_EQ(r, kOk) << "a fault this shape cannot have spoiled its answer";
        continue;
      }
      EXPECT_EQ(r, kWrongAnswer);
      EXPECT_EQ(value, IsRead(request) ? 0 : kUntouched);
      EXPECT_EQ(prototest::Pending(bus.pty.slave), 0u) << "the wrong answer was left on the line";

      wrong = nullptr;
      value = kUntouched;
      EXPECT_EQ(prototest::Patiently(peer, bus.handle, [&] { return shape.op(bus.handle, value); }), kOk);
      EXPECT_EQ(value, shape.right);
    }
  }
}

// A sound answer that is not the request's may have the request's own answer
// right behind it. The exchange lets that in before it purges, whatever its
// purge rule, or it would be taken for the next exchange's answer.
TEST_F(Exchange, WrongAnswerLetsWhatFollowsInBeforeThePurge) {
  std::atomic<int> asked{0};
  prototest::ScriptedPeer peer(bus.pty.master, [&](const Request& request) {
    const std::vector<std::uint8_t> own = AnswerTo(request, kRightData);
    if (asked++ > 0) return Replies{{own}};
    std::vector<std::uint8_t> other = own;
    other[0] = 2;
    // The own answer comes 4 ms after the other, past the 2 ms pause that ends a read.
    return Replies{{WithCrc({other.begin(), other.end() - 2})}, {own, milliseconds(4)}};
  });
  for (const ShapeRow& shape : {kShapes[0], kShapes[2]}) {  // purged after, purged before
    SCOPED_TRACE(shape.name);
    asked = 0;
    const std::size_t before = peer.RepliesWritten();
    double value = kUntouched;
    EXPECT_EQ(shape.op(bus.handle, value), kWrongAnswer);
    EXPECT_EQ(value, 0);
    ASSERT_TRUE(peer.WaitReplies(before + 2, kSlack));
    EXPECT_EQ(prototest::Pending(bus.pty.slave), 0u) << "the own answer came after the purge";
    EXPECT_EQ(prototest::Patiently(peer, bus.handle, [&] { return shape.op(bus.handle, value); }), kOk);
    EXPECT_EQ(value, shape.right);
  }
}

// An exception answer is shorter than every answer the tool expects; the
// read ends at its last byte instead of waiting for bytes that never come.
// With an interval of 1 s between bytes, waiting would take that long.
TEST_F(Exchange, ExceptionAnswerEndsTheExchangeAtItsLastByte) {
  ASSERT_EQ(serial::SetTimeouts(bus.handle, 1000, 3), -1);
  prototest::ScriptedPeer peer(bus.pty.master, [](const Request& request) {
    return Replies{{WithCrc({request[0], static_cast<std::uint8_t>(request[1] | 0x80), 0x02})}};
  });
  for (const ShapeRow& shape : {kShapes[3], kShapes[5], kShapes[8]}) {
    SCOPED_TRACE(shape.name);
    double value = kUntouched;
    const auto start = Clock::now();
    EXPECT_EQ(shape.op(bus.handle, value), kWrongAnswer);
    EXPECT_LT(Clock::now() - start, kSlack);
    EXPECT_EQ(prototest::Pending(bus.pty.slave), 0u);
  }
}

// An answer that comes after its read gave up is never taken for the next
// exchange's answer, whether it comes while that exchange is starting or came
// long before it: the next exchange lets it in and clears the line before it
// sends. Taking it would show one register's value as another's (both answers
// have the same shape and a sound CRC) or confirm a write that the drive never
// answered.
TEST_F(Exchange, LateAnswerIsNeverTakenForTheNextExchangesAnswer) {
  // The position read gives up 29 ms after its write began (9 ms of request at
  // 9600 baud, then 20 ms); this answer comes 7 ms later, well within the one
  // more limit for which the next exchange waits for it.
  constexpr milliseconds kJustLate{36};
  std::atomic<milliseconds::rep> lateMs{0};
  prototest::ScriptedPeer peer(bus.pty.master, [&](const Request& request) {
    const std::uint16_t reg = request[2] * 256 + request[3];
    if (request[1] == 3 && reg == 0x002C)  // actual position 1000, late
      return Replies{{AnswerTo(request, Hex("00 00 03 E8")), milliseconds(lateMs.load())}};
    if (request[1] == 3 && reg == 0x003C) return Replies{{AnswerTo(request, Hex("00 00 00 4D"))}};  // 77
    if (request[1] == 4 && reg == 0x0040) return Replies{{AnswerTo(request, Hex("04 D2"))}};        // 1234
    if (request[1] == 6 && reg == 0x0000) return Replies{{AnswerTo(request)}};                      // a command
    return Replies{};  // the actual speed and the start speed go unanswered
  });
  struct Next {
    const char* name;
    bool answered;
    std::function<Result(double&)> op;
    Result expected;
    double value;  // expected out-value; 42: untouched
  };
  const std::vector<Next> nexts = {
      {"read of the same shape", true,
       [&](double& v) { return ReadPositionDeviation(bus.handle, 1, v); }, kOk, 77},
      {"unanswered read of the same shape", false,
       [&](double& v) { return ReadActualSpeed(bus.handle, 1, v); }, kNoAnswer, 42},
      {"shorter read", true,
       [&](double& v) {
         std::int32_t word = 42;
         const Result r = ReadRunSpeed(bus.handle, 1, word);
         v = word;
         return r;
       },
       kOk, 1234},
      {"unanswered write", false, [&](double&) { return WriteStartSpeed(bus.handle, 1, 7); }, kNoAnswer, 42},
      {"command", true, [&](double&) { return CommandEnable(bus.handle, 1); }, kOk, 42},
  };
  for (const bool arrivedBefore : {false, true}) {
    lateMs = arrivedBefore ? kLate.count() : kJustLate.count();
    for (const Next& next : nexts) {
      SCOPED_TRACE(std::string(next.name) + (arrivedBefore ? ", late answer already there" : ", late answer on its way"));
      double position = 42;
      const std::size_t before = peer.RepliesWritten();
      EXPECT_EQ(ReadActualPosition(bus.handle, 1, position), kNoAnswer);
      EXPECT_EQ(position, 42);
      if (arrivedBefore) {
        ASSERT_TRUE(peer.WaitReplies(before + 1, kLate + kSlack));
        ASSERT_TRUE(prototest::WaitPending(bus.pty.slave, 9, kSlack));
      }
      double value = 42;
      const Result r = next.answered
                           ? prototest::Patiently(peer, bus.handle, [&] { return next.op(value); })
                           : next.op(value);
      EXPECT_EQ(r, next.expected);
      EXPECT_EQ(value, next.value);
      // The late answer is in and gone; nothing is left for the exchange after.
      ASSERT_TRUE(peer.WaitReplies(before + (next.answered ? 2 : 1), kLate + kSlack));
      std::int32_t word = 42;
      EXPECT_EQ(prototest::Patiently(peer, bus.handle, [&] { return ReadRunSpeed(bus.handle, 1, word); }), kOk);
      EXPECT_EQ(word, 1234);
      EXPECT_EQ(prototest::Pending(bus.pty.slave), 0u);
    }
  }
}

// A full-length answer with a wrong CRC may be followed by more of itself (a
// stray byte before it pushed its end out of the read). The exchange lets that
// tail in before it purges, or the tail would be the start of the next answer.
TEST_F(Exchange, DamagedAnswerLetsItsTailInBeforeThePurge) {
  std::atomic<int> asked{0};
  prototest::ScriptedPeer peer(bus.pty.master, [&](const Request& request) {
    const std::vector<std::uint8_t> answer = AnswerTo(request, Hex("00 00 00 07"));
    if (asked++ > 0) return Replies{{answer}};
    // Three stray bytes, then the answer, whose last three bytes come 4 ms
    // after the rest, past the 2 ms pause that ends a read.
    std::vector<std::uint8_t> first = {0x55, 0x55, 0x55};
    first.insert(first.end(), answer.begin(), answer.end() - 3);
    return Replies{{first}, {std::vector<std::uint8_t>(answer.end() - 3, answer.end()), milliseconds(4)}};
  });
  double value = 42;
  EXPECT_EQ(ReadActualPosition(bus.handle, 1, value), kBadCrc);
  EXPECT_EQ(value, 0);
  ASSERT_TRUE(peer.WaitReplies(2, kSlack));
  EXPECT_EQ(prototest::Pending(bus.pty.slave), 0u) << "the tail came after the purge";
  EXPECT_EQ(prototest::Patiently(peer, bus.handle, [&] { return ReadActualPosition(bus.handle, 1, value); }), kOk);
  EXPECT_EQ(value, 7);
}

TEST_F(Exchange, CommonExchangePurgesAfterTheAnswer) {
  prototest::ScriptedPeer peer(bus.pty.master, [](const Request& request) {
    std::vector<std::uint8_t> bytes = AnswerTo(request, Hex("00 00 00 07"));
    bytes.push_back(0xAA);  // trailing noise in the same burst
    bytes.push_back(0xBB);
    return Replies{{bytes}};
  });
  double value = 42;
  EXPECT_EQ(prototest::Patiently(peer, bus.handle, [&] { return ReadActualPosition(bus.handle, 1, value); }), kOk);
  EXPECT_EQ(value, 7);
  EXPECT_EQ(prototest::Pending(bus.pty.slave), 0u);
}

TEST_F(Exchange, TargetReadPurgesBeforeSendingAndNotAfter) {
  prototest::ScriptedPeer peer(bus.pty.master, [](const Request& request) {
    std::vector<std::uint8_t> bytes = AnswerTo(request, Hex("FF FF FF 38"));  // -200
    bytes.push_back(0xAA);
    bytes.push_back(0xBB);
    return Replies{{bytes}};
  });
  // A complete, valid stale answer of another value waits on the line.
  prototest::WriteAll(bus.pty.master, WithCrc(Hex("01 03 04 00 00 00 6F")));  // 111
  ASSERT_TRUE(prototest::WaitPending(bus.pty.slave, 9, kSlack));

  double value = 42;
  EXPECT_EQ(prototest::Patiently(peer, bus.handle, [&] { return ReadTargetPosition(bus.handle, 1, value); }), kOk);
  EXPECT_EQ(value, -200);
  // The trailing bytes of its own answer are left for the next exchange.
  EXPECT_TRUE(prototest::WaitPending(bus.pty.slave, 2, kSlack));
  EXPECT_EQ(prototest::Pending(bus.pty.slave), 2u);
}

TEST_F(Exchange, NoPortSendsNothing) {
  prototest::ScriptedPeer peer(bus.pty.master, Silent);
  for (const ShapeRow& row : kShapes) {
    SCOPED_TRACE(row.name);
    double value = kUntouched;
    EXPECT_EQ(row.op(0, value), kNoPort);
    EXPECT_EQ(value, kUntouched);
  }
  EXPECT_EQ(ToHex(prototest::ReadUntilQuiet(bus.pty.master, milliseconds(20))), "");
  EXPECT_TRUE(peer.Requests().empty());
}

TEST_F(Exchange, ClosedPortGivesOneAtOnce) {
  // A handle that is no longer open: the write reports nothing sent.
  const serial::Handle stale = bus.handle;
  serial::ClosePort(stale);
  bus.handle = 0;
  for (const ShapeRow& row : kShapes) {
    SCOPED_TRACE(row.name);
    // "At once" means without waiting out the read limit of the answer (16 to
    // 28 ms here), let alone the write limit before it. An exchange that waits
    // either does so on every try; a loaded machine delays only some. So the
    // fastest of a few tries must stay below the read limit.
    const milliseconds readLimit{2 + 2 * static_cast<int>(row.answerLength)};
    auto fastest = Clock::duration::max();
    for (int i = 0; i < 5; ++i) {
      double value = kUntouched;
      const auto start = Clock::now();
      EXPECT_EQ(row.op(stale, value), kNoAnswer);
      fastest = std::min(fastest, Clock::now() - start);
      EXPECT_EQ(value, kUntouched);
    }
    EXPECT_LT(fastest, readLimit);
  }
}

}  // namespace
