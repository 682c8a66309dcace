// Only this file sees the kernel's termios2 definitions (they clash with <termios.h>).
#include "serial/line_settings.h"

#include <asm/termbits.h>
#include <linux/serial.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "serial/port_types.h"
#include "serial/sys_call.h"

namespace serial {
namespace {

static_assert(NCCS <= std::tuple_size_v<decltype(LineTermios::cc)>);

// Standard rate codes: a rate in this table is requested by its code, which
// every driver understands; any other rate is passed as an explicit number
// (BOTHER) and reaches the driver unchanged instead of being rounded.
constexpr std::pair<std::uint32_t, std::uint32_t> kRateCodes[] = {
    {B50, 50},          {B75, 75},          {B110, 110},        {B134, 134},
    {B150, 150},        {B200, 200},        {B300, 300},        {B600, 600},
    {B1200, 1200},      {B1800, 1800},      {B2400, 2400},      {B4800, 4800},
    {B9600, 9600},      {B19200, 19200},    {B38400, 38400},    {B57600, 57600},
    {B115200, 115200},  {B230400, 230400},  {B460800, 460800},  {B500000, 500000},
    {B576000, 576000},  {B921600, 921600},  {B1000000, 1000000}, {B1152000, 1152000},
    {B1500000, 1500000}, {B2000000, 2000000}, {B2500000, 2500000}, {B3000000, 3000000},
    {B3500000, 3500000}, {B4000000, 4000000},
};

constexpr std::uint32_t kCharSizes[] = {CS5, CS6, CS7, CS8};  // index: data bits - 5

// Raw mode: bytes pass in both directions untouched and unbuffered. Software
// flow control (IXON, IXOFF) goes too: 0x11 and 0x13 are ordinary data bytes in
// a binary frame, and an XOFF sent by the kernel would corrupt the bus.
// INPCK goes so that a byte with a parity error is delivered and the frame
// fails its CRC check, instead of the byte silently vanishing.
constexpr std::uint32_t kRawClearedInput =
    IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC | IXON | IXOFF | IXANY | INPCK;
constexpr std::uint32_t kRawClearedOutput = OPOST;
constexpr std::uint32_t kRawClearedLocal = ECHO | ECHONL | ICANON | ISIG | IEXTEN;
// Hardware flow control goes as well: an RS-485 line has no CTS, and with
// CRTSCTS left on by another program the driver holds every request until a
// CTS that never comes.
constexpr std::uint32_t kRawClearedControl = CRTSCTS;
// The frame and rate bits that a request sets in full.
constexpr std::uint32_t kFrameControl = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CLOCAL | CREAD;
constexpr std::uint32_t kRateControl = CBAUD | CIBAUD;

// The frame bits for the request, or nullopt when it names a frame that a
// UART cannot make.
std::optional<std::uint32_t> FrameBits(const LineRequest& request) {
  if (request.byteSize < 5 || request.byteSize > 8) return std::nullopt;
  std::uint32_t bits = kCharSizes[request.byteSize - 5] | CLOCAL | CREAD;
  switch (request.stopBits) {
    case kOneStopBit:
      break;
    case kOneAndHalfStopBits:
      // A UART makes 1.5 stop bits only for 5-bit characters, where the
      // two-stop-bit flag means 1.5.
      if (request.byteSize != 5) return std::nullopt;
      bits |= CSTOPB;
      break;
    case kTwoStopBits:
      if (request.byteSize == 5) return std::nullopt;
      bits |= CSTOPB;
      break;
    default:
      return std::nullopt;
  }
  switch (request.parity) {
    case kNoParity:
      break;
    case kOddParity:
      bits |= PARENB | PARODD;
      break;
    case kEvenParity:
      bits |= PARENB;
      break;
    case kMarkParity:
      bits |= PARENB | CMSPAR | PARODD;
      break;
    case kSpaceParity:
      bits |= PARENB | CMSPAR;
      break;
    default:
      return std::nullopt;
  }
  return bits;
}

std::uint32_t RateCode(std::uint32_t rate) {
  for (const auto& [code, value] : kRateCodes) {
    if (value == rate) return code;
  }
  return BOTHER;
}

LineTermios FromKernel(const termios2& t) {
  LineTermios line;
  line.iflag = t.c_iflag;
  line.oflag = t.c_oflag;
  line.cflag = t.c_cflag;
  line.lflag = t.c_lflag;
  line.line = t.c_line;
  std::copy(std::begin(t.c_cc), std::end(t.c_cc), line.cc.begin());
  line.ispeed = t.c_ispeed;
  line.ospeed = t.c_ospeed;
  return line;
}

termios2 ToKernel(const LineTermios& line) {
  termios2 t{};
  t.c_iflag = line.iflag;
  t.c_oflag = line.oflag;
  t.c_cflag = line.cflag;
  t.c_lflag = line.lflag;
  t.c_line = line.line;
  std::copy_n(line.cc.begin(), NCCS, std::begin(t.c_cc));
  t.c_ispeed = line.ispeed;
  t.c_ospeed = line.ospeed;
  return t;
}

bool ReadSettings(int fd, LineTermios* line) {
  termios2 t{};
  if (RetryEintr([&] { return ioctl(fd, TCGETS2, &t); }) != 0) return false;
  *line = FromKernel(t);
  return true;
}

}  // namespace

std::optional<LineTermios> BuildLineSettings(const LineTermios& current, const LineRequest& request) {
  const std::optional<std::uint32_t> frame = FrameBits(request);
  if (!frame || request.baud <= 0) return std::nullopt;
  const auto rate = static_cast<std::uint32_t>(request.baud);

  LineTermios next = current;
  next.iflag &= ~kRawClearedInput;
  next.oflag &= ~kRawClearedOutput;
  next.lflag &= ~kRawClearedLocal;
  // CIBAUD cleared: the input rate follows the output rate.
  next.cflag = (next.cflag & ~(kFrameControl | kRateControl | kRawClearedControl)) | *frame | RateCode(rate);
  next.ispeed = rate;
  next.ospeed = rate;
  // Reads never block in the driver: the read loop does its own timing.
  next.cc[VMIN] = 0;
  next.cc[VTIME] = 0;
  return next;
}

std::uint32_t LineRate(const LineTermios& settings) {
  const std::uint32_t code = settings.cflag & CBAUD;
  if (code == BOTHER) return settings.ospeed;
  for (const auto& [known, value] : kRateCodes) {
    if (known == code) return value;
  }
  return 0;
}

bool LineSettingsTaken(const LineTermios& wanted, const LineTermios& actual) {
  const bool frame = (actual.cflag & kFrameControl) == (wanted.cflag & kFrameControl);
  const bool raw = (actual.iflag & kRawClearedInput) == 0 && (actual.oflag & kRawClearedOutput) == 0 &&
                   (actual.lflag & kRawClearedLocal) == 0 && (actual.cflag & kRawClearedControl) == 0 &&
                   actual.cc[VMIN] == 0 && actual.cc[VTIME] == 0;
  // A driver reports the rate it really makes; within 2 % (the kernel's own
  // tolerance when it matches a rate to a standard code) a UART still frames
  // 11-bit characters correctly.
  const auto wantedRate = static_cast<std::int64_t>(LineRate(wanted));
  const auto actualRate = static_cast<std::int64_t>(LineRate(actual));
  const bool rate = wantedRate > 0 && std::llabs(actualRate - wantedRate) * 50 <= wantedRate;
  return frame && raw && rate;
}

bool ApplyLineSettings(int fd, const LineRequest& request, std::uint32_t* rate) {
  *rate = 0;
  LineTermios current;
  if (!ReadSettings(fd, &current)) return false;
  *rate = LineRate(current);
  const std::optional<LineTermios> next = BuildLineSettings(current, request);
  if (!next) return false;
  // TCSETS2 and not TCSETSW2: the latter waits for the output to drain, which
  // is not bounded on a line held by flow control.
  if (!WriteLineSettings(fd, *next)) return false;
  LineTermios actual;
  if (!ReadSettings(fd, &actual)) return false;
  *rate = LineRate(actual);
  return LineSettingsTaken(*next, actual);
}

std::optional<LineTermios> ReadLineSettings(int fd) {
  LineTermios line;
  if (!ReadSettings(fd, &line)) return std::nullopt;
  return line;
}

bool WriteLineSettings(int fd, const LineTermios& settings) {
  const termios2 t = ToKernel(settings);
  return RetryEintr([&] { return ioctl(fd, TCSETS2, &t); }) == 0;
}

bool RequestLowLatency(int fd) {
  serial_struct info{};
  if (RetryEintr([&] { return ioctl(fd, TIOCGSERIAL, &info); }) != 0) return false;
  if ((info.flags & ASYNC_LOW_LATENCY) != 0) return false;
  info.flags |= ASYNC_LOW_LATENCY;
  if (RetryEintr([&] { return ioctl(fd, TIOCSSERIAL, &info); }) != 0) return false;  // refusal ignored, see header
  // Some drivers accept the request and keep their flags: ask again.
  serial_struct after{};
  return RetryEintr([&] { return ioctl(fd, TIOCGSERIAL, &after); }) == 0 && (after.flags & ASYNC_LOW_LATENCY) != 0;
}

void ReleaseLowLatency(int fd) {
  serial_struct info{};
  if (RetryEintr([&] { return ioctl(fd, TIOCGSERIAL, &info); }) != 0) return;
  if ((info.flags & ASYNC_LOW_LATENCY) == 0) return;
  info.flags &= ~ASYNC_LOW_LATENCY;
  RetryEintr([&] { return ioctl(fd, TIOCSSERIAL, &info); });
}

}  // namespace serial
