#pragma once
// CRC-16/MODBUS computed bit by bit, straight from its definition (init
// 0xFFFF, reflected polynomial 0xA001, no final XOR), so that the fuzzers
// judge frames with a CRC that shares nothing with the table-driven one under
// test.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace fuzz_reference {

inline std::uint16_t Crc(std::span<const std::uint8_t> bytes) {
  std::uint16_t crc = 0xFFFF;
  for (const std::uint8_t b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = static_cast<std::uint16_t>((crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1);
  }
  return crc;
}

// True when the last two bytes are the CRC (low byte first) of the rest.
inline bool CrcHolds(std::span<const std::uint8_t> frame) {
  if (frame.size() < 2) return false;
  const std::size_t n = frame.size() - 2;
  const std::uint16_t crc = Crc(frame.first(n));
  return frame[n] == (crc & 0xFF) && frame[n + 1] == (crc >> 8);
}

// Writes the CRC of frame[0..n) into frame[n] and frame[n + 1].
inline void PutCrc(std::span<std::uint8_t> frame, std::size_t n) {
  const std::uint16_t crc = Crc(frame.first(n));
  frame[n] = static_cast<std::uint8_t>(crc & 0xFF);
  frame[n + 1] = static_cast<std::uint8_t>(crc >> 8);
}

}  // namespace fuzz_reference
