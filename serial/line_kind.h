#pragma once
// How the device behind a port hands received bytes on to the tool, and the
// read limits that follow from it.
//
// The read limits the tool was first given (2 ms between two bytes, 2 ms +
// 2 ms a byte in all) assume that an answer reaches the reader as it comes off
// the wire, or in one piece. Real devices on Linux hand bytes on in pieces:
//  - an 8250-family UART with a FIFO raises its receive interrupt when the
//    FIFO holds its trigger level (8 bytes by default for a 16550A), and hands
//    on what is left below it only after 4 quiet characters;
//  - an FTDI adapter sends what it has in a USB packet when its latency timer
//    runs out (16 ms by default since Linux 4.10, 1 ms in low-latency mode);
//  - other USB adapters (CH340, CP210x, PL2303, CDC ACM) deliver in USB
//    packets at timers of their own that the host cannot read;
//  - a pseudo-terminal may have a network serial bridge behind it (socat,
//    ser2net), which hands bytes on in network packets.
// A healthy answer then arrives in pieces further apart than 2 ms, and its
// last piece after the first limits have run out. So the limits follow the
// line: the gap allowed between two pieces is what the delivery can put
// between them (the first interval as the floor) plus the kernel's hand-over
// on a loaded machine, and the total limit grows by one tick of the delivery.
// A device whose kind cannot be told is taken as the slowest common case: a
// 16 ms packetizer.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace serial {

enum class Delivery {
  kByteTimed,       // a UART without a receive FIFO: every byte as it comes
  kUartFifo,        // an 8250-family UART with a receive FIFO (trigger level, 4-character time-out)
  kFtdi,            // ftdi_sio: USB packets at its latency timer
  kUsbPackets,      // another USB serial driver: USB packets at a timer it does not show
  kPseudoTerminal,  // a pseudo-terminal: whatever is behind it, a network bridge perhaps
  kUnknown,         // none of the above as far as sysfs tells
};

struct LineKind {
  Delivery delivery = Delivery::kUnknown;
  std::string driver{};  // the sysfs driver's name ("ftdi_sio", "ch341-uart", ...); "" when none
  int fifoTrigger = 0;   // kUartFifo: the receive trigger in bytes (0: not known)
  int latencyMs = 0;     // kFtdi: the latency timer as sysfs shows it (0: not readable)
  bool operator==(const LineKind&) const = default;
};

// The longest the delivery can put between two pieces of one answer at
// `rate` bits per second (11 bits a character):
//  - a UART without FIFO: one character;
//  - a UART with FIFO: its trigger and the 4-character time-out (a trigger
//    that sysfs does not show is taken as 14, the highest a 16550 offers);
//  - ftdi_sio: its latency timer and 1 ms of USB frame (16 ms when unreadable);
//  - any other USB adapter, a pseudo-terminal, an unknown device: 16 ms.
// It is also the "tick" that the total limit of a read grows by.
std::chrono::microseconds DeliveryTick(const LineKind& kind, std::uint32_t rate);

// The limits of a read of `bytes` bytes, for a caller's read time-out of
// `readMs` (the interval between bytes, and the constant and per-byte part of
// the total), on a line of `kind` at `rate`: the gap is max(readMs, tick)
// plus 10 ms for the kernel's hand-over of a piece to the reader on a loaded
// machine; the total is readMs x (bytes + 1) plus one tick. A time-out of 0
// asks for what is there at once, and stays that.
struct ReadLimitsOfLine {
  std::chrono::microseconds gap;    // the longest pause between two pieces
  std::chrono::microseconds total;  // the whole read, from when the request has left
};
ReadLimitsOfLine LineReadLimits(const LineKind& kind, std::uint32_t rate, std::int32_t readMs,
                                std::size_t bytes);

// The kind of the device at `path` from its device number and sysfs (under
// SysfsFolder()); opens no device. A pseudo-terminal is a character device of
// major 136 to 143; a UART has a `type` in sysfs other than 0; a USB adapter
// names its driver under device/driver.
LineKind DetectLineKind(const std::string& path);

// Tests and the bench give the kind of every device opened from now on here,
// so that a simulated line is timed as the hardware it plays; nullopt returns
// to what DetectLineKind finds. Thread-safe.
void SetGivenLineKind(std::optional<LineKind> kind);
std::optional<LineKind> GivenLineKind();

// The kind OpenDevice works with: the one given, or the one detected.
LineKind LineKindFor(const std::string& path);

}  // namespace serial
