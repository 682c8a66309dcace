#pragma once
// The slave's end of the line: reads requests from the pseudo-terminal's
// master side, cuts them into frames, hands each to the model and sends what
// comes back, late and paced as asked. One thread runs Serve until stopFd
// becomes readable.

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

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

// paceBaud 0: every answer is written at once; otherwise byte i of an answer is
// written on its own when a line at that baud would have finished it,
// (i + 1) x 11 bit times after the answer began (start, 8 data, parity, stop).
void Serve(int masterFd, int stopFd, int paceBaud, const FrameHandler& handler);

}  // namespace sim::detail
