// The bit text of a register, which the polling thread reads its inputs from.

#include "engine/bit_string.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

// The second argument counts bytes, so the text is eight times as long, and a count of zero or
// less gives an empty string.
TEST(ToBitString, MostSignificantFirstCutToWidth) {
  struct Case {
    const char* name;
    std::string got;
    std::string want;
  };
  // Cutting keeps the low bits: 0x1F0 in one byte leaves 0xF0, hence 11110000. Beyond four bytes
  // the sign is not extended, so -1 in five bytes is eight zeros followed by 32 ones.
  const Case cases[] = {
      {"5 in two bytes", engine::ToBitString(5, 2), "0000000000000101"},
      {"0 in four bytes", engine::ToBitString(0, 4), std::string(32, '0')},
      {"65535", engine::ToBitString(65535, 2), std::string(16, '1')},
      {"cut to the low 16 bits", engine::ToBitString(0x10005, 2), "0000000000000101"},
      {"one byte", engine::ToBitString(0x1F0, 1), "11110000"},
      {"-1 two's complement", engine::ToBitString(-1, 2), std::string(16, '1')},
      {"-2 in four bytes", engine::ToBitString(-2, 4), std::string(31, '1') + "0"},
      {"lowest int32", engine::ToBitString(std::numeric_limits<std::int32_t>::min(), 4),
       "1" + std::string(31, '0')},
      {"wider than 32 bits pads with zeros", engine::ToBitString(-1, 5),
       std::string(8, '0') + std::string(32, '1')},
      {"no bytes", engine::ToBitString(5, 0), ""},
      {"negative byte count", engine::ToBitString(5, -1), ""},
  };
  // EXPECT_EQ continues after a mismatch, so one run reports each failing row by name.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

}  // namespace
