#pragma once
// The slave's end of the line: reads requests from the pseudo-terminal's
// master side, cuts them into frames, hands each to the model and sends what
// comes back, late and handed on in pieces as the line model says. One thread
// runs Serve until stopFd becomes readable.

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "sim/line_delivery.h"
#include "sim/rtu_frame.h"

namespace sim::detail {

struct Outgoing {
  std::vector<std::uint8_t> bytes;  // empty: no answer
  std::chrono::milliseconds late{0};
};

using FrameHandler = std::function<Outgoing(std::span<const std::uint8_t> frame, FrameKind kind,
                                            std::chrono::steady_clock::time_point receivedAt)>;

// A frame whose next byte has not come within this time is over: complete if
// its function has no fixed length, abandoned otherwise. A pseudo-terminal
// delivers a request written at once in one piece, so this only ends frames
// that really stalled.
inline constexpr std::chrono::milliseconds kFrameGap{5};

// Each answer is written in the pieces that Pieces (and WithJitter) give for
// the line, each at its time after the answer began; between pieces the loop
// sleeps, waking at once when stop is asked. line.baud > 0 unless the delivery
// is kAtOnce.
void Serve(int masterFd, int stopFd, const LineModel& line, const FrameHandler& handler);

}  // namespace sim::detail
