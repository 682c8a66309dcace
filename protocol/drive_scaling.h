#pragma once
// The drive's scalings as pure functions. A divisor that is not a positive
// finite number (a 0 is a value that failed to read) gives nullopt, never a
// division by zero, and so does a result that is not a finite number.

#include <cstdint>
#include <optional>

namespace protocol {

// Resolution base x factor, with 50 in place of a factor that reads 0.
double PulsesPerRevolution(double resolutionBase, std::int32_t resolutionFactor);

// Microsteps (position units) per revolution: pulses per revolution / pulse length.
std::optional<double> StepsPerRevolution(double pulsesPerRev, double pulseLength);

// rpm = (speedFactor x 60000) / pulsesPerRev x raw, in that order, formed in
// double (no 32-bit overflow of the product).
std::optional<double> RawToRpm(double raw, std::int32_t speedFactor, double pulsesPerRev);

// raw = rpm / (speedFactor x 60000 / pulsesPerRev), halves to even; nullopt when
// the divisor is 0 or the result does not fit a 32-bit signed integer.
std::optional<std::int32_t> RpmToRaw(double rpm, std::int32_t speedFactor, double pulsesPerRev);

// Travel in revolutions: pulses / pulsesPerRev.
std::optional<double> TravelRevolutions(std::uint64_t pulses, double pulsesPerRev);

// Amperes from a current register (0.01 A) and back (halves to even).
double CurrentAmps(std::int32_t raw);
std::optional<std::int32_t> CurrentRaw(double amps);

}  // namespace protocol
