// What the port list's tool tips say of a device and of the open line.
#include <gtest/gtest.h>

#include <string>

#include "ui/main_window/port_tips.h"

namespace {

using serial::Delivery;
using serial::LineKind;

// A LineKind is filled in order: delivery, driver name, FIFO size, latency in ms. A number left
// out is 0 and is dropped from the tip, so an FTDI line without a latency reads "FTDI USB", not
// "FTDI USB · 0 ms". The driver name shows only for USB packets and unknown devices.
TEST(PortTips, ListedEntryNamesTheDeviceAndItsKind) {
  struct Row {
    LineKind kind;
    const char* device;
    const char* tip;
  };
  const Row rows[] = {
      {{Delivery::kFtdi, "ftdi_sio", 0, 16}, "/dev/ttyUSB0", "/dev/ttyUSB0 · FTDI USB · 16 ms"},
      {{Delivery::kFtdi, "ftdi_sio"}, "/dev/ttyUSB0", "/dev/ttyUSB0 · FTDI USB"},
      {{Delivery::kUartFifo, "serial8250", 8}, "/dev/ttyS0", "/dev/ttyS0 · UART FIFO 8"},
      {{Delivery::kUartFifo, "serial"}, "/dev/ttyS1", "/dev/ttyS1 · UART FIFO"},
      {{Delivery::kByteTimed, "serial8250"}, "/dev/ttyS2", "/dev/ttyS2 · UART"},
      {{Delivery::kUsbPackets, "ch341-uart"}, "/dev/ttyUSB1", "/dev/ttyUSB1 · USB ch341-uart"},
      {{Delivery::kPseudoTerminal}, "/dev/pts/3", "/dev/pts/3 · pseudo-terminal"},
      {{Delivery::kUnknown, "odd_driver"}, "/dev/ttyX0", "/dev/ttyX0 · unknown device (odd_driver)"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(port_tips::ListedPortTip(row.device, row.kind), row.tip);
  }
}

// Each line holds the kind before and after opening. A latency of 16 then 1 gives "16 ms → 1 ms";
// equal values give a single figure.
TEST(PortTips, OpenLineTellsWhatTookEffectAndHowToLowerASlowTimer) {
  const LineKind ftdi16{Delivery::kFtdi, "ftdi_sio", 0, 16};
  const LineKind ftdi1{Delivery::kFtdi, "ftdi_sio", 0, 1};
  struct Row {
    const char* name;
    serial::OpenedLine line;
    std::string tip;
  };
  // Expected only where the timer is still at 16 ms after opening; 1 ms or no timer leaves nothing
  // to advise.
  const std::string hint = "\n延迟 16 ms：可用 udev 规则改为 1 ms（见 README）";
  const Row rows[] = {
      {"low latency taken", {"/dev/ttyUSB0", ftdi16, ftdi1}, "/dev/ttyUSB0 · FTDI USB · 16 ms → 1 ms"},
      {"low latency refused", {"/dev/ttyUSB0", ftdi16, ftdi16}, "/dev/ttyUSB0 · FTDI USB · 16 ms" + hint},
      {"udev rule already at 1 ms", {"/dev/ttyUSB0", ftdi1, ftdi1}, "/dev/ttyUSB0 · FTDI USB · 1 ms"},
      {"no timer to lower", {"/dev/pts/3", {Delivery::kPseudoTerminal}, {Delivery::kPseudoTerminal}},
       "/dev/pts/3 · pseudo-terminal"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(port_tips::OpenPortTip(row.line), row.tip) << row.name;
  }
}

}  // namespace
