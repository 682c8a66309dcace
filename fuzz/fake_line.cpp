#include "fake_line.h"

#include <algorithm>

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

std::int32_t ReadBytes(Handle handle, std::span<std::uint8_t> buffer) {
  fuzz::FakeLine& line = fuzz::Line();
  if (handle != line.handle || buffer.empty()) return 0;
  line.events.push_back(fuzz::LineEvent::Read);
  const std::size_t n = std::min(buffer.size(), line.incoming.size() - line.taken);
  std::copy_n(line.incoming.begin() + static_cast<std::ptrdiff_t>(line.taken), n, buffer.begin());
  line.taken += n;
  return static_cast<std::int32_t>(n);
}

void PurgePort(Handle handle, bool receive, bool transmit) {
  fuzz::FakeLine& line = fuzz::Line();
  if (handle != line.handle || (!receive && !transmit)) return;
  line.events.push_back(fuzz::LineEvent::Purge);
  line.taken += std::min(line.purgeDrops, line.incoming.size() - line.taken);
}

}  // namespace serial
