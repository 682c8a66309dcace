#pragma once
// The tool's only door to the serial line: open a port exclusively (by COM
// number, or the very device the port list named) with fixed line settings and
// read/write limits, probe, write, read, purge, close.
// The module keeps a table of open ports; callers hold only the handle.

#include <cstddef>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "serial/line_kind.h"
#include "serial/port_types.h"

namespace serial {

// Handle of an open port; 0 means "no port". Handles are never reused within a
// process, so a stale handle fails cleanly instead of reaching another device.
using Handle = std::int64_t;

// Opens the device at `path` exclusively, applies the line settings
// (end-of-file character 26) and the time-outs (2 ms read, 3 ms write), and
// asks the driver for low latency (line_settings.h). The read limits then
// follow the line's kind (line_kind.h): found at the open, or given by
// SetGivenLineKind. Close puts back the settings and the serial flags that
// the port had.
// Returns the handle, or 0 when the device could not be opened: no such
// device, not a terminal, or held by another program: through exclusive mode
// or a lock (which also keeps out a second open by this process), by having it
// open at all, or through a UUCP lock file (port_holders.h). Refused settings
// are not reported: the handle is returned all the same.
// The window opens the device its port list named when it was filled
// (ResolveComDevices), so that a link moved since cannot send it elsewhere.
Handle OpenDevice(const std::string& path, std::int32_t baud, std::int16_t byteSize,
                  std::int16_t stopBits, std::int16_t parity);

// OpenDevice on the device that COM<portNumber> names now (com_ports.h).
Handle OpenPort(std::int32_t portNumber, std::int32_t baud, std::int16_t byteSize,
                std::int16_t stopBits, std::int16_t parity);

// Non-zero when COM<portNumber> would be listed (ListableDevice of
// port_listing.h on the device it names now). Opens nothing.
std::int32_t ProbePort(std::int32_t portNumber);

// Closes the port. The caller's variable keeps its value; the caller clears it.
// A read or write running on another thread at that moment ends at once with
// what it had transferred; the device is released when it has ended.
void ClosePort(const Handle& handle);

// -1 when applied, 0 otherwise (handle 0, unknown handle, codes that name no
// frame, or a driver that did not take every setting, as read back: a
// pseudo-terminal, for one, drops parity). The end-of-file character is ignored.
std::int32_t SetLineSettings(Handle handle, std::int32_t baud, std::int16_t byteSize,
                             std::int16_t stopBits, std::int16_t parity, std::int16_t eofChar);

// Read limits: a read of n bytes takes at most readMs + readMs * n in all and
// ends when more than readMs pass between bytes once the first has come, each
// widened by what the line's delivery needs (LineReadLimits in line_kind.h).
// Write limit: writeMs + writeMs * n. 0 ms means "only what is possible at
// once". -1 when applied, 0 otherwise (bad handle, a negative value).
std::int32_t SetTimeouts(Handle handle, std::int32_t readMs, std::int32_t writeMs);

// Writes all bytes and waits until they have left the output queue, within the
// write limit. Returns the number of bytes that went out; 0 for an empty array,
// a bad handle or a failed write. Bytes still queued when the limit runs out
// are discarded, so that a frame given up on cannot reach the line later.
std::int32_t WriteBytes(Handle handle, std::span<const std::uint8_t> bytes);

// Reads buffer.size() bytes under the read limits of the line. Returns how many arrived
// (0 on failure or a bad handle). Returns at once when the device has gone,
// and the moment the last byte comes. Between the first byte and the last the
// read sleeps through the bytes that cannot have come yet at the rate given to
// SetLineSettings, so a pause between bytes that begins in such a sleep ends
// the read up to one sleep late (never early): a quarter of the read interval,
// or 16 characters' wire time where that is longer (read_wait.h).
// The total limit counts from when the last written request has left the wire
// (its wire time at the rate given to SetLineSettings, 11 bits a character,
// from the start of its write), or from now when that is later.
//
// frameLength, when given, is asked after every piece that arrives how long
// the frame being received is, from the bytes received so far and the count
// asked for; a frame that tells early on that it is shorter than the buffer
// (as an error reply of some protocols does) then ends the read the moment
// its last byte has come (or, on a line that hands over one byte at a time,
// when the sleep that was under way when it ended ends), instead of when the
// interval has passed. Once the length is known the read asks for no more
// than the rest of the frame (bytes that came in one piece with its start are
// returned with it). Answers that cannot tell yet, or anything above
// buffer.size(), mean the whole buffer.
// Every limit stays the one of buffer.size() bytes. It is called on the
// reading thread and must not block (the type is in port_types.h).
std::int32_t ReadBytes(Handle handle, std::span<std::uint8_t> buffer,
                       FrameLength frameLength = nullptr);

// The total read limit of a read of `bytes` bytes on this port now (the
// delivery's tick included); 0 for a bad handle. The exchange sizes the wait
// for an owed answer by it.
std::chrono::microseconds ReadLimit(Handle handle, std::size_t bytes);

// What an open port is: its device, its kind as found before the open asked
// for low latency, and its kind in effect afterwards (an FTDI adapter's
// latency timer drops to 1 ms). nullopt for a bad handle.
struct OpenedLine {
  std::string path;
  LineKind found;
  LineKind inEffect;
};
std::optional<OpenedLine> OpenedLineOf(Handle handle);

// Discards pending received and/or unsent bytes; nothing happens for handle 0
// or when both flags are false.
void PurgePort(Handle handle, bool receive, bool transmit);

}  // namespace serial
