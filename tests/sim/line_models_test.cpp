// The line models on the real pseudo-terminal: an answer reaches the reader in
// the model's pieces, no piece before its time, the bytes whole and in order;
// faults still apply; a model without its baud is refused; Stop does not wait
// out a slow answer.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/line_delivery.h"
#include "tests/sim/sim_test_support.h"

namespace simtest {
namespace {

using sim::Delivery;

std::vector<std::uint8_t> ReadWords(std::uint16_t reg, std::uint16_t count) {
  return WithCrc({1, 4, static_cast<std::uint8_t>(reg >> 8), static_cast<std::uint8_t>(reg & 0xFF),
                  0, static_cast<std::uint8_t>(count)});
}

// The answer drive 1 gives to ReadWords(reg, count): 5 + 2 x count bytes.
std::vector<std::uint8_t> WordsAnswer(sim::Simulator& sim, std::uint16_t reg, std::uint16_t count) {
  std::vector<std::uint8_t> answer{1, 4, static_cast<std::uint8_t>(2 * count)};
  for (std::uint16_t r = reg; r < reg + count; ++r) {
    const std::uint16_t v = sim.WordRegister(1, r);
    answer.push_back(static_cast<std::uint8_t>(v >> 8));
    answer.push_back(static_cast<std::uint8_t>(v & 0xFF));
  }
  return WithCrc(answer);
}

std::vector<std::uint8_t> Joined(const std::vector<RawLine::Chunk>& chunks) {
  std::vector<std::uint8_t> all;
  for (const auto& c : chunks) all.insert(all.end(), c.bytes.begin(), c.bytes.end());
  return all;
}

std::string Sizes(const std::vector<RawLine::Chunk>& chunks) {
  std::string s;
  for (const auto& c : chunks) s += " " + std::to_string(c.bytes.size());
  return "pieces:" + s;
}

Clock::duration Chars(int count, int baud) {
  return sim::detail::Arrival(static_cast<std::size_t>(count - 1), baud);
}

sim::Options Line(Delivery delivery, int baud, int jitterMs = 0) {
  sim::Options options;
  options.delivery = delivery;
  options.paceBaud = baud;
  options.jitterMs = jitterMs;
  return options;
}

TEST(LineModels, Fifo8HandsOnAtTheTriggerAndTheRestAfterTheTimeOut) {
  // 1200 baud: a character is 9.2 ms, so the reader has 82 ms to take the
  // first piece before the second comes.
  constexpr int kBaud = 1200;
  StartedSim sim(Line(Delivery::kFifo8, kBaud));
  ASSERT_TRUE(sim.Ready());
  RawLine line(sim->DevicePath());
  ASSERT_TRUE(line.ok());
  const auto sent = Clock::now();
  line.Send(ReadWords(0x0010, 4));
  const auto chunks = line.ReceiveChunks(13, 3s);
  EXPECT_EQ(Joined(chunks), WordsAnswer(*sim, 0x0010, 4));
  ASSERT_EQ(chunks.size(), 2u) << Sizes(chunks);
  EXPECT_EQ(chunks[0].bytes.size(), 8u) << "the trigger level";
  EXPECT_GE(chunks[0].at - sent, Chars(8, kBaud));
  EXPECT_GE(chunks[1].at - sent, Chars(13 + 4, kBaud))
      << "the last byte plus the 4-character time-out";
  EXPECT_LE(chunks[1].at - sent, Chars(13 + 4, kBaud) + 2s);
  // 9 characters by the model; the first read may return a little late.
  EXPECT_GE(chunks[1].at - chunks[0].at, Chars(5, kBaud));
}

TEST(LineModels, Ftdi16HandsOnTheFirstByteAloneAndTheRestAWholeTickLater) {
  constexpr int kBaud = 9600;
  StartedSim sim(Line(Delivery::kFtdi16ms, kBaud));
  ASSERT_TRUE(sim.Ready());
  RawLine line(sim->DevicePath());
  ASSERT_TRUE(line.ok());
  const auto sent = Clock::now();
  line.Send(ReadWords(0x0010, 3));
  const auto chunks = line.ReceiveChunks(11, 3s);
  EXPECT_EQ(Joined(chunks), WordsAnswer(*sim, 0x0010, 3));
  ASSERT_EQ(chunks.size(), 2u) << Sizes(chunks);
  EXPECT_EQ(chunks[0].bytes.size(), 1u);
  EXPECT_GE(chunks[0].at - sent, Chars(1, kBaud));
  // The last byte: no earlier than a whole tick after the first could be.
  EXPECT_GE(chunks[1].at - sent, Chars(1, kBaud) + 16ms);
  EXPECT_LE(chunks[1].at - sent, 2s);
  // Read to read: 16 ms by the model, less what the first read was late by.
  EXPECT_GE(chunks[1].at - chunks[0].at, 14ms);
}

TEST(LineModels, AFreeRunningTickSplitsAnswersAnywhere) {
  sim::Options options = Line(Delivery::kFtdi16ms, 9600);
  options.alignTicks = false;
  StartedSim sim(options);
  ASSERT_TRUE(sim.Ready());
  RawLine line(sim->DevicePath());
  ASSERT_TRUE(line.ok());
  // Aligned, every first piece is 1 byte; free, the tick falls within the
  // first byte's 1.1 ms only once in 14 answers.
  int firstPieceLonger = 0;
  for (int i = 0; i < 8; ++i) {
    line.Send(ReadWords(0x0010, 3));
    const auto answer = line.ReceiveChunks(11, 2s);
    ASSERT_EQ(Joined(answer), WordsAnswer(*sim, 0x0010, 3)) << "answer " << i;
    if (answer[0].bytes.size() > 1) ++firstPieceLonger;
  }
  EXPECT_GT(firstPieceLonger, 0);
}

// Jitter on top of each kind of model: every answer byte for byte as the
// drive sent it, never earlier than the model without jitter would hand it on,
// and some answers clearly later.
TEST(LineModels, JitterKeepsEveryAnswerWholeAndInOrder) {
  const struct {
    Delivery delivery;
    int baud;
  } lines[] = {
      {Delivery::kAtOnce, 0},       {Delivery::kByteTimed, 115200}, {Delivery::kFifo8, 19200},
      {Delivery::kFtdi1ms, 115200}, {Delivery::kCh340, 9600},
  };
  int clearlyLate = 0;
  for (const auto& l : lines) {
    SCOPED_TRACE(sim::DeliveryName(l.delivery));
    StartedSim sim(Line(l.delivery, l.baud, 3));
    ASSERT_TRUE(sim.Ready());
    RawLine line(sim->DevicePath());
    ASSERT_TRUE(line.ok());
    for (std::uint16_t count = 1; count <= 6; ++count) {
      const std::vector<std::uint8_t> expected = WordsAnswer(*sim, 0x0010, count);
      const auto plain = sim::detail::Pieces(l.delivery, l.baud, expected.size());
      const auto sent = Clock::now();
      line.Send(ReadWords(0x0010, count));
      const auto chunks = line.ReceiveChunks(expected.size(), 2s);
      ASSERT_EQ(Joined(chunks), expected) << count << " registers";
      EXPECT_GE(chunks.back().at - sent, plain.back().at) << count << " registers";
      if (chunks.back().at - sent >= plain.back().at + 1ms) ++clearlyLate;
    }
    EXPECT_TRUE(line.Receive(1, 20ms).empty()) << "nothing more than the answers";
  }
  // The last piece of an answer is late by up to 3 ms, by more than 1 ms in
  // about two answers of three.
  EXPECT_GE(clearlyLate, 5) << "of 30 answers";
}

// The drive's faults shape the answer first; the line then carries what is left.
TEST(LineModels, FaultsStillApply) {
  sim::Faults late, short2;
  late.lateMs = 30;
  short2.cutShortBytes = 2;
  const struct {
    const char* name;
    Delivery delivery;
    sim::Faults faults;
    std::size_t length;         // what arrives of the 13-byte answer
    Clock::duration notBefore;  // its last byte, from the request
  } cases[] = {
      {"late, ftdi16", Delivery::kFtdi16ms, late, 13, 30ms + Chars(1, 9600) + 16ms},
      {"cut short, fifo8", Delivery::kFifo8, short2, 11, Chars(11 + 4, 9600)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartedSim sim(Line(c.delivery, 9600));
    ASSERT_TRUE(sim.Ready());
    RawLine line(sim->DevicePath());
    ASSERT_TRUE(line.ok());
    sim->SetFaults(1, c.faults);
    std::vector<std::uint8_t> expected = WordsAnswer(*sim, 0x0010, 4);
    expected.resize(c.length);
    const auto sent = Clock::now();
    line.Send(ReadWords(0x0010, 4));
    const auto chunks = line.ReceiveChunks(c.length, 2s);
    ASSERT_EQ(Joined(chunks), expected) << Sizes(chunks);
    EXPECT_GE(chunks.back().at - sent, c.notBefore);
    EXPECT_TRUE(line.Receive(1, 50ms).empty()) << "nothing more";
  }
}

TEST(LineModels, AModelWithoutItsBaudOrANegativeJitterIsRefused) {
  TempFolder folder;
  for (const Delivery d : {Delivery::kByteTimed, Delivery::kFifo8, Delivery::kFifo14,
                           Delivery::kFtdi1ms, Delivery::kFtdi16ms, Delivery::kCh340}) {
    sim::Options options = Line(d, 0);
    options.portFolder = folder.path();
    sim::Simulator sim(options);
    std::string error;
    EXPECT_FALSE(sim.Start(&error)) << sim::DeliveryName(d);
    EXPECT_THAT(error, testing::HasSubstr(std::string(sim::DeliveryName(d))));
    EXPECT_THAT(error, testing::HasSubstr("baud"));
    EXPECT_TRUE(std::filesystem::is_empty(folder.path())) << "nothing published";
  }
  sim::Options negative = Line(Delivery::kFifo8, 9600, -1);
  negative.portFolder = folder.path();
  sim::Simulator refused(negative);
  std::string error;
  EXPECT_FALSE(refused.Start(&error));
  EXPECT_THAT(error, testing::HasSubstr("jitter"));

  // At once needs no baud, with jitter or without.
  StartedSim atOnce(Line(Delivery::kAtOnce, 0, 2));
  ASSERT_TRUE(atOnce.Ready());
  RawLine line(atOnce->DevicePath());
  ASSERT_TRUE(line.ok());
  line.Send(ReadWords(0x0010, 1));
  const auto chunks = line.ReceiveChunks(7, 1s);
  EXPECT_EQ(Joined(chunks), WordsAnswer(*atOnce, 0x0010, 1));
  EXPECT_EQ(chunks.size(), 1u) << Sizes(chunks);
}

TEST(LineModels, StopDoesNotWaitOutASlowAnswer) {
  // At 110 baud the 17-byte answer's first piece (14 bytes) is due after 1.4 s.
  StartedSim sim(Line(Delivery::kFifo14, 110, 3));
  ASSERT_TRUE(sim.Ready());
  RawLine line(sim->DevicePath());
  ASSERT_TRUE(line.ok());
  line.Send(ReadWords(0x0010, 6));
  ASSERT_TRUE(sim->WaitForRequest([](const sim::Request& r) { return r.answered; }, 1s));
  const auto before = Clock::now();
  sim->Stop();
  EXPECT_LT(Clock::now() - before, 1s);
}

}  // namespace
}  // namespace simtest
