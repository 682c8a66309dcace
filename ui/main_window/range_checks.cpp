/*
 * Judges and converts the text of a parameter box, with the parameter table choosing the rule.
 * Check picks a range check by kind and returns a Verdict. SaveValue goes by the save kind and
 * does not call Check, so it applies only the limits of the conversion and the register. Wherever
 * either parses text it goes through Number, and a failed parse travels on as nullopt. No state is
 * kept between calls; limits that depend on the drive come in through DriveFigures.
 */
#include "ui/main_window/range_checks.h"

#include <cmath>
#include <limits>
#include <string>

#include "numeric/number_format.h"
#include "protocol/drive_scaling.h"

namespace parameters {
namespace {

using engine::CheckKind;
using engine::SaveConversion;

constexpr const char* kMalformed = "输入的数值不合规范，请修改；";
constexpr const char* kAboveLimit = "大于允许输入的上限，请修改；";
constexpr const char* kBelowLimit = "小于允许输入的下限，请修改；";
constexpr const char* kMaximumIs = "最大值为：";
constexpr const char* kMinimumIs = "最小值为：";
constexpr const char* kLineBreak = "\r\n";

constexpr double kWordMax = 65535;
// A double holds both limits exactly, so the comparisons are sharp at the edge.
constexpr double kLongMax = 4294967295.0;

std::optional<double> Number(const QString& text) {
  const std::string utf8 = text.toStdString();
  const std::optional<double> value = numeric::ParseNumber(utf8);
  // NaN compares false with both limits and would pass a range check, so it must stop here, as
  // infinities do.
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

// A whole-number conversion rounds a fraction to the nearest whole number,
// halves to even, and fails for a result its type cannot hold.
std::optional<std::int32_t> Whole32(const QString& text) {
  const std::optional<double> value = Number(text);
  if (!value) return std::nullopt;
  return numeric::RoundToInt32(*value);
}

std::optional<std::int32_t> Whole16(const QString& text) {
  const std::optional<std::int32_t> value = Whole32(text);
  // The range is tested after rounding: 32767.4 becomes 32767 and passes, 32767.5 becomes 32768
  // and fails.
  if (!value || *value < std::numeric_limits<std::int16_t>::min() ||
      *value > std::numeric_limits<std::int16_t>::max()) {
    return std::nullopt;
  }
  return value;
}

QString Plain(double value) { return QString::fromStdString(numeric::FormatPlain(value)); }

Verdict Accept() { return {}; }
Verdict RefuseSilently() { return {false, {}}; }
Verdict Malformed() { return {false, QString::fromUtf8(kMalformed)}; }
Verdict Above(const QString& maximum) {
  return {false, QString::fromUtf8(kAboveLimit) + QString::fromUtf8(kLineBreak) +
                     QString::fromUtf8(kMaximumIs) + maximum};
}
Verdict Below(const QString& minimum) {
  return {false, QString::fromUtf8(kBelowLimit) + QString::fromUtf8(kLineBreak) +
                     QString::fromUtf8(kMinimumIs) + minimum};
}

// A value against fixed limits, whose lines show the limits themselves.
template <typename T>
Verdict Within(std::optional<T> value, T low, T high) {
  // A number its type cannot hold also arrives as nullopt: 40000 in a 16-bit box is reported as
  // malformed, not as above the limit.
  if (!value) return Malformed();
  if (*value > high) return Above(Plain(high));
  if (*value < low) return Below(Plain(low));
  return Accept();
}

// The pulses per revolution as the whole number the box shows.
std::optional<std::int32_t> PulsesPerRev(const DriveFigures& figures) {
  return Whole32(figures.pulsesText);
}

struct SpeedLimits {
  // Whether the raw value is rounded before it is compared: a raw 0.6 then counts as 1 and passes
  // the lower bound; unrounded it is refused.
  bool rounded = true;
  double fast = 0;   // run and homing speed
  double start = 0;  // start speed
};

// Only three pulses-per-revolution settings have known raw speed limits.
std::optional<SpeedLimits> SpeedLimitsFor(std::int32_t pulses) {
  switch (pulses) {
    case 3840000: return SpeedLimits{true, 9600, 192};
    case 32000000: return SpeedLimits{false, 65280, 1600};
    case 61440000: return SpeedLimits{true, 64000, 3072};
    default: return std::nullopt;
  }
}

// Settles the drive's figures before the text, so without known limits even a malformed speed is
// refused without a message. The test for a positive speedFactor also keeps the conversion below
// from dividing by zero.
Verdict SpeedCheck(bool startSpeed, const QString& text, const DriveFigures& figures) {
  if (figures.pulsesText.isEmpty()) return RefuseSilently();
  const std::optional<std::int32_t> pulses = PulsesPerRev(figures);
  const std::optional<SpeedLimits> limits = pulses ? SpeedLimitsFor(*pulses) : std::nullopt;
  // Without a usable speed factor no raw value exists either.
  if (!limits || figures.speedFactor <= 0) return RefuseSilently();
  if (text.isEmpty()) return RefuseSilently();
  const std::optional<double> rpm = Number(text);
  if (!rpm) return Malformed();

  // speedFactor <= 32767, so the product fits 32 bits as the drive forms it.
  const double perMinute = static_cast<double>(figures.speedFactor * 60000);
  const double n = static_cast<double>(*pulses);
  // Raw units per rpm are n / perMinute. With 3840000 pulses and speedFactor 1 that is 3840000 /
  // 60000 = 64, so a run speed of 150 gives 9600 and passes, while 151 gives 9664 and is refused.
  double raw = *rpm * (n / perMinute);
  if (limits->rounded) raw = numeric::RoundHalfEven(raw);
  const double limit = startSpeed ? limits->start : limits->fast;
  // Turns the raw limit back into rpm for the message: 60000 / 3840000 * 9600 = 150 in the same
  // example.
  if (raw > limit) return Above(Plain(perMinute / n * limit));
  if (raw < 1) return Below(Plain(perMinute / n));
  return Accept();
}

Verdict CurrentCheck(const QString& text, const DriveFigures& figures) {
  const std::optional<double> amps = Number(text);
  if (!amps) return Malformed();
  // Compared as whole hundredths, the unit of currentMax: with a maximum of 600, 6.004 rounds to
  // 600 and passes, 6.01 gives 601 and is refused.
  const double hundredths = numeric::RoundHalfEven(*amps * 100);
  if (hundredths > figures.currentMax) {
    return Above(Plain(figures.currentMax / 100.0) + QStringLiteral(" A"));
  }
  if (hundredths < figures.currentMin) {
    return Below(Plain(figures.currentMin / 100.0) + QStringLiteral(" A"));
  }
  return Accept();
}

// Pulse length, deviation alarm and in-position deviation are bounded by the
// pulses per revolution; their maximum line shows that box as it reads.
Verdict PulseBoundCheck(std::optional<double> value, double perRevolutionFactor,
                        const QString& suffix, double low, const DriveFigures& figures) {
  if (!value) return Malformed();
  const std::optional<std::int32_t> pulses = PulsesPerRev(figures);
  // A limit that cannot be known refuses without a message, as the speed boxes do.
  if (!pulses) return RefuseSilently();
  // Formed in 64 bits: a large pulses-per-revolution figure must not wrap.
  const double high = static_cast<double>(static_cast<std::int64_t>(*pulses) *
                                          static_cast<std::int64_t>(perRevolutionFactor));
  if (*value > high) return Above(figures.pulsesText + suffix);
  if (*value < low) return Below(Plain(low));
  return Accept();
}

std::optional<double> InWordRange(std::optional<double> value) {
  if (!value || *value < 0 || *value > kWordMax) return std::nullopt;
  return value;
}

std::optional<double> AsDouble(std::optional<std::int32_t> value) {
  if (!value) return std::nullopt;
  return static_cast<double>(*value);
}

}  // namespace

// Judges one character without the text around it, so a second decimal point passes here. A minus
// sign is refused in every group.
bool AcceptsCharacter(KeyGroup group, bool communicationOpen, QChar character) {
  if (!communicationOpen || group == KeyGroup::kReadOnly) return false;
  if (character >= QLatin1Char('0') && character <= QLatin1Char('9')) return true;
  return group == KeyGroup::kDecimal && character == QLatin1Char('.');
}

bool IsChecked(ParameterId id) {
  return engine::ParameterOf(id).check.kind != CheckKind::kNone;
}

Verdict Check(ParameterId id, const QString& text, const DriveFigures& figures) {
  const engine::RangeCheck& check = engine::ParameterOf(id).check;
  // Both limits are cast whatever the kind, even where it does not use them, so they must fit 32
  // bits.
  const auto low = static_cast<std::int32_t>(check.low);
  const auto high = static_cast<std::int32_t>(check.high);
  switch (check.kind) {
    case CheckKind::kNone:
      return Accept();
    // The speed check looks at the pulses per revolution before the box.
    case CheckKind::kRunSpeed:
      return SpeedCheck(false, text, figures);
    case CheckKind::kStartSpeed:
      return SpeedCheck(true, text, figures);
    default:
      break;
  }
  if (text.isEmpty()) return RefuseSilently();
  switch (check.kind) {
    case CheckKind::kCurrent:
      return CurrentCheck(text, figures);
    case CheckKind::kWhole16:
      return Within<std::int32_t>(Whole16(text), low, high);
    case CheckKind::kWhole32:
      return Within<std::int32_t>(Whole32(text), low, high);
    case CheckKind::kWholePulses:
      // For the pulse kinds check.high is the factor on the pulses per revolution, not a limit
      // itself.
      return PulseBoundCheck(AsDouble(Whole32(text)), check.high, QString::fromUtf8(check.suffix),
                             check.low, figures);
    case CheckKind::kPulses:
      // Unlike kWholePulses this keeps the fraction, so a value just above the maximum is not
      // rounded down into range.
      return PulseBoundCheck(Number(text), check.high, QString::fromUtf8(check.suffix), check.low,
                             figures);
    default: return Accept();
  }
}

std::optional<double> SaveValue(ParameterId id, const QString& text, const DriveFigures& figures) {
  switch (engine::ParameterOf(id).save) {
    case SaveConversion::kWhole: {
      const std::optional<std::int32_t> value = Whole32(text);
      if (!value || *value < 0) return std::nullopt;
      return static_cast<double>(*value);
    }
    case SaveConversion::kWord:
      return InWordRange(AsDouble(Whole32(text)));
    case SaveConversion::kCentiamps: {
      // Read in single precision, as CurrentRaw scales it.
      const std::optional<double> amps = Number(text);
      // Must come before the cast below: converting a double outside float's range is undefined.
      if (!amps || std::fabs(*amps) > std::numeric_limits<float>::max()) return std::nullopt;
      return InWordRange(AsDouble(protocol::CurrentRaw(static_cast<float>(*amps))));
    }
    case SaveConversion::kSpeed: {
      const std::optional<double> rpm = Number(text);
      const std::optional<std::int32_t> pulses = PulsesPerRev(figures);
      if (!rpm || !pulses) return std::nullopt;
      // The limits of SpeedLimitsFor are not applied here; this function bounds the result by the
      // word range only.
      return InWordRange(AsDouble(protocol::RpmToRaw(*rpm, figures.speedFactor, *pulses)));
    }
    case SaveConversion::kExactLong: {
      const std::optional<double> value = Number(text);
      // A fraction is refused, not rounded: 2.5 yields nullopt here, where kWhole would write 2.
      if (!value || *value < 0 || *value > kLongMax || std::trunc(*value) != *value) {
        return std::nullopt;
      }
      return value;
    }
    case SaveConversion::kNone:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace parameters
