#pragma once
// A scripted serial line for the fuzz targets. It replaces the four calls of
// serial/serial_port.h that protocol::Exchange makes (the fuzz build links this
// instead of the serial module), so the drive operations run their own code
// against whatever bytes a target hands them, with no port and no waiting.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace fuzz {

// What happened on the line, in order.
enum class LineEvent { Write, Read, Purge };

struct FakeLine {
  // The one open port. Each input gets a new one, as each opening of a real
  // port gets a handle never used before, so nothing one input leaves owed on
  // its port reaches the next input.
  std::int64_t handle = 0;
  // Bytes the drive "sends": each read takes the next ones, as many as fit
  // (or as the read's frame length allows).
  std::span<const std::uint8_t> incoming;
  std::size_t taken = 0;
  // How many bytes a write reports as sent; negative: all of them.
  std::int32_t writeReports = -1;
  // How many pending bytes a purge discards; the rest stands for bytes that
  // arrive after it.
  std::size_t purgeDrops = 0;

  std::vector<std::uint8_t> written;  // the last request
  std::vector<LineEvent> events;
};

// The line the calls of the current input use. Reset before every operation.
FakeLine& Line();
void ResetLine(std::span<const std::uint8_t> incoming, std::int32_t writeReports);

}  // namespace fuzz
