#pragma once
// The two masters the bench compares, each doing the nine reads of a poll
// cycle on slave 1. Only one may hold the line at a time: the tool opens its
// port exclusively, so each side opens for its round and closes after it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "bench/latest_view.h"
#include "serial/line_kind.h"

namespace bench {

class Master {
 public:
  virtual ~Master() = default;
  virtual const char* Name() const = 0;
  virtual bool Open() = 0;
  virtual void Close() = 0;
  // One cycle of nine reads; true when all nine were answered.
  virtual bool Cycle() = 0;
  // One exchange: the cycle's first read alone (one register); true when answered.
  virtual bool Exchange() = 0;
  // Reads and drops what still comes until the line has been quiet for a
  // while (bounded), so that answers to requests given up on in this round
  // cannot reach the other master's round.
  virtual void Settle() = 0;
};

// The tool: serial::OpenPort on COM<comNumber> at `baud` as the connection
// does, then engine::PollCycle, shown through `view` (which must be the
// engine's view); its exchange is protocol::ReadErrorCode. `kind`: the
// hardware the port is timed as (serial::SetGivenLineKind around the open);
// nullopt: what the tool finds, a pseudo-terminal.
std::unique_ptr<Master> MakeToolMaster(int comNumber, const LatestView& view, int baud = 115200,
                                       std::optional<serial::LineKind> kind = std::nullopt);

// libmodbus's time-outs for the answer to begin and between its bytes.
enum class LibmodbusTimeouts {
  kHalfSecond,  // set to 0.5 s each (as the bench always did; libmodbus 3.1's defaults are the same)
  kDefaults,    // left as modbus_new_rtu made them
};

// libmodbus 3.1 on the same device, with the same functions, registers and counts.
std::unique_ptr<Master> MakeLibmodbusMaster(const std::string& devicePath, int baud = 115200,
                                            LibmodbusTimeouts timeouts = LibmodbusTimeouts::kHalfSecond);

// libmodbus's default response and byte time-outs, in microseconds, as a new
// RTU context reports them.
struct LibmodbusDefaultTimeouts {
  std::uint32_t responseUs = 0;
  std::uint32_t byteUs = 0;
};
LibmodbusDefaultTimeouts LibmodbusDefaults();

// What PollCycle needs from the connection handshake for the simulator's
// factory drive (speed factor 1, 3840000 pulses per revolution), slave 1.
void LoadPollingValues();

}  // namespace bench
