// The common exchange on a real pseudo-terminal: the test plays the drive and
// decides what comes back and when.

#include <gtest/gtest.h>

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

// An answer that comes after its read gave up stays on the line and is taken
// as the start of the next exchange's answer; that exchange's purge then
// clears the rest, so the one after is clean again.
TEST_F(Exchange, LateAnswerIsReadByTheNextExchangeWhosePurgeClearsTheLine) {
  // The peer answers by register, not by turn: the second exchange ends on the
  // stale bytes at once, and its purge may drop its own request before the
  // peer has read it (a pty has no wire to hold it).
  prototest::ScriptedPeer peer(bus.pty.master, [](const Request& request) {
    const std::uint16_t reg = request[2] * 256 + request[3];
    if (reg == 0x002C) return Replies{{AnswerTo(request, Hex("00 00 03 E8")), kLate}};  // 9 bytes, late
    if (reg == 0x0041) return Replies{{AnswerTo(request, Hex("04 D2"))}};               // 1234
    return Replies{};
  });
  struct Row {
    const char* name;
    std::function<Result()> second;
    Result expected;
  };
  std::int32_t word = 42;
  const std::vector<Row> rows = {
      {"read", [&] { return ReadRunSpeed(bus.handle, 1, word); }, kBadCrc},
      {"write", [&] { return WriteRunSpeed(bus.handle, 1, 7); }, kOk},
      {"command", [&] { return CommandHold(bus.handle, 1); }, kOk},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    double position = 42;
    const std::size_t before = peer.RepliesWritten();
    EXPECT_EQ(ReadActualPosition(bus.handle, 1, position), kNoAnswer);
    EXPECT_EQ(position, 42);
    ASSERT_TRUE(peer.WaitReplies(before + 1, kLate + kSlack));
    ASSERT_TRUE(prototest::WaitPending(bus.pty.slave, 9, kSlack));

    word = 42;
    EXPECT_EQ(row.second(), row.expected);
    if (row.expected == kBadCrc) {
      EXPECT_EQ(word, 0);
    }
    EXPECT_EQ(prototest::Pending(bus.pty.slave), 0u);  // the stale rest is gone

    std::int32_t value = 42;
    EXPECT_EQ(prototest::Patiently(peer, bus.handle, [&] { return ReadStartSpeed(bus.handle, 1, value); }), kOk);
    EXPECT_EQ(value, 1234);
  }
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
