#include "serial/line_kind.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <array>
#include <limits>
#include <mutex>
#include <string_view>

#include "serial/com_ports.h"
#include "serial/port_listing.h"
#include "serial/read_wait.h"

namespace serial {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// Unix98 pseudo-terminal slaves (/dev/pts/N) have character majors 136 to 143.
constexpr unsigned kFirstPtyMajor = 136;
constexpr unsigned kLastPtyMajor = 143;
// A USB adapter whose timer cannot be read, a pseudo-terminal and an unknown
// device are taken as a packetizer at FTDI's default latency timer: the
// slowest delivery common on serial lines.
constexpr microseconds kSlowestTick = milliseconds(16);
// ftdi_sio's latency timer counts from the last USB packet; the packet itself
// waits for the host's next 1 ms frame.
constexpr microseconds kUsbFrame = milliseconds(1);
constexpr std::int64_t kFtdiDefaultLatencyMs = 16;
// A 16550's receive FIFO hands on what is left below its trigger after the
// line has been quiet for 4 characters.
constexpr std::int64_t kFifoTimeoutChars = 4;
// The highest trigger a 16550 offers: assumed where sysfs does not show it.
constexpr int kHighestTrigger = 14;
// 8250 port types without a receive FIFO (the kernel's PORT_8250, PORT_16450).
constexpr std::array<unsigned, 2> kNoFifoTypes = {1, 2};
// USB serial drivers that deliver in packets at a timer of their own.
constexpr std::array<std::string_view, 4> kUsbPacketDrivers = {"ch341-uart", "cp210x", "pl2303", "cdc_acm"};
constexpr std::string_view kFtdiDriver = "ftdi_sio";
constexpr std::string_view kUartTriggerAttribute = "rx_trig_bytes";

// How late the kernel may hand a piece on to its reader on a loaded machine.
// Measured on a busy two-processor virtual machine (the bench's delivery
// lines, bench/README.md): later than 3 ms in 0.02 to 0.4 % of the waits, the
// latest 9.8 ms. It widens only the gap between pieces, which costs time only
// on an answer cut short.
constexpr milliseconds kHandOver{10};
// Upper bound of any read limit, so that absurd time-outs still give a bounded wait.
constexpr milliseconds kLongestLimit{60 * 60 * 1000};

std::mutex gGivenMutex;
std::optional<LineKind> gGiven;  // guarded by gGivenMutex

template <typename T, std::size_t N>
bool Among(const std::array<T, N>& items, const T& item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

int SysfsInt(const std::string& relative) {
  const std::optional<unsigned> n = SysfsNumber(relative);
  return n && *n <= static_cast<unsigned>(std::numeric_limits<int>::max()) ? static_cast<int>(*n) : 0;
}

}  // namespace

microseconds DeliveryTick(const LineKind& kind, std::uint32_t rate) {
  switch (kind.delivery) {
    case Delivery::kByteTimed:
      return WireTime(1, rate);
    case Delivery::kUartFifo: {
      const int trigger = kind.fifoTrigger > 0 ? kind.fifoTrigger : kHighestTrigger;
      return WireTime(trigger + kFifoTimeoutChars, rate);
    }
    case Delivery::kFtdi: {
      const std::int64_t latency = kind.latencyMs > 0 ? kind.latencyMs : kFtdiDefaultLatencyMs;
      return milliseconds(latency) + kUsbFrame;
    }
    case Delivery::kUsbPackets:
    case Delivery::kPseudoTerminal:
    case Delivery::kUnknown:
      return kSlowestTick;
  }
  return kSlowestTick;
}

ReadLimitsOfLine LineReadLimits(const LineKind& kind, std::uint32_t rate, std::int32_t readMs, std::size_t bytes) {
  if (readMs <= 0) return {microseconds(0), microseconds(0)};
  const milliseconds interval(readMs);
  const auto count = static_cast<std::int64_t>(std::min<std::size_t>(bytes, std::numeric_limits<std::int32_t>::max()));
  // In ms first: an absurd time-out times a huge count still fits, and is cut
  // to the longest limit before it becomes microseconds.
  const microseconds first = std::min(milliseconds(std::int64_t{readMs} * (count + 1)), kLongestLimit);
  const microseconds tick = DeliveryTick(kind, rate);
  return {std::max<microseconds>(interval, tick) + kHandOver, first + tick};
}

LineKind DetectLineKind(const std::string& path) {
  struct stat device {};
  if (stat(path.c_str(), &device) != 0 || !S_ISCHR(device.st_mode)) return {};
  const unsigned deviceMajor = major(device.st_rdev);
  if (deviceMajor >= kFirstPtyMajor && deviceMajor <= kLastPtyMajor) return {Delivery::kPseudoTerminal};

  const std::string canonical = CanonicalPath(path);
  const std::string name = canonical.substr(canonical.rfind('/') + 1);
  if (name.empty()) return {};
  const std::string tty = "class/tty/" + name + "/";
  LineKind kind;
  kind.driver = SysfsLinkName(tty + "device/driver");
  if (kind.driver == kFtdiDriver) {
    kind.delivery = Delivery::kFtdi;
    kind.latencyMs = SysfsInt(tty + "device/latency_timer");
    return kind;
  }
  if (Among(kUsbPacketDrivers, std::string_view(kind.driver))) {
    kind.delivery = Delivery::kUsbPackets;
    return kind;
  }
  // A UART of the 8250 family: sysfs shows its port type, and its receive
  // trigger where the driver lets it be set.
  const std::optional<unsigned> type = SysfsNumber(tty + "type");
  const int trigger = SysfsInt(tty + std::string(kUartTriggerAttribute));
  if (trigger > 0 || (type && *type != 0)) {
    const bool noFifo = trigger == 0 && type && Among(kNoFifoTypes, *type);
    kind.delivery = noFifo ? Delivery::kByteTimed : Delivery::kUartFifo;
    kind.fifoTrigger = noFifo ? 0 : trigger;
    return kind;
  }
  kind.delivery = Delivery::kUnknown;
  return kind;
}

void SetGivenLineKind(std::optional<LineKind> kind) {
  std::lock_guard lock(gGivenMutex);
  gGiven = std::move(kind);
}

std::optional<LineKind> GivenLineKind() {
  std::lock_guard lock(gGivenMutex);
  return gGiven;
}

LineKind LineKindFor(const std::string& path) {
  if (std::optional<LineKind> given = GivenLineKind()) return *given;
  return DetectLineKind(path);
}

}  // namespace serial
