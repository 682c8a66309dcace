// The common exchange on a real pseudo-terminal: the test plays the drive and
// decides what comes back and when.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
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

// Shapes of exchange, with the length of their expected answer.
struct ShapeRow {
  const char* name;
  std::function<Result(Handle, bool& untouched)> op;
  std::size_t answerLength;
};

template <class T, class R>
std::function<Result(Handle, bool&)> ReadShape(R (*read)(Handle, Slave, T&)) {
  return [read](Handle h, bool& untouched) {
    T value{42};
    const Result r = read(h, 1, value);
    untouched = value == T{42};
    return r;
  };
}
template <class F, class... A>
std::function<Result(Handle, bool&)> WriteShape(F write, A... args) {
  return [write, args...](Handle h, bool& untouched) {
    untouched = true;
    return write(h, 1, args...);
  };
}

const std::vector<ShapeRow> kShapes = {
    {"word read", ReadShape(ReadRunSpeed), 7},
    {"long read", ReadShape(ReadActualPosition), 9},
    {"target read", ReadShape(ReadTargetPosition), 9},
    {"block read", ReadShape(ReadDeviceId), 13},
    {"travel read", ReadShape(ReadTotalTravel), 13},
    {"command", WriteShape(CommandHold), 8},
    {"word write", WriteShape(WriteRunSpeed, 100), 8},
    {"long write", WriteShape(WriteTargetPosition, -5.0), 8},
    {"block write", WriteShape(WriteSensorConfig, 524288.0), 8},
};

TEST_F(Exchange, NoAnswerGivesOneAfterTheReadLimitAndNotBefore) {
  // No peer: nobody reads the master, so each request waits there for the test.
  for (const ShapeRow& row : kShapes) {
    SCOPED_TRACE(row.name);
    const milliseconds limit{2 + 2 * static_cast<int>(row.answerLength)};
    bool untouched = false;
    const auto start = Clock::now();
    const Result r = row.op(bus.handle, untouched);
    const auto elapsed = Clock::now() - start;
    EXPECT_EQ(r, kNoAnswer);
    EXPECT_TRUE(untouched);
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
    bool untouched = false;
    EXPECT_EQ(kShapes[i].op(bus.handle, untouched), kNoAnswer);
    EXPECT_TRUE(untouched);
    // The short bytes stay pending if they came late; clear them for the next row.
    ASSERT_TRUE(peer.WaitReplies(i + 1, kSlack));
    serial::PurgePort(bus.handle, true, true);
  }
}

TEST_F(Exchange, ExceptionAnswerIsShortAndGivesOne) {
  prototest::ScriptedPeer peer(bus.pty.master, [](const Request& request) {
    return Replies{{WithCrc({request[0], static_cast<std::uint8_t>(request[1] | 0x80), 0x02})}};
  });
  std::int32_t value = 42;
  EXPECT_EQ(ReadErrorCode(bus.handle, 1, value), kNoAnswer);
  EXPECT_EQ(value, 42);
}

TEST_F(Exchange, FullReadAnswerWithBadCrcGivesTwoAndZero) {
  prototest::ScriptedPeer peer(bus.pty.master, [](const Request& request) {
    return Replies{{Damaged(AnswerTo(request, Hex("01 02 03 04 05 06 07 08")))}};
  });
  for (const ShapeRow& row : kShapes) {
    if (row.answerLength == kWriteAnswerLength) continue;
    SCOPED_TRACE(row.name);
    bool untouched = true;
    EXPECT_EQ(prototest::Patiently(peer, bus.handle, [&] { return row.op(bus.handle, untouched); }), kBadCrc);
    EXPECT_FALSE(untouched);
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
    peer.WaitReplies(1, kSlack);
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

// Only the CRC is checked: the slave address, function and byte count of an
// answer are taken as they come.
TEST_F(Exchange, AnswerFieldsOtherThanTheCrcAreNotChecked) {
  struct Row {
    const char* answer;  // without its CRC
    std::int32_t value;
  };
  for (const Row& row : {Row{"05 04 02 12 34", 0x1234}, Row{"01 03 02 12 34", 0x1234},
                         Row{"01 04 09 12 34", 0x1234}, Row{"01 84 02 00 07", 7}}) {
    SCOPED_TRACE(row.answer);
    const std::vector<std::uint8_t> answer = WithCrc(Hex(row.answer));
    prototest::ScriptedPeer peer(bus.pty.master, [&answer](const Request&) { return Replies{{answer}}; });
    std::int32_t value = 42;
    EXPECT_EQ(prototest::Patiently(peer, bus.handle, [&] { return ReadRunSpeed(bus.handle, 1, value); }), kOk);
    EXPECT_EQ(value, row.value);
  }
}

TEST_F(Exchange, WriteAnswerIsCountedNotExamined) {
  prototest::ScriptedPeer peer(bus.pty.master, [](const Request& request) {
    return Replies{{Damaged(AnswerTo(request))}};
  });
  for (const ShapeRow& row : kShapes) {
    if (row.answerLength != kWriteAnswerLength) continue;
    SCOPED_TRACE(row.name);
    bool untouched = false;
    EXPECT_EQ(prototest::Patiently(peer, bus.handle, [&] { return row.op(bus.handle, untouched); }), kOk);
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
    bool untouched = false;
    EXPECT_EQ(row.op(0, untouched), kNoPort);
    EXPECT_TRUE(untouched);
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
    bool untouched = false;
    const auto start = Clock::now();
    EXPECT_EQ(row.op(stale, untouched), kNoAnswer);
    EXPECT_TRUE(untouched);
    EXPECT_LE(Clock::now() - start, kSlack);
  }
}

}  // namespace
