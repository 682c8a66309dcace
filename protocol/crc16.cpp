#include <array>
#include <cstdint>
#include <span>

#include "protocol/modbus_rtu.h"

namespace protocol {
namespace {

// CRC-16/MODBUS: the register starts at 0xFFFF, each byte is XORed into its
// low half, and eight right shifts follow, XORing the reflected polynomial
// 0xA001 whenever a 1 falls out. The eight shifts depend only on the low byte,
// so they are worked out once for each of its 256 values, at compile time.
// Every exchange checks an answer and builds a request, both on the path
// between one answer and the next request.
constexpr std::uint16_t ShiftEightBits(std::uint16_t crc) {
  for (int bit = 0; bit < 8; ++bit) {
    const bool carry = (crc & 1u) != 0;
    crc = static_cast<std::uint16_t>(crc >> 1);
    if (carry) crc ^= 0xA001;
  }
  return crc;
}

constexpr std::array<std::uint16_t, 256> MakeTable() {
  std::array<std::uint16_t, 256> table{};
  for (std::uint16_t low = 0; low < 256; ++low) table[low] = ShiftEightBits(low);
  return table;
}

constexpr std::array<std::uint16_t, 256> kTable = MakeTable();

}  // namespace

// Modbus sends the low byte first.
std::uint16_t Crc16(std::span<const std::uint8_t> bytes) {
  std::uint16_t crc = 0xFFFF;
  for (const std::uint8_t byte : bytes) {
    crc = static_cast<std::uint16_t>((crc >> 8) ^ kTable[(crc ^ byte) & 0xFF]);
  }
  return crc;
}

void AppendCrc(std::span<std::uint8_t> frame, std::size_t n) {
  if (n + 2 > frame.size()) return;  // no room: leave the frame as it is
  const std::uint16_t crc = Crc16(frame.first(n));
  frame[n] = static_cast<std::uint8_t>(crc & 0xFF);
  frame[n + 1] = static_cast<std::uint8_t>(crc >> 8);
}

bool CheckCrc(std::span<const std::uint8_t> answer) {
  if (answer.size() < 3) return false;
  const std::size_t n = answer.size() - 2;
  const std::uint16_t crc = Crc16(answer.first(n));
  return answer[n] == (crc & 0xFF) && answer[n + 1] == (crc >> 8);
}

}  // namespace protocol
