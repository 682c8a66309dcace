#include "fake_line.h"

#include <algorithm>
#include <chrono>

#include "serial/serial_port.h"

namespace fuzz {

FakeLine& Line() {
  static FakeLine line;
  return line;
}

void ResetLine(std::span<const std::uint8_t> incoming, std::int32_t writeReports) {
  FakeLine& line = Line();
  ++line.handle;
  line.incoming = incoming;
  line.taken = 0;
  line.writeReports = writeReports;
  line.purgeDrops = 0;
  line.written.clear();
  line.events.clear();
}

}  // namespace fuzz

namespace serial {

// Only the current input's handle is open, as a port the tool had opened.
std::int32_t WriteBytes(Handle handle, std::span<const std::uint8_t> bytes) {
  fuzz::FakeLine& line = fuzz::Line();
  if (handle != line.handle || bytes.empty()) return 0;
  line.events.push_back(fuzz::LineEvent::Write);
  line.written.assign(bytes.begin(), bytes.end());
  return line.writeReports < 0 ? static_cast<std::int32_t>(bytes.size()) : line.writeReports;
}

// The bytes come one at a time, the finest pieces a line can hand them over
// in; the frame's length is asked after each, as the real read asks after
// each piece, so the read ends where the frame says and takes nothing after.
std::int32_t ReadBytes(Handle handle, std::span<std::uint8_t> buffer, FrameLength frameLength) {
  fuzz::FakeLine& line = fuzz::Line();
  if (handle != line.handle || buffer.empty()) return 0;
  line.events.push_back(fuzz::LineEvent::Read);
  std::size_t got = 0;
  std::size_t end = buffer.size();
  while (got < end && line.taken < line.incoming.size()) {
    buffer[got++] = line.incoming[line.taken++];
    if (frameLength != nullptr && got < end) {
      end = std::clamp(frameLength(buffer.first(got), buffer.size()), got, end);
    }
  }
  return static_cast<std::int32_t>(got);
}

// The window an owed answer is kept for. Nothing here waits, so any figure
// serves; the first limits of a read of that size are the honest one.
std::chrono::microseconds ReadLimit(Handle, std::size_t bytes) {
  return std::chrono::milliseconds(2 + 2 * static_cast<std::int64_t>(bytes));
}

void PurgePort(Handle handle, bool receive, bool transmit) {
  fuzz::FakeLine& line = fuzz::Line();
  if (handle != line.handle || (!receive && !transmit)) return;
  line.events.push_back(fuzz::LineEvent::Purge);
  line.taken += std::min(line.purgeDrops, line.incoming.size() - line.taken);
}

}  // namespace serial
