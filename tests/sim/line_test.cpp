// The simulator's line as a raw byte stream: framing by function and length,
// frames that must stay unanswered, stalls, several requests at once, pacing,
// and a tool that closes and reopens its side.

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

#include "tests/sim/sim_test_support.h"

namespace simtest {
namespace {

// Function 4 reads one register, 0x0040, of drive 1. Its answer is 7 bytes: address, function, a
// byte count of 2, the two data bytes and the CRC.
const std::vector<std::uint8_t> kReadRunSpeed = WithCrc({1, 4, 0x00, 0x40, 0x00, 0x01});
// Function 3 reads two registers from 0x002C of drive 2, so its answer is 9 bytes, with a byte
// count of 4.
const std::vector<std::uint8_t> kReadPosition2 = WithCrc({2, 3, 0x00, 0x2C, 0x00, 0x02});

// Gives each test its own simulator with default options and a raw line already open on its
// device. Tests write whole or broken frames to the line and compare the bytes that come back,
// then look into the simulator for its log and registers.
class Line : public ::testing::Test {
 protected:
  void SetUp() override {
    // The simulator is checked before the line, because a failed start would also leave the line
    // without a device and hide the real cause.
    ASSERT_TRUE(sim_.Ready());
    ASSERT_TRUE(line_.ok());
  }
  // Must stay declared before line_: members are initialised in this order and line_ needs the
  // device path. Destruction runs the other way, so the line goes before its simulator.
  StartedSim sim_;
  RawLine line_{sim_->DevicePath()};
};

TEST_F(Line, AnswersCarryTheRightLengthAndCrc) {
  line_.Send(kReadRunSpeed);
  EXPECT_EQ(line_.Receive(7, 1s), WithCrc({1, 4, 2, 0x1E, 0x00}));
  line_.Send(WithCrc({1, 6, 0x00, 0x40, 0x0F, 0x00}));
  EXPECT_EQ(line_.Receive(8, 1s), WithCrc({1, 6, 0x00, 0x40, 0x0F, 0x00})) << "function 6 echoes";
  // The long value travels high word first: 0xFFFF 0xFC18 is -1000. The answer repeats only the
  // register and the count, not the data, so it is 8 bytes like the echo of function 6.
  line_.Send(WithCrc({1, 16, 0x00, 0x2E, 0x00, 0x02, 4, 0xFF, 0xFF, 0xFC, 0x18}));
  EXPECT_EQ(line_.Receive(8, 1s), WithCrc({1, 16, 0x00, 0x2E, 0x00, 0x02}));
  // Register 0x0001 cannot be read, so the answer is an exception: function 4 with the top bit set
  // gives 0x84, followed by code 2.
  line_.Send(WithCrc({1, 4, 0x00, 0x01, 0x00, 0x01}));
  EXPECT_EQ(line_.Receive(5, 1s), WithCrc({1, 0x84, 2})) << "illegal data address";
  EXPECT_TRUE(line_.Receive(1, 50ms).empty()) << "nothing more than the answers";
}

TEST_F(Line, RequestsWrittenTogetherAreAnsweredInOrder) {
  std::vector<std::uint8_t> both = kReadRunSpeed;
  both.insert(both.end(), kReadPosition2.begin(), kReadPosition2.end());
  // One write carries both 8-byte requests, so the simulator has to find the boundary itself. The
  // answers, 7 and 9 bytes, are compared as one run of 16, which also fixes their order.
  line_.Send(both);
  std::vector<std::uint8_t> expected = WithCrc({1, 4, 2, 0x1E, 0x00});
  const std::vector<std::uint8_t> second = WithCrc({2, 3, 4, 0, 0, 0, 0});
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(line_.Receive(expected.size(), 1s), expected);
}

TEST_F(Line, FramesThatGetNoAnswer) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> frame;
    const char* meaning;
  };
  std::vector<std::uint8_t> badCrc = kReadRunSpeed;
  // Flipping one bit of the last byte leaves address, function and length intact, so the CRC is
  // the only reason to stay silent.
  badCrc.back() ^= 0x01;
  const Case cases[] = {
      {"bad CRC", badCrc, "BadCrc"},
      {"broadcast", WithCrc({0, 6, 0x00, 0x40, 0x00, 0x07}), "WriteRunSpeed 7"},
      {"address without a drive", WithCrc({9, 4, 0x00, 0x40, 0x00, 0x01}), "ReadRunSpeed"},
  };
  for (const Case& c : cases) {
    // The good request at the end of the previous round is logged too, and would break the count
    // of one entry below.
    sim_->ClearLog();
    line_.Send(c.frame);
    // The wait proves the silence and also gives the simulator time to log the frame before the
    // log is read.
    EXPECT_TRUE(line_.Receive(1, 100ms).empty()) << c.name;
    const auto log = sim_->Log();
    ASSERT_EQ(log.size(), 1u) << c.name;
    EXPECT_EQ(log[0].meaning, c.meaning) << c.name;
    EXPECT_FALSE(log[0].answered) << c.name;
    // The next good request is answered: nothing was left behind.
    line_.Send(kReadRunSpeed);
    EXPECT_EQ(line_.Receive(7, 1s).size(), 7u) << c.name;
  }
  for (int slave = 1; slave <= 6; ++slave)
    EXPECT_EQ(sim_->WordRegister(slave, 0x0040), 7680) << "broadcast obeyed by " << slave;
}

// Faults that spoil what the drive sends while it obeys as usual.
TEST_F(Line, AnswerFaultsSpoilOnlyTheAnswer) {
  sim::Faults as5, echo, noise, noisyException;
  as5.answerAs = 5;
  echo.wrongEcho = true;
  noise.noise = true;
  noisyException.noise = true;
  noisyException.exception = true;
  const std::vector<std::uint8_t> writeRunSpeed = WithCrc({1, 6, 0x00, 0x40, 0x0F, 0x00});
  // Writes -1000 as two registers from 0x002E, which the check of Target relies on below.
  const std::vector<std::uint8_t> writeTarget = WithCrc({1, 16, 0x00, 0x2E, 0x00, 0x02, 4, 0xFF, 0xFF, 0xFC, 0x18});
  const std::vector<std::uint8_t> readSpeedFactor = WithCrc({1, 4, 0x00, 0x43, 0x00, 0x01});
  struct Case {
    const char* name;
    sim::Faults faults;
    std::vector<std::uint8_t> request;
    std::size_t length;                 // of the answer
    std::vector<std::uint8_t> answer;   // empty: noise, no frame in it
  };
  // A wrong echo raises the last echoed field by one: value 0x0F00 comes back as 0x0F01, count 2
  // as 3. A read echoes nothing, so the same fault leaves its answer unchanged.
  const Case cases[] = {
      {"read answered as slave 5", as5, readSpeedFactor, 7, WithCrc({5, 4, 2, 0x00, 0x01})},
      {"write answered as slave 5", as5, writeRunSpeed, 8, WithCrc({5, 6, 0x00, 0x40, 0x0F, 0x00})},
      {"word write echoing another value", echo, writeRunSpeed, 8, WithCrc({1, 6, 0x00, 0x40, 0x0F, 0x01})},
      {"long write echoing another count", echo, writeTarget, 8, WithCrc({1, 16, 0x00, 0x2E, 0x00, 0x03})},
      {"read under a wrong echo", echo, readSpeedFactor, 7, WithCrc({1, 4, 2, 0x00, 0x01})},
      {"noise for a read", noise, readSpeedFactor, 7, {}},
      {"noise for a write", noise, writeRunSpeed, 8, {}},
      {"noise for an exception", noisyException, readSpeedFactor, 5, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both registers go back to values that the writes do not use, so a write obeyed in an earlier
    // row cannot pass for this one.
    sim_->SetWordRegister(1, 0x0040, 7680);
    sim_->SetLongRegister(1, 0x002E, 0);
    sim_->SetFaults(1, c.faults);
    line_.Send(c.request);
    const std::vector<std::uint8_t> answer = line_.Receive(c.length, 1s);
    EXPECT_TRUE(line_.Receive(1, 50ms).empty()) << "nothing more than the answer";
    // Has to stop the test on a short answer, since first(5) below needs at least five bytes.
    ASSERT_EQ(answer.size(), c.length);
    if (c.answer.empty()) {
      EXPECT_FALSE(protocol::CheckCrc(answer));
      // The noise must not pass as a full answer, nor may its first five bytes pass as an
      // exception frame, which a reader could accept early.
      EXPECT_FALSE(protocol::CheckCrc(std::span(answer).first(5)));
    } else {
      EXPECT_EQ(answer, c.answer);
    }
    const bool refused = c.faults.exception;
    if (c.request == writeRunSpeed) {
      EXPECT_EQ(sim_->WordRegister(1, 0x0040), refused ? 7680 : 0x0F00) << "obeyed as usual";
    }
    if (c.request == writeTarget) {
      EXPECT_EQ(sim_->Target(1), -1000) << "obeyed as usual";
    }
  }
}

TEST_F(Line, AStalledFrameIsDropped) {
  const std::vector<std::uint8_t> head(kReadPosition2.begin(), kReadPosition2.begin() + 5);
  line_.Send(head);
  // The rest may be sent only after the drop is logged. Otherwise the new bytes would complete the
  // old head: 02 03 00 2C 00 would take 02 03 00 from the next request, with 03 00 where its CRC
  // belongs.
  ASSERT_TRUE(WaitUntil([&] { return !sim_->Log().empty(); }, 1s));
  EXPECT_EQ(sim_->Log()[0].meaning, "Incomplete");
  EXPECT_FALSE(sim_->Log()[0].answered);
  line_.Send(kReadPosition2);
  EXPECT_EQ(line_.Receive(9, 1s), WithCrc({2, 3, 4, 0, 0, 0, 0}));
}

TEST_F(Line, TheLogDecodesWhatCame) {
  const auto beforeSend = Clock::now();
  line_.Send(WithCrc({3, 16, 0x00, 0x2E, 0x00, 0x02, 4, 0xFF, 0xFF, 0xFC, 0x18}));
  ASSERT_EQ(line_.Receive(8, 1s).size(), 8u);
  const auto answered = Clock::now();
  const auto log = sim_->Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].slave, 3);
  EXPECT_EQ(log[0].function, 16);
  EXPECT_EQ(log[0].reg, 0x002E);
  EXPECT_EQ(log[0].count, 2);
  // The log keeps the raw words as they came; only the meaning joins them into the signed value
  // -1000.
  EXPECT_EQ(log[0].values, (std::vector<std::uint16_t>{0xFFFF, 0xFC18}));
  EXPECT_EQ(log[0].meaning, "WriteTargetPosition -1000");
  EXPECT_TRUE(log[0].answered);
  EXPECT_EQ(log[0].exception, 0);
  // Stamped when the request came: after it was sent, before its answer was in.
  EXPECT_GE(log[0].at, beforeSend);
  EXPECT_LE(log[0].at, answered);
}

TEST_F(Line, ServesAToolThatClosedAndReopenedItsSide) {
  {
    RawLine first(sim_->DevicePath());
    first.Send(kReadRunSpeed);
    // Reading the whole answer before the scope closes this side keeps its bytes apart from the
    // answer expected after reopening.
    ASSERT_EQ(first.Receive(7, 1s).size(), 7u);
  }
  std::this_thread::sleep_for(20ms);
  RawLine again(sim_->DevicePath());
  again.Send(kReadRunSpeed);
  EXPECT_EQ(again.Receive(7, 1s).size(), 7u);
}

TEST(LinePacing, AnAnswerTakesItsWireTime) {
  sim::Options options;
  options.paceBaud = 9600;
  StartedSim sim(options);
  ASSERT_TRUE(sim.Ready());
  RawLine line(sim->DevicePath());
  ASSERT_TRUE(line.ok());
  // Taken before the send, so scheduling delays can only lengthen the measured times and never
  // make a correct answer look too early.
  const auto start = Clock::now();
  line.Send(kReadPosition2);
  const auto first = line.Receive(1, 1s);
  const auto firstAt = Clock::now();
  const auto rest = line.Receive(8, 1s);
  const auto elapsed = Clock::now() - start;
  ASSERT_EQ(first.size() + rest.size(), 9u);
  // 11 bits a character: one character 1.146 ms, nine 10.3 ms.
  EXPECT_GE(firstAt - start, std::chrono::microseconds(1146));
  // 9 x 11 / 9600 s is 10312.5 microseconds, rounded down so that exact pacing passes. The upper
  // limit is loose to allow for a busy machine.
  EXPECT_GE(elapsed, std::chrono::microseconds(10312));
  EXPECT_LT(elapsed, 500ms);
}

}  // namespace
}  // namespace simtest
