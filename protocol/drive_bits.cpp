/*
 * Translates between the drive's raw words and the settings they encode, with no shared state, so
 * calls may come in any order. Control words decode in held byte order but are composed swapped,
 * so a composed value needs SwapBytes16 before DecodeControlWord can read it. OriginPortBit takes
 * the variant that DeviceVariantOf derives.
 */
#include "protocol/drive_bits.h"

#include <string>

#include "numeric/number_format.h"

namespace protocol {

namespace {

constexpr std::int32_t Mask(int bit) { return static_cast<std::int32_t>(1u << bit); }

}  // namespace

ControlFlags DecodeControlWord(std::int32_t held) {
  return {BitSet(held, kControlInitiallyFreeBit), BitSet(held, kControlMotorReversedBit),
          BitSet(held, kControlAppReversedBit)};
}

std::int32_t ControlWordToWrite(const ControlFlags& flags) {
  std::int32_t held = Mask(kControlBaseBit);
  if (flags.initiallyFree) held |= Mask(kControlInitiallyFreeBit);
  if (flags.motorReversed) held |= Mask(kControlMotorReversedBit);
  if (flags.appReversed) held |= Mask(kControlAppReversedBit);
  // With only motorReversed chosen, held is 0x4008 and the result 0x0840.
  return SwapBytes16(held);
}

Contact OriginContact(std::int32_t field) {
  // The guard outranks the closed bit: 0x00080000 is normally closed, 0x00080010 unknown.
  if (BitSet(field, kOriginGuardBit)) return Contact::kUnknown;
  return BitSet(field, kOriginClosedBit) ? Contact::kNormallyClosed : Contact::kNormallyOpen;
}

Contact LimitsContact(std::int32_t field) {
  if (BitSet(field, kLimitsGuardBitHigh) || BitSet(field, kLimitsGuardBitLow)) {
    return Contact::kUnknown;
  }
  const bool high = BitSet(field, kLimitsClosedBitHigh);
  const bool low = BitSet(field, kLimitsClosedBitLow);
  if (high && low) return Contact::kNormallyClosed;
  if (!high && !low) return Contact::kNormallyOpen;
  return Contact::kUnknown;
}

// Such a field also decodes as normally open for both sensors, so only this test shows that
// nothing is set. Bits 16 and 17 don't count: 0x00030000 still gives true.
bool HoldsNoPolarityBits(std::int32_t field) {
  for (const int bit : {kLimitsGuardBitLow, kLimitsGuardBitHigh, kLimitsClosedBitLow,
                        kLimitsClosedBitHigh, kOriginGuardBit, kOriginClosedBit}) {
    if (BitSet(field, bit)) return false;
  }
  return true;
}

int OriginPortBit(std::int32_t deviceVariant) {
  // Also Zero when no variant was identified.
  return deviceVariant == kVariantOriginOnFree ? kPortFreeBit : kPortZeroBit;
}

std::int32_t DeviceVariantOf(double id) {
  if (id == 0) return 3;
  // The cast drops any fraction, so digits[1] is a digit of the whole part: 4321 gives '3',
  // variant 3.
  const std::string digits = numeric::FormatInteger(static_cast<std::int64_t>(id));
  if (digits.size() < 2) return kVariantUnknown;
  switch (digits[1]) {
    case '0':
      return 0;
    case '1':
      return 1;
    case '3':
      return 3;
    default:
      return kVariantUnknown;
  }
}

}  // namespace protocol
