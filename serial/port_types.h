#pragma once
// The codes and types that the port's door (serial_port.h) shares with the
// files behind it: the line-setting codes (for the termios translation) and
// the frame-length hook of a read (for the read's wait), so that neither of
// those needs the door itself.

#include <cstddef>
#include <cstdint>
#include <span>

namespace serial {

// Codes of the callers' line-setting arguments.
inline constexpr std::int16_t kOneStopBit = 0;
inline constexpr std::int16_t kOneAndHalfStopBits = 1;
inline constexpr std::int16_t kTwoStopBits = 2;
inline constexpr std::int16_t kNoParity = 0;
inline constexpr std::int16_t kOddParity = 1;
inline constexpr std::int16_t kEvenParity = 2;
inline constexpr std::int16_t kMarkParity = 3;
inline constexpr std::int16_t kSpaceParity = 4;

// How long the frame being received is, from the bytes received so far and
// the count asked for (see ReadBytes in serial_port.h).
using FrameLength = std::size_t (*)(std::span<const std::uint8_t> received, std::size_t wanted);

}  // namespace serial
