#pragma once
// The kind of line the tool should take a simulated line for: the hardware
// each delivery model plays, so that tests and the bench run every model
// against the read limits of its own kind (serial::SetGivenLineKind).

#include <optional>

#include "serial/line_kind.h"
#include "sim/drive_sim.h"

namespace sim {

// kAtOnce, written whole onto a pseudo-terminal, comes closest to a UART
// without FIFO: the first limits and one character.
serial::LineKind ToolLineKind(Delivery delivery);
// The model that `options` choose (unset: at once, or byte-timed when paced).
serial::LineKind ToolLineKind(const Options& options);

}  // namespace sim
