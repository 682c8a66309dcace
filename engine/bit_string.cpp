/*
 * Starts from a text of zeros and sets the ones from the left; a byte count of zero or less gives
 * an empty text.
 */
#include "engine/bit_string.h"

namespace engine {

std::string ToBitString(std::int32_t value, std::int16_t bytes) {
  const int width = bytes > 0 ? 8 * bytes : 0;
  std::string text(static_cast<std::size_t>(width), '0');
  const auto bits = static_cast<std::uint32_t>(value);
  for (int k = 0; k < width; ++k) {
    const int bit = width - 1 - k;
    // Shifting 32 bits by 32 or more is undefined, so places above bit 31 stay '0', even for
    // negative values.
    if (bit < 32 && ((bits >> bit) & 1u)) text[static_cast<std::size_t>(k)] = '1';
  }
  return text;
}

}  // namespace engine
