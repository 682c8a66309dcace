#pragma once
// Times every port opened while it lives as a line of the given kind, and
// gives the kind back to detection when it goes. The tests' pseudo-terminals
// would otherwise be timed as the slowest line (a 16 ms packetizer), which is
// right for the tool but hides the limits a test is about.

#include <optional>

#include "serial/line_kind.h"

namespace testing_support {

// A UART without FIFO: the first limits plus one character; what a peer that
// writes each answer whole onto a pseudo-terminal comes closest to.
inline serial::LineKind WireLine() { return serial::LineKind{serial::Delivery::kByteTimed}; }

class GivenLine {
 public:
  explicit GivenLine(const serial::LineKind& kind) { serial::SetGivenLineKind(kind); }
  ~GivenLine() { serial::SetGivenLineKind(std::nullopt); }
  GivenLine(const GivenLine&) = delete;
  GivenLine& operator=(const GivenLine&) = delete;
};

}  // namespace testing_support
