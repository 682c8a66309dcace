#pragma once
// When the bytes of one answer reach the tool under each line model: pure
// arithmetic, so that it is tested as data and the serving loop only sleeps
// and writes. Times count from the moment the answer's first bit goes onto
// the wire; byte i (from 0) has arrived at the far end (i + 1) character times
// later, a character being 11 bits (start, 8 data, parity, stop).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/drive_sim.h"

namespace sim::detail {

using Nanos = std::chrono::nanoseconds;

// A run of bytes handed on in one piece.
struct Piece {
  Nanos at{0};            // from the answer's start
  std::size_t bytes = 0;  // how many, following those of the pieces before
  friend bool operator==(const Piece&, const Piece&) = default;
};

// Everything the serving loop needs to know about the line.
struct LineModel {
  Delivery delivery = Delivery::kAtOnce;
  int baud = 0;  // > 0 for every delivery but kAtOnce
  int jitterMs = 0;
  bool alignTicks = true;
};

inline constexpr int kBitsPerChar = 11;

// When byte i (from 0) of an answer has arrived on the wire at baud (> 0).
Nanos Arrival(std::size_t i, int baud);

// The tick period of a packetizer's clock (latency timer, USB frame); zero for
// the models without one.
Nanos TickPeriod(Delivery delivery);

// The pieces, in order and at strictly increasing times, in which an answer of
// `length` bytes reaches the tool. baud > 0 for every model but kAtOnce.
// freeClock: unset, a packetizer's first tick falls as the answer's first byte
// arrives (the worst split); set, the time of the answer's start on a
// free-running clock whose ticks fall on the multiples of the period.
std::vector<Piece> Pieces(Delivery delivery, int baud, std::size_t length,
                          std::optional<Nanos> freeClock = std::nullopt);

// The kernel's hand-over delay: each Next() is 0..maxMs ms (microsecond
// steps) from a fixed pseudo-random sequence, the same in every run.
class HandOverJitter {
 public:
  explicit HandOverJitter(int maxMs);
  Nanos Next();

 private:
  std::int64_t maxMicros_;
  std::uint64_t state_;
};

// Each piece handed on later by the next jitter value. A piece that was ready
// before the one in front of it was handed on goes out with it, as bytes that
// wait in the kernel's buffer do, so no piece overtakes another and every byte
// is handed on within [its time, its time + maxMs].
std::vector<Piece> WithJitter(const std::vector<Piece>& pieces, HandOverJitter& jitter);

}  // namespace sim::detail
