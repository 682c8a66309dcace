#pragma once
// The drive's bit layouts, named once: the status word, the control word, the
// sensor polarity field, the I/O port word, and the rule that gives the device
// variant from the identification. The handshake, the save and the polling
// thread take their bits from here. The simulator keeps its own copies on
// purpose, so that it stays an independent check of these.
//
// How the values travel (drive_protocol.cpp and modbus_rtu.cpp):
//  - A register is a 16-bit word, high byte first, as Modbus has it; only the
//    frame's CRC goes low byte first.
//  - A 32-bit value takes two registers, the more significant one first, so its
//    four bytes travel in plain big-endian order: 100000 = 0x000186A0 travels as
//    00 01 86 A0, in a function 16 write and in a function 3 answer alike. A
//    64-bit value (the total travel) takes four registers in the same order.
//  - The four-register blocks hold parts: the identification is the first two
//    registers (a 32-bit value), the resolution factor the first register
//    alone, the sensor polarity field the last two (a write gives the first
//    two 0).
//  - The one exception is the control word: the drive takes the data bytes of
//    its function 6 write the other way round, so the write sends the value
//    low byte first, while a read gives the word the drive holds high byte
//    first as usual. The value handed to WriteControlWord is therefore the held
//    word with its two bytes swapped: bit n of the one is bit (n + 8) mod 16 of
//    the other. The handshake decodes the held word; the save composes the
//    value to write.

#include <cstdint>

namespace protocol {

// True when bit `bit` (0 = least significant) of value is set; a negative
// value is taken as its 32 bits (two's complement).
constexpr bool BitSet(std::int32_t value, int bit) {
  return ((static_cast<std::uint32_t>(value) >> bit) & 1u) != 0;
}

// The two bytes of a 16-bit word exchanged (only the low 16 bits count).
constexpr std::int32_t SwapBytes16(std::int32_t word) {
  return ((word & 0xFF) << 8) | ((word >> 8) & 0xFF);
}

// ---- Status word (word register 0x0000) ---------------------------------------

// Set while the motor is free (not enabled).
inline constexpr int kStatusMotorFreeBit = 2;

// ---- Control word (word register 0x0008), as the drive holds it -----------------

inline constexpr int kControlBaseBit = 3;  // set by every save
inline constexpr int kControlInitiallyFreeBit = 13;  // motor free at power-up
inline constexpr int kControlMotorReversedBit = 14;  // motor direction reversed
inline constexpr int kControlAppReversedBit = 15;    // application direction reversed

// The three choices the window offers for the control word.
struct ControlFlags {
  bool initiallyFree = false;
  bool motorReversed = false;
  bool appReversed = false;
  friend bool operator==(const ControlFlags&, const ControlFlags&) = default;
};

// The choices in a word the drive holds (as ReadControlWord gives it).
ControlFlags DecodeControlWord(std::int32_t held);

// The value a save hands to WriteControlWord: the base bit and the chosen
// bits, bytes swapped (see above), so 0x0800, plus 32, 64 and 128 for the
// three choices. The drive then holds bit 3 and bits 13, 14 and 15.
std::int32_t ControlWordToWrite(const ControlFlags& flags);

// ---- Sensor polarity field (the last two registers of the block at 0x0084) ------

// Origin normally closed: bit 19. Limits normally closed: bits 28 and 29
// together. A polarity is recognised only while its guard bits read 0: bit 4
// for the origin, bits 12 and 13 for the limits; the tool never sets them.
inline constexpr int kOriginClosedBit = 19;
inline constexpr int kOriginGuardBit = 4;
inline constexpr int kLimitsClosedBitLow = 28;
inline constexpr int kLimitsClosedBitHigh = 29;
inline constexpr int kLimitsGuardBitLow = 12;
inline constexpr int kLimitsGuardBitHigh = 13;

// What a save writes for each "normally closed" choice (0 for normally open).
// The limits' word also sets bits 16 and 17, as the save has always written
// it; recognising a setting looks at bits 28 and 29 only.
inline constexpr std::uint32_t kOriginClosedWord = 1u << kOriginClosedBit;  // 524288
inline constexpr std::uint32_t kLimitsClosedWord =
    (1u << kLimitsClosedBitHigh) | (1u << kLimitsClosedBitLow) | (1u << 17) | (1u << 16);  // 805502976

// The field a save writes for the two choices.
constexpr std::uint32_t PolarityWord(bool originClosed, bool limitsClosed) {
  return (originClosed ? kOriginClosedWord : 0u) + (limitsClosed ? kLimitsClosedWord : 0u);
}

// A sensor's contact as the field says it; kUnknown when its guard bits are set
// or (limits) only one of the two bits is.
enum class Contact { kUnknown, kNormallyOpen, kNormallyClosed };
Contact OriginContact(std::int32_t field);
Contact LimitsContact(std::int32_t field);

// None of the bits a recognised polarity uses (closed bits and guards) is set:
// a drive that shows this may not keep the setting at all, so the handshake
// probes it by writing kOriginClosedWord and reading it back.
bool HoldsNoPolarityBits(std::int32_t field);

// ---- I/O port word (word register 0x0080), 16 bits -----------------------------

inline constexpr int kPortWordBits = 16;
inline constexpr int kPortStepBit = 0;
inline constexpr int kPortDirBit = 1;
inline constexpr int kPortFreeBit = 2;
inline constexpr int kPortZeroBit = 3;
inline constexpr int kPortReadyBit = 8;
inline constexpr int kPortInPositionBit = 9;
inline constexpr int kPortBrakeBit = 10;
inline constexpr int kPortPslBit = 12;
inline constexpr int kPortPshBit = 13;

// Where the sensors are wired: the far limit to Step, the near limit to Dir,
// the origin to Zero, or to Free on devices of variant 1.
inline constexpr int kPortFarLimitBit = kPortStepBit;
inline constexpr int kPortNearLimitBit = kPortDirBit;
int OriginPortBit(std::int32_t deviceVariant);

// ---- Device variant ------------------------------------------------------------

inline constexpr std::int32_t kVariantUnknown = -1;
inline constexpr std::int32_t kVariantOriginOnFree = 1;

// The second decimal digit of the identification names the variant: 0, 1 or
// 3; an identification of 0 comes from devices of variant 3. Anything else
// (another digit, a single digit) is kVariantUnknown.
std::int32_t DeviceVariantOf(double id);

}  // namespace protocol
