#pragma once
// The nine reads of one poll cycle, in the order PollCycle makes them, as data:
// libmodbus repeats them, the wire time of a cycle is counted from them, and the
// end-of-run check compares them with what the simulator received.

#include <cstdint>
#include <iterator>

namespace bench {

struct PollRead {
  std::uint8_t function;  // 3: 32/64-bit table, 4: 16-bit table
  std::uint16_t reg;
  std::uint16_t count;
};

inline constexpr PollRead kPollReads[] = {
    {4, 0x0002, 1},  // error code
    {3, 0x002C, 2},  // actual position
    {3, 0x002E, 2},  // target position
    {3, 0x003C, 2},  // position deviation
    {4, 0x0015, 1},  // actual current
    {3, 0x0045, 2},  // actual speed
    {3, 0x1006, 2},  // accumulated time
    {3, 0x1008, 4},  // accumulated travel
    {4, 0x0080, 1},  // inputs and outputs
};

// Characters on the line: every read request is slave, function, register,
// count and CRC; its answer slave, function, byte count, data and CRC.
inline constexpr int kRequestChars = 8;
constexpr int AnswerChars(const PollRead& read) { return 5 + 2 * read.count; }

constexpr int CycleRequestChars() { return static_cast<int>(std::size(kPollReads)) * kRequestChars; }

constexpr int CycleAnswerChars() {
  int chars = 0;
  for (const PollRead& read : kPollReads) chars += AnswerChars(read);
  return chars;
}

// Start bit, 8 data bits, parity and stop bit: 11 bits a character.
inline constexpr int kBitsPerChar = 11;
constexpr double WireMs(int chars, int baud) { return 1000.0 * chars * kBitsPerChar / baud; }

}  // namespace bench
