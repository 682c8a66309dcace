#pragma once
// Terminal settings of the line, on the kernel's termios2 interface (the only
// one that passes a rate such as 250000 through unchanged). The kernel's header
// for termios2 cannot live beside <termios.h>, so this header uses a plain copy
// of its fields and only line_settings.cpp sees the kernel's definitions.
//
// Building the settings is a pure function so that exactly what the tool asks
// of the driver can be tested as data: a pseudo-terminal ignores the rate and
// drops parity, so reading a setting back from one proves nothing.

#include <array>
#include <cstdint>
#include <optional>

namespace serial {

// The fields of the kernel's struct termios2, with room for its control
// characters on every architecture.
struct LineTermios {
  std::uint32_t iflag = 0;
  std::uint32_t oflag = 0;
  std::uint32_t cflag = 0;
  std::uint32_t lflag = 0;
  std::uint8_t line = 0;
  std::array<std::uint8_t, 32> cc{};
  std::uint32_t ispeed = 0;
  std::uint32_t ospeed = 0;
  bool operator==(const LineTermios&) const = default;
};

// What the caller asks for, in the codes of port_types.h.
struct LineRequest {
  std::int32_t baud = 0;
  std::int16_t byteSize = 8;
  std::int16_t stopBits = 0;
  std::int16_t parity = 0;
};

// The current settings changed into raw mode (without software or hardware
// flow control) at the requested rate and frame, everything else left as it was; nullopt when the request cannot be expressed
// (rate 0 or negative, 5 to 8 data bits only, unknown codes, 1.5 stop bits
// other than with 5 data bits, 2 stop bits with 5 data bits).
std::optional<LineTermios> BuildLineSettings(const LineTermios& current, const LineRequest& request);

// True when the settings read back from the driver carry everything that
// `wanted` asked for. Drivers accept a request and quietly keep what they
// cannot do (a pseudo-terminal drops parity, a UART rounds a rate it cannot
// make), so success of the write alone does not mean the line is as asked.
bool LineSettingsTaken(const LineTermios& wanted, const LineTermios& actual);

// Rate in bits per second that settings describe (a standard rate code or an
// explicit rate); 0 when unknown.
std::uint32_t LineRate(const LineTermios& settings);

// Reads the port's settings, builds the new ones, writes them and reads them
// back. True when the driver took them all. `rate` receives the rate the port
// runs at afterwards (0 when unknown), whether or not the request was taken.
bool ApplyLineSettings(int fd, const LineRequest& request, std::uint32_t* rate);

// The port's settings as they are, to be put back at close; nullopt when the
// driver does not tell them.
std::optional<LineTermios> ReadLineSettings(int fd);
// Puts settings read by ReadLineSettings back; false when the driver refused.
bool WriteLineSettings(int fd, const LineTermios& settings);

// Asks the driver to hand over received bytes at once instead of holding them
// for a few milliseconds (ftdi_sio drops its latency timer to 1 ms). A refusal
// is ignored: not every driver knows the request, and the line works either
// way, only slower. True when this call set the flag (it was off and the
// driver took it), so that ReleaseLowLatency can put it back at close.
bool RequestLowLatency(int fd);
// Clears the low-latency flag again (ftdi_sio goes back to its own timer).
void ReleaseLowLatency(int fd);

}  // namespace serial
