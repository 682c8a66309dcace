/*
 * Turns spaced hex text into bytes and back, so Hex(ToHex(b)) returns b; the text also serves as a
 * test row's name.
 */
#pragma once
// Byte vectors written the way the frames are read on a line monitor: "01 04 00 00".

#include <cstdint>
#include <cstdio>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace prototest {

inline std::vector<std::uint8_t> Hex(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  // First digit of an unfinished byte, or -1 for none, since 0 is a valid digit. Spaces leave it
  // alone, so "0 1" parses like "01".
  int high = -1;
  for (const char c : text) {
    int nibble;
    if (c >= '0' && c <= '9') nibble = c - '0';
    else if (c >= 'A' && c <= 'F') nibble = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') nibble = c - 'a' + 10;
    else if (c == ' ') continue;
    else throw std::invalid_argument("not a hex digit in a byte vector");
    if (high < 0) {
      high = nibble;
    } else {
      bytes.push_back(static_cast<std::uint8_t>(high * 16 + nibble));
      high = -1;
    }
  }
  // "01 0" ends with high at 0 and throws instead of dropping the digit.
  if (high >= 0) throw std::invalid_argument("odd number of hex digits");
  return bytes;
}

inline std::string ToHex(std::span<const std::uint8_t> bytes) {
  std::string text;
  for (const std::uint8_t b : bytes) {
    // Two digits and the terminator need three.
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02X", b);
    if (!text.empty()) text += ' ';
    text += buf;
  }
  return text;
}

// A gtest row name from a frame: "01 04 00 00" -> "x01_04_00_00".
inline std::string RowName(std::string_view text) {
  // Only spaces are replaced, so other punctuation would reach gtest, which rejects it in
  // parameter names.
  std::string name = "x";
  for (const char c : text) name += (c == ' ') ? '_' : c;
  return name;
}

}  // namespace prototest
