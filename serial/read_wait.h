#pragma once
// How the serial port waits: for an answer's bytes, and for a request to
// leave the output queue. serial_port.cpp decides the limits (from the
// time-outs, the rate and when the request left the wire); this file decides
// how to sleep until they, or the bytes, come.
//
// The policy of a read, and why each part is there:
//
// - Block until the first byte or the deadline. An answer cannot be there
//   the moment its request has gone, so the read does not look first: it
//   sleeps in ppoll on the device until a byte comes, the total limit runs
//   out, the device goes or the port is closed.
//
// - Then sleep through the bytes that cannot have come yet. The rest of a
//   frame cannot arrive faster than the line's rate (11 bits a character), so
//   after each piece the read sleeps, without watching the device, until all
//   but the frame's last byte can be there (less the kernel's timer slack, so
//   the sleep cannot run past the last byte), reads what has come, and waits
//   on the device for the last one, so the read still ends the moment the
//   frame is whole. A frame costs about three wake-ups whatever its length;
//   waking for every byte (as a UART without a FIFO, or the paced simulator,
//   would have it do) cost one wake-up, and one set-up and tear-down of a
//   kernel timer, a byte, and at 9600 baud more processor time than
//   libmodbus spends on the same answers. Where the rest is less than two
//   characters away, a sleep saves less than it costs, and the read waits on
//   the device as for the first byte.
//
// - Limits. The total limit ends the read exactly when it says, sleeping or
//   not. Once a byte has come, more than one read interval without the next
//   ends the read, never earlier. A pause that begins while the read sleeps
//   is seen when the sleep ends, so it may end the read up to one sleep late;
//   a sleep therefore lasts at most a quarter of the interval or the wire time
//   of 16 characters, whichever is longer (the characters let any Modbus
//   answer the tool reads, 13 bytes at most, be slept through in one go at the
//   2 ms interval and any rate; the quarter interval keeps a long read under
//   a long interval looking at the line often enough).
//
// - The frame's length. A caller that can tell from the first bytes that its
//   frame is shorter than the buffer (an error reply) ends the read at that
//   frame's last byte, and the read asks the driver for no more than the rest
//   of the frame, so bytes behind it stay pending for the caller. The caller
//   is asked after every piece; a sleep planned for the longer frame before
//   the caller could tell ends when it ends, so on a line that hands over one
//   byte at a time such a short frame is seen up to one sleep after its last
//   byte (an error reply is rare, and waking for its second byte in every
//   read would cost a wake-up an answer).
//
// - Never spin. Every wait sleeps in the kernel; a device that says "ready"
//   and then gives nothing (hung up) ends the read; a read that finds nothing
//   after a sleep goes back to waiting on the device.
//
// Every wait also ends at once when the port is closed on another thread or
// the device goes away.

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include "serial/port_types.h"

namespace serial {

using WaitClock = std::chrono::steady_clock;

// What a wait watches: the device, the port's close signal (an eventfd) and
// its closing flag.
struct WaitTarget {
  int device;
  int wake;
  const std::atomic<bool>& closing;
};

// How long `bytes` characters take on a line at `rate` bits per second.
std::chrono::microseconds WireTime(std::int64_t bytes, std::uint32_t rate);

enum class Wait { kReady, kTimedOut, kGone, kClosed };

// Waits until the device is ready for `events`, the deadline has passed, the
// device has gone or the port is being closed. Never returns kTimedOut before
// the deadline. With no `events` it only sleeps, ending early for a hang-up
// or a close.
Wait WaitFor(const WaitTarget& target, short events, WaitClock::time_point deadline);

// Waits until the driver's output queue is empty, looking again about as often
// as the queued bytes need on the wire at `rate`. Returns the bytes still
// queued when the deadline came or the device went (0 when drained).
std::int64_t Drain(const WaitTarget& target, std::uint32_t rate, WaitClock::time_point deadline);

// The limits of one read.
struct ReadLimits {
  WaitClock::time_point total;        // the read ends here whatever has come
  std::chrono::microseconds interval;  // the longest pause between bytes once one has come
  std::chrono::microseconds charTime;  // one character on the wire at the line's rate
};

// Reads into `buffer` until it is full, the frame that `frameLength` tells
// has ended, or a limit or the device ends the read; returns the bytes read.
std::size_t ReadFrame(const WaitTarget& target, std::span<std::uint8_t> buffer, FrameLength frameLength,
                      const ReadLimits& limits);

}  // namespace serial
