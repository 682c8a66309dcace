/*
 * Builds tool-tip texts for serial lines in layers: OpenPortTip extends ListedPortTip, which
 * appends LineKindText to the path, so a change to the wording of a kind shows in both tips.
 */
#include "ui/main_window/port_tips.h"

namespace port_tips {
namespace {

constexpr const char* kSeparator = " · ";
// ftdi_sio's default latency timer since Linux 4.10.
constexpr int kDefaultFtdiLatencyMs = 16;

std::string Ms(int ms) { return std::to_string(ms) + " ms"; }

}  // namespace

std::string LineKindText(const serial::LineKind& kind) {
  using serial::Delivery;
  switch (kind.delivery) {
    case Delivery::kByteTimed:
      return "UART";
    case Delivery::kUartFifo:
      // A figure of zero or less is left out, here and for the FTDI latency.
      return kind.fifoTrigger > 0 ? "UART FIFO " + std::to_string(kind.fifoTrigger) : "UART FIFO";
    case Delivery::kFtdi:
      return kind.latencyMs > 0 ? "FTDI USB" + std::string(kSeparator) + Ms(kind.latencyMs) : "FTDI USB";
    case Delivery::kUsbPackets:
      return "USB " + kind.driver;
    case Delivery::kPseudoTerminal:
      return "pseudo-terminal";
    case Delivery::kUnknown:
      break;
  }
  return kind.driver.empty() ? "unknown device" : "unknown device (" + kind.driver + ")";
}

std::string ListedPortTip(const std::string& device, const serial::LineKind& kind) {
  return device + kSeparator + LineKindText(kind);
}

std::string OpenPortTip(const serial::OpenedLine& line) {
  std::string tip = ListedPortTip(line.path, line.found);
  const bool ftdi = line.inEffect.delivery == serial::Delivery::kFtdi;
  // The arrow appears only where the timer in effect differs from the one found: 16 found and 1 in
  // effect adds "→ 1 ms".
  if (ftdi && line.inEffect.latencyMs != line.found.latencyMs && line.inEffect.latencyMs > 0) {
    tip += " → " + Ms(line.inEffect.latencyMs);
  }
  // Tests the timer in effect, so 16 lowered to 1 gives no hint.
  if (ftdi && line.inEffect.latencyMs >= kDefaultFtdiLatencyMs) {
    tip += "\n延迟 " + Ms(line.inEffect.latencyMs) + "：可用 udev 规则改为 1 ms（见 README）";
  }
  return tip;
}

}  // namespace port_tips
