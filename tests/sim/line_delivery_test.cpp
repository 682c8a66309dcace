// The line models as data: in which pieces, and when, an answer's bytes reach
// the tool. No pseudo-terminal; times count from the answer's first bit.

#include "sim/line_delivery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace simtest {
namespace {

using sim::Delivery;
using sim::detail::Arrival;
using sim::detail::HandOverJitter;
using sim::detail::Nanos;
using sim::detail::Piece;
using sim::detail::Pieces;
using sim::detail::WithJitter;
using namespace std::chrono_literals;

constexpr Delivery kAll[] = {Delivery::kAtOnce, Delivery::kByteTimed, Delivery::kFifo8,
                             Delivery::kFifo14, Delivery::kFtdi1ms,   Delivery::kFtdi16ms,
                             Delivery::kCh340};

std::string Describe(const std::vector<Piece>& pieces) {
  std::string s;
  for (const Piece& p : pieces)
    s += " [" + std::to_string(p.bytes) + " at " + std::to_string(p.at.count() / 1000.0) + " us]";
  return s.empty() ? " (none)" : s;
}

// When each byte is handed on, byte by byte.
std::vector<Nanos> ByteTimes(const std::vector<Piece>& pieces) {
  std::vector<Nanos> times;
  for (const Piece& p : pieces) times.insert(times.end(), p.bytes, p.at);
  return times;
}

TEST(LineDelivery, NamesRoundTripAndNothingElseParses) {
  const struct {
    const char* name;
    Delivery delivery;
  } names[] = {{"at-once", Delivery::kAtOnce}, {"byte", Delivery::kByteTimed},
               {"fifo8", Delivery::kFifo8},    {"fifo14", Delivery::kFifo14},
               {"ftdi1", Delivery::kFtdi1ms},  {"ftdi16", Delivery::kFtdi16ms},
               {"ch340", Delivery::kCh340}};
  for (const auto& n : names) {
    EXPECT_EQ(sim::ParseDelivery(n.name), n.delivery) << n.name;
    EXPECT_EQ(sim::DeliveryName(n.delivery), n.name);
  }
  for (const char* bad : {"", "FIFO8", "fifo", "fifo16", "ftdi", "at once", "byte ", "kFifo8"})
    EXPECT_EQ(sim::ParseDelivery(bad), std::nullopt) << '"' << bad << '"';
}

// Hand-worked answers. A time is given as character times plus milliseconds
// (one character: 11 bits; 1.1458 ms at 9600, 0.5729 ms at 19200, 95.49 us at
// 115200).
struct At {
  double chars;
  double ms;
  std::size_t bytes;
};

struct Row {
  const char* name;
  Delivery delivery;
  int baud;
  std::size_t length;
  std::optional<Nanos> freeClock;
  std::vector<At> expected;
};

TEST(LineDelivery, HandWorkedAnswers) {
  const std::optional<Nanos> aligned;
  // clang-format off
  const Row rows[] = {
      {"at once", Delivery::kAtOnce, 0, 13, aligned, {{0, 0, 13}}},
      {"at once ignores the baud", Delivery::kAtOnce, 9600, 5, aligned, {{0, 0, 5}}},
      {"byte-timed", Delivery::kByteTimed, 9600, 5, aligned,
       {{1, 0, 1}, {2, 0, 1}, {3, 0, 1}, {4, 0, 1}, {5, 0, 1}}},
      // A FIFO below its trigger waits for 4 quiet character times.
      {"fifo8, 5 bytes", Delivery::kFifo8, 9600, 5, aligned, {{9, 0, 5}}},
      {"fifo8, 7 bytes", Delivery::kFifo8, 9600, 7, aligned, {{11, 0, 7}}},
      {"fifo8, 8 bytes: the trigger takes all", Delivery::kFifo8, 9600, 8, aligned, {{8, 0, 8}}},
      {"fifo8, 9 bytes", Delivery::kFifo8, 9600, 9, aligned, {{8, 0, 8}, {13, 0, 1}}},
      {"fifo8, 13 bytes", Delivery::kFifo8, 9600, 13, aligned, {{8, 0, 8}, {17, 0, 5}}},
      {"fifo8, 13 bytes at 115200", Delivery::kFifo8, 115200, 13, aligned, {{8, 0, 8}, {17, 0, 5}}},
      {"fifo8, 16 bytes: two triggers", Delivery::kFifo8, 19200, 16, aligned, {{8, 0, 8}, {16, 0, 8}}},
      {"fifo14, 8 bytes", Delivery::kFifo14, 9600, 8, aligned, {{12, 0, 8}}},
      {"fifo14, 9 bytes", Delivery::kFifo14, 9600, 9, aligned, {{13, 0, 9}}},
      {"fifo14, 13 bytes", Delivery::kFifo14, 9600, 13, aligned, {{17, 0, 13}}},
      {"fifo14, 30 bytes", Delivery::kFifo14, 19200, 30, aligned, {{14, 0, 14}, {28, 0, 14}, {34, 0, 2}}},
      // Aligned latency timer: the first byte alone, the rest a whole tick later.
      {"ftdi16, 5 bytes", Delivery::kFtdi16ms, 9600, 5, aligned, {{1, 0, 1}, {1, 16, 4}}},
      {"ftdi16, 7 bytes", Delivery::kFtdi16ms, 9600, 7, aligned, {{1, 0, 1}, {1, 16, 6}}},
      {"ftdi16, 13 bytes", Delivery::kFtdi16ms, 9600, 13, aligned, {{1, 0, 1}, {1, 16, 12}}},
      {"ftdi16, 13 bytes at 115200", Delivery::kFtdi16ms, 115200, 13, aligned, {{1, 0, 1}, {1, 16, 12}}},
      {"ftdi16, 20 bytes: 14 characters to a tick", Delivery::kFtdi16ms, 9600, 20, aligned,
       {{1, 0, 1}, {1, 16, 13}, {1, 32, 6}}},
      {"ftdi16 at 1200: ticks with nothing new hand nothing on", Delivery::kFtdi16ms, 1200, 5, aligned,
       {{1, 0, 1}, {1, 16, 1}, {1, 32, 2}, {1, 48, 1}}},
      {"ftdi1 at 9600: a byte every tick or two", Delivery::kFtdi1ms, 9600, 9, aligned,
       {{1, 0, 1}, {1, 2, 1}, {1, 3, 1}, {1, 4, 1}, {1, 5, 1}, {1, 6, 1}, {1, 7, 1}, {1, 9, 1}, {1, 10, 1}}},
      {"ftdi1, 5 bytes at 115200", Delivery::kFtdi1ms, 115200, 5, aligned, {{1, 0, 1}, {1, 1, 4}}},
      {"ftdi1, 13 bytes at 115200", Delivery::kFtdi1ms, 115200, 13, aligned, {{1, 0, 1}, {1, 1, 10}, {1, 2, 2}}},
      // Free-running: the answer starts 10 ms into the tick, the next tick 6 ms on.
      {"ftdi16 free, 10 ms into a tick", Delivery::kFtdi16ms, 9600, 13, Nanos{10ms}, {{0, 6, 5}, {0, 22, 8}}},
      {"ftdi16 free, an hour and 10 ms on", Delivery::kFtdi16ms, 9600, 13, Nanos{3'600'010ms},
       {{0, 6, 5}, {0, 22, 8}}},
      {"ftdi16 free, starting on a tick", Delivery::kFtdi16ms, 9600, 13, Nanos{0}, {{0, 16, 13}}},
      // CH340: a packet closes when full, after 3 quiet characters or 8 ms
      // after its first byte; it goes at the next 1 ms frame (aligned: frames
      // at the first byte's arrival + whole ms).
      {"ch340, 5 bytes: 8 ms before the line is quiet", Delivery::kCh340, 9600, 5, aligned, {{1, 8, 5}}},
      {"ch340, 7 bytes", Delivery::kCh340, 9600, 7, aligned, {{1, 8, 7}}},
      {"ch340, 8 bytes: one left for a quiet close", Delivery::kCh340, 9600, 8, aligned, {{1, 8, 7}, {1, 12, 1}}},
      {"ch340, 9 bytes", Delivery::kCh340, 9600, 9, aligned, {{1, 8, 7}, {1, 13, 2}}},
      {"ch340, 13 bytes: two 8 ms closes", Delivery::kCh340, 9600, 13, aligned, {{1, 8, 7}, {1, 17, 6}}},
      {"ch340, 5 bytes at 19200: quiet close", Delivery::kCh340, 19200, 5, aligned, {{1, 5, 5}}},
      {"ch340, 13 bytes at 115200", Delivery::kCh340, 115200, 13, aligned, {{1, 2, 13}}},
      {"ch340, 40 bytes at 115200: a full packet", Delivery::kCh340, 115200, 40, aligned, {{1, 3, 32}, {1, 5, 8}}},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<Piece> pieces = Pieces(row.delivery, row.baud, row.length, row.freeClock);
    ASSERT_EQ(pieces.size(), row.expected.size()) << Describe(pieces);
    const double charNs = row.baud > 0 ? 11e9 / row.baud : 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      const double wantNs = row.expected[i].chars * charNs + row.expected[i].ms * 1e6;
      EXPECT_NEAR(static_cast<double>(pieces[i].at.count()), wantNs, 1000.0)
          << "piece " << i << Describe(pieces);
      EXPECT_EQ(pieces[i].bytes, row.expected[i].bytes) << "piece " << i << Describe(pieces);
    }
  }
}

// What every model promises, for every baud and answer length in use: all
// bytes in order, none before it has arrived, and each model's own bound on
// how long a byte waits and how its pieces are spaced.
TEST(LineDelivery, EveryModelKeepsItsBounds) {
  const int bauds[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
  const std::size_t lengths[] = {1, 5, 7, 8, 9, 13, 14, 15, 32, 33, 64, 255, 256};
  const std::optional<Nanos> clocks[] = {std::nullopt, Nanos{0}, Nanos{123'456}, Nanos{7'777'777},
                                         Nanos{15'999'999}};
  for (const Delivery delivery : kAll) {
    for (const int baud : bauds) {
      for (const std::size_t length : lengths) {
        for (const std::optional<Nanos>& clock : clocks) {
          SCOPED_TRACE(testing::Message()
                       << sim::DeliveryName(delivery) << " at " << baud << ", " << length
                       << " bytes, " << (clock ? "free clock" : "aligned"));
          const std::vector<Piece> pieces = Pieces(delivery, baud, length, clock);
          ASSERT_FALSE(pieces.empty());
          const std::vector<Nanos> handed = ByteTimes(pieces);
          ASSERT_EQ(handed.size(), length) << Describe(pieces);
          for (std::size_t i = 1; i < pieces.size(); ++i)
            ASSERT_GT(pieces[i].at, pieces[i - 1].at) << "pieces out of order" << Describe(pieces);
          for (std::size_t i = 0; i < length; ++i) {
            const Nanos arrived = delivery == Delivery::kAtOnce ? Nanos{0} : Arrival(i, baud);
            ASSERT_GE(handed[i], arrived)
                << "byte " << i << " handed on before it arrived" << Describe(pieces);
          }
          const Nanos c = Arrival(0, baud);
          const Nanos last = Arrival(length - 1, baud);
          switch (delivery) {
            case Delivery::kAtOnce:
              EXPECT_EQ(pieces.size(), 1u);
              EXPECT_EQ(pieces[0].at, Nanos{0});
              break;
            case Delivery::kByteTimed:
              for (std::size_t i = 0; i < length; ++i) EXPECT_EQ(handed[i], Arrival(i, baud));
              break;
            case Delivery::kFifo8:
            case Delivery::kFifo14: {
              const std::size_t trigger = delivery == Delivery::kFifo8 ? 8 : 14;
              for (std::size_t i = 0; i + 1 < pieces.size(); ++i)
                EXPECT_EQ(pieces[i].bytes, trigger);
              EXPECT_LE(pieces.back().bytes, trigger);
              // At a trigger the moment the byte arrives; a rest after 4 quiet characters.
              const Nanos lastHanded = length % trigger == 0 ? last : Arrival(length - 1 + 4, baud);
              EXPECT_EQ(pieces.back().at, lastHanded) << Describe(pieces);
              break;
            }
            case Delivery::kFtdi1ms:
            case Delivery::kFtdi16ms: {
              const Nanos period = delivery == Delivery::kFtdi1ms ? Nanos{1ms} : Nanos{16ms};
              for (std::size_t i = 0; i < length; ++i)
                EXPECT_LT(handed[i] - Arrival(i, baud), period)
                    << "byte " << i << " waited a whole tick";
              for (std::size_t i = 1; i < pieces.size(); ++i)
                EXPECT_EQ((pieces[i].at - pieces[i - 1].at) % period, Nanos{0})
                    << "off the tick" << Describe(pieces);
              if (!clock && length > 1) {
                EXPECT_EQ(pieces[0], (Piece{c, 1}))
                    << "aligned: the first byte alone" << Describe(pieces);
                if (Arrival(1, baud) <= c + period) {
                  EXPECT_EQ(pieces[1].at, c + period) << "aligned: the rest a whole tick later";
                }
              }
              break;
            }
            case Delivery::kCh340:
              for (std::size_t i = 0; i < length; ++i)
                EXPECT_LE(handed[i] - Arrival(i, baud), Nanos{9ms}) << "byte " << i;
              for (std::size_t i = 1; i < pieces.size(); ++i)
                EXPECT_LE(pieces[i].at - pieces[i - 1].at, Nanos{10ms}) << Describe(pieces);
              break;
          }
        }
      }
    }
  }
}

TEST(LineDelivery, JitterIsTheSameEveryRunAndSpreadsOverItsRange) {
  HandOverJitter a(3), b(3), none(0);
  Nanos low{3ms}, high{0};
  for (int i = 0; i < 1000; ++i) {
    const Nanos x = a.Next();
    ASSERT_EQ(x, b.Next()) << "draw " << i;
    ASSERT_GE(x, Nanos{0});
    ASSERT_LE(x, Nanos{3ms});
    low = std::min(low, x);
    high = std::max(high, x);
    ASSERT_EQ(none.Next(), Nanos{0});
  }
  EXPECT_LT(low, Nanos{300us});
  EXPECT_GT(high, Nanos{2700us});
}

// Late hand-overs never reorder bytes: a piece that is ready before the one in
// front of it went out goes with it. Every byte is handed on within
// [its time, its time + jitter].
TEST(LineDelivery, JitterDelaysButNeverReorders) {
  for (const Delivery delivery : kAll) {
    for (const int baud : {9600, 115200}) {
      HandOverJitter jitter(3);
      for (const std::size_t length : {5, 9, 13, 64, 255}) {
        SCOPED_TRACE(testing::Message()
                     << sim::DeliveryName(delivery) << " at " << baud << ", " << length);
        const std::vector<Piece> plain = Pieces(delivery, baud, length);
        const std::vector<Piece> late = WithJitter(plain, jitter);
        for (std::size_t i = 1; i < late.size(); ++i)
          ASSERT_GT(late[i].at, late[i - 1].at) << Describe(late);
        const std::vector<Nanos> before = ByteTimes(plain);
        const std::vector<Nanos> after = ByteTimes(late);
        ASSERT_EQ(after.size(), before.size()) << Describe(late);
        for (std::size_t i = 0; i < before.size(); ++i) {
          EXPECT_GE(after[i], before[i]) << "byte " << i;
          EXPECT_LE(after[i], before[i] + Nanos{3ms}) << "byte " << i;
        }
      }
    }
  }
  // Byte-timed at 115200 with 3 ms of jitter: the bytes of 255 come 95 us
  // apart, so late pieces must take the following ones with them.
  HandOverJitter jitter(3);
  const std::vector<Piece> late = WithJitter(Pieces(Delivery::kByteTimed, 115200, 255), jitter);
  EXPECT_LT(late.size(), 255u / 4) << Describe(late);
  EXPECT_GT(late.size(), 1u);
}

}  // namespace
}  // namespace simtest
