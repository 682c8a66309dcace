#include "sim/line_delivery.h"

#include <algorithm>
#include <array>
#include <utility>

namespace sim {
namespace {

constexpr std::array<std::pair<Delivery, std::string_view>, 7> kNames{{
    {Delivery::kAtOnce, "at-once"},
    {Delivery::kByteTimed, "byte"},
    {Delivery::kFifo8, "fifo8"},
    {Delivery::kFifo14, "fifo14"},
    {Delivery::kFtdi1ms, "ftdi1"},
    {Delivery::kFtdi16ms, "ftdi16"},
    {Delivery::kCh340, "ch340"},
}};

}  // namespace

std::optional<Delivery> ParseDelivery(std::string_view name) {
  for (const auto& [delivery, text] : kNames)
    if (text == name) return delivery;
  return std::nullopt;
}

std::string_view DeliveryName(Delivery delivery) {
  for (const auto& [d, text] : kNames)
    if (d == delivery) return text;
  return "?";
}

namespace detail {
namespace {

using namespace std::chrono_literals;

// A 16550's receive time-out: the FIFO is read when it holds bytes below the
// trigger and nothing has arrived for this many character times.
constexpr std::size_t kFifoTimeoutChars = 4;
// The CH340-like packetizer (see sim/README.md): its packet size, how long the
// line must be quiet before it sends a part-filled packet, and how long a
// packet's first byte may wait in it at most.
constexpr std::size_t kCh340Packet = 32;
constexpr std::size_t kCh340QuietChars = 3;
constexpr Nanos kCh340MaxWait = 8ms;
constexpr Nanos kUsbFrame = 1ms;

// The first tick at or after `t`, ticks falling at first + k x period.
Nanos TickAtOrAfter(Nanos t, Nanos first, Nanos period) {
  if (t <= first) return first;
  const auto k = (t - first + period - Nanos{1}) / period;
  return first + k * period;
}

// The first tick after the answer's start (time 0).
Nanos FirstTick(int baud, Nanos period, std::optional<Nanos> freeClock) {
  if (!freeClock) return Arrival(0, baud);  // aligned: as the first byte is in
  Nanos intoPeriod = *freeClock % period;
  if (intoPeriod < Nanos::zero()) intoPeriod += period;
  return intoPeriod == Nanos::zero() ? Nanos::zero() : period - intoPeriod;
}

// Number of bytes from `from` on that have arrived by time t.
std::size_t ArrivedBy(Nanos t, std::size_t from, std::size_t length, int baud) {
  std::size_t i = from;
  while (i < length && Arrival(i, baud) <= t) ++i;
  return i - from;
}

void Add(std::vector<Piece>& pieces, Nanos at, std::size_t bytes) {
  if (!pieces.empty() && pieces.back().at == at) {  // the same hand-over moment
    pieces.back().bytes += bytes;
    return;
  }
  pieces.push_back({at, bytes});
}

std::vector<Piece> Fifo(int baud, std::size_t length, std::size_t trigger) {
  std::vector<Piece> pieces;
  std::size_t done = 0;
  for (; length - done >= trigger; done += trigger)
    Add(pieces, Arrival(done + trigger - 1, baud), trigger);
  if (done < length) Add(pieces, Arrival(length - 1 + kFifoTimeoutChars, baud), length - done);
  return pieces;
}

// What has arrived is handed on at each tick; nothing between ticks.
std::vector<Piece> Latency(int baud, std::size_t length, Nanos period,
                           std::optional<Nanos> freeClock) {
  std::vector<Piece> pieces;
  const Nanos first = FirstTick(baud, period, freeClock);
  std::size_t done = 0;
  while (done < length) {
    const Nanos tick = TickAtOrAfter(Arrival(done, baud), first, period);
    const std::size_t n = ArrivedBy(tick, done, length, baud);
    Add(pieces, tick, n);
    done += n;
  }
  return pieces;
}

std::vector<Piece> Ch340(int baud, std::size_t length, std::optional<Nanos> freeClock) {
  std::vector<Piece> pieces;
  const Nanos first = FirstTick(baud, kUsbFrame, freeClock);
  std::size_t done = 0;
  while (done < length) {
    const Nanos closeByAge = Arrival(done, baud) + kCh340MaxWait;
    std::size_t n = 1;
    Nanos close{};
    for (;;) {
      const std::size_t last = done + n - 1;
      if (n == kCh340Packet) {
        close = Arrival(last, baud);
        break;
      }
      if (last + 1 == length) {  // the line falls quiet after the answer
        close = std::min(Arrival(last + kCh340QuietChars, baud), closeByAge);
        break;
      }
      if (Arrival(last + 1, baud) > closeByAge) {
        close = closeByAge;
        break;
      }
      ++n;  // bytes of one answer follow each other, never 3 characters apart
    }
    Add(pieces, TickAtOrAfter(close, first, kUsbFrame), n);
    done += n;
  }
  return pieces;
}

}  // namespace

Nanos Arrival(std::size_t i, int baud) {
  return Nanos{static_cast<std::int64_t>(i + 1) * kBitsPerChar * 1'000'000'000LL / baud};
}

Nanos TickPeriod(Delivery delivery) {
  switch (delivery) {
    case Delivery::kFtdi1ms:
      return 1ms;
    case Delivery::kFtdi16ms:
      return 16ms;
    case Delivery::kCh340:
      return kUsbFrame;
    default:
      return Nanos::zero();
  }
}

std::vector<Piece> Pieces(Delivery delivery, int baud, std::size_t length,
                          std::optional<Nanos> freeClock) {
  if (length == 0) return {};
  switch (delivery) {
    case Delivery::kAtOnce:
      return {{Nanos::zero(), length}};
    case Delivery::kByteTimed: {
      std::vector<Piece> pieces;
      for (std::size_t i = 0; i < length; ++i) pieces.push_back({Arrival(i, baud), 1});
      return pieces;
    }
    case Delivery::kFifo8:
      return Fifo(baud, length, 8);
    case Delivery::kFifo14:
      return Fifo(baud, length, 14);
    case Delivery::kFtdi1ms:
    case Delivery::kFtdi16ms:
      return Latency(baud, length, TickPeriod(delivery), freeClock);
    case Delivery::kCh340:
      return Ch340(baud, length, freeClock);
  }
  return {{Nanos::zero(), length}};
}

HandOverJitter::HandOverJitter(int maxMs)
    : maxMicros_(std::max(0, maxMs) * std::int64_t{1000}), state_(0x6A09E667F3BCC908ULL) {}

Nanos HandOverJitter::Next() {
  // splitmix64: small, and the same numbers on every platform (the standard
  // library's distributions are not).
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z ^= z >> 31;
  const auto micros = static_cast<std::int64_t>(z % static_cast<std::uint64_t>(maxMicros_ + 1));
  return std::chrono::microseconds{micros};
}

std::vector<Piece> WithJitter(const std::vector<Piece>& pieces, HandOverJitter& jitter) {
  std::vector<Piece> out;
  for (const Piece& p : pieces) {
    const Nanos late = jitter.Next();  // drawn for every piece, merged or not
    if (!out.empty() && p.at <= out.back().at) {
      out.back().bytes += p.bytes;
      continue;
    }
    out.push_back({p.at + late, p.bytes});
  }
  return out;
}

}  // namespace detail
}  // namespace sim
