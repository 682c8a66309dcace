/*
 * Maps the simulator's delivery models to the line kind the tool times its port for.
 */
#include "sim/tool_line.h"

namespace sim {

serial::LineKind ToolLineKind(Delivery delivery) {
  using serial::Delivery;
  using serial::LineKind;
  switch (delivery) {
    case sim::Delivery::kAtOnce:
    case sim::Delivery::kByteTimed:
      return LineKind{Delivery::kByteTimed};
    case sim::Delivery::kFifo8:
      return LineKind{Delivery::kUartFifo, "serial8250", 8};
    case sim::Delivery::kFifo14:
      return LineKind{Delivery::kUartFifo, "serial8250", 14};
    case sim::Delivery::kFtdi1ms:
      return LineKind{Delivery::kFtdi, "ftdi_sio", 0, 1};
    case sim::Delivery::kFtdi16ms:
      return LineKind{Delivery::kFtdi, "ftdi_sio", 0, 16};
    case sim::Delivery::kCh340:
      return LineKind{Delivery::kUsbPackets, "ch341-uart"};
  }
  // A value that no case names ends here with a default-constructed kind.
  return LineKind{};
}

serial::LineKind ToolLineKind(const Options& options) {
  // A chosen delivery wins over paceBaud: kCh340 paced at 115200 still gives kUsbPackets.
  return ToolLineKind(options.delivery.value_or(options.paceBaud > 0 ? Delivery::kByteTimed : Delivery::kAtOnce));
}

}  // namespace sim
