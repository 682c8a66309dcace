#pragma once
// What the port list says of a device: its path, what kind of line it is and
// how that line hands bytes on (serial/line_kind.h). An entry's tool tip shows
// it while the list is filled; while communication is open the list's own tip
// shows the open device and what the open achieved (an FTDI adapter's latency
// timer dropped to 1 ms, or not).

#include <Qt>
#include <string>

#include "serial/line_kind.h"
#include "serial/serial_port.h"

namespace port_tips {

// The item-data role that holds the device an entry opens (its canonical path
// when the list was filled); the tool tip role holds ListedPortTip.
inline constexpr int kListedDeviceRole = Qt::UserRole + 1;

// "FTDI USB · 16 ms", "UART FIFO 8", "USB ch341-uart", "pseudo-terminal".
std::string LineKindText(const serial::LineKind& kind);

// "/dev/ttyUSB0 · FTDI USB · 16 ms".
std::string ListedPortTip(const std::string& device, const serial::LineKind& kind);

// "/dev/ttyUSB0 · FTDI USB · 16 ms → 1 ms"; where an FTDI adapter's timer
// stays at 16 ms, a second line says how to lower it.
std::string OpenPortTip(const serial::OpenedLine& line);

}  // namespace port_tips
