#include "protocol/drive_scaling.h"

#include <cmath>

#include "numeric/number_format.h"

namespace protocol {

namespace {

// One minute in the drive's speed time base (raw x factor is pulses per ms).
constexpr double kMsPerMinute = 60000.0;

// Quotient, or nullopt when the divisor is not a positive finite number or the
// result is not a number. Every divisor here (pulses per revolution, pulse
// length, rpm per speed unit) is positive on a sound drive; a 0 stands for a
// value that failed to read, and no caller may show or write what follows from it.
bool IsDivisor(double value) { return std::isfinite(value) && value > 0.0; }

std::optional<double> Divide(double numerator, double divisor) {
  if (!IsDivisor(divisor)) return std::nullopt;
  const double q = numerator / divisor;
  if (!std::isfinite(q)) return std::nullopt;
  return q;
}

}  // namespace

double PulsesPerRevolution(double resolutionBase, std::int32_t resolutionFactor) {
  // A factor that reads 0 stands for the drive's default of 50.
  return resolutionBase * (resolutionFactor == 0 ? 50.0 : static_cast<double>(resolutionFactor));
}

std::optional<double> StepsPerRevolution(double pulsesPerRev, double pulseLength) {
  // Pulses per revolution is a divisor elsewhere: 0 steps per revolution
  // would only hide that value's failed read.
  if (!IsDivisor(pulsesPerRev)) return std::nullopt;
  return Divide(pulsesPerRev, pulseLength);
}

std::optional<double> RawToRpm(double raw, std::int32_t speedFactor, double pulsesPerRev) {
  // The rpm of one raw unit first, then times the raw value: the drive's own
  // figures are formed in this order, and a half that the other order would
  // hit exactly can come out a hair below it this way (91 raw units at 11,200
  // pulses show as 487, not 488). The product is formed in double, never as a
  // 32-bit product (a factor above 35791 would overflow).
  const std::optional<double> perRaw = Divide(static_cast<double>(speedFactor) * kMsPerMinute, pulsesPerRev);
  if (!perRaw) return std::nullopt;
  const double rpm = *perRaw * raw;
  if (!std::isfinite(rpm)) return std::nullopt;
  return rpm;
}

std::optional<std::int32_t> RpmToRaw(double rpm, std::int32_t speedFactor, double pulsesPerRev) {
  const std::optional<double> rpmPerRaw = RawToRpm(1.0, speedFactor, pulsesPerRev);
  if (!rpmPerRaw) return std::nullopt;
  const std::optional<double> raw = Divide(rpm, *rpmPerRaw);
  if (!raw) return std::nullopt;
  return numeric::RoundToInt32(*raw);
}

std::optional<double> TravelRevolutions(std::uint64_t pulses, double pulsesPerRev) {
  return Divide(static_cast<double>(pulses), pulsesPerRev);
}

double CurrentAmps(std::int32_t raw) { return raw / 100.0; }

std::optional<std::int32_t> CurrentRaw(double amps) { return numeric::RoundToInt32(amps * 100.0); }

}  // namespace protocol
