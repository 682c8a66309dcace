#pragma once
// The "0"/"1" text of a register, as the polling thread reads its input bits.

#include <cstdint>
#include <string>

namespace engine {

// Exactly 8 x bytes characters "0"/"1": the low 8 x bytes bits of value, most
// significant first. Negative values give their two's complement bits.
std::string ToBitString(std::int32_t value, std::int16_t bytes);

}  // namespace engine
