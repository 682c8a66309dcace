// The numbers of the window's boxes: numeric::ParseNumber, the formats and
// the rounding of numeric/, and the parameter boxes' range checks and save
// values (ui/main_window/range_checks.h, pure apart from QString).
//
// Input: a mode byte, then the mode's bytes:
//  0  a text typed into a box: ParseNumber against a grammar and a strtod
//     reference written here;
//  1  8 bytes of a double and a byte (decimals 0..20, top bit: also the exact
//     expansion): rounding against nearbyint, and the formats read back by
//     ParseNumber;
//  2  8 bytes of an int64: FormatInteger read back;
//  3  box, the drive's figures and a text: the range check and the save value
//     of that box, and that they agree;
//  4  a speed and a current as the drive holds them, and its figures: the
//     texts the handshake shows for them must save the same figures again,
//     or saving untouched parameters would change the drive.

#include <QString>
#include <algorithm>
#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "numeric/number_format.h"
#include "protocol/drive_scaling.h"
#include "ui/main_window/range_checks.h"

namespace {

using P = engine::ParameterId;

void Expect(bool holds, const char* what, std::string_view context) {
  if (!holds) {
    std::fprintf(stderr, "%s [%.*s]\n", what, static_cast<int>(context.size()), context.data());
    std::abort();
  }
}

bool Same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// The grammar of a box's number, stated apart from the code under test; the
// text without blanks, group separators and '+' when it fits, nullopt otherwise.
std::optional<std::string> Grammar(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return std::nullopt;
  std::size_t last = text.size();
  while (blank(text[last - 1])) --last;
  text = text.substr(first, last - first);
  std::string out;
  std::size_t i = 0;
  if (text[0] == '-' || text[0] == '+') {
    if (text[0] == '-') out.push_back('-');
    ++i;
  }
  std::size_t digits = 0;
  for (; i < text.size() && text[i] != '.'; ++i) {
    if (text[i] == ',' && digits > 0) continue;  // between or after whole digits
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    out.push_back(text[i]);
    ++digits;
  }
  if (i < text.size()) {  // the '.'
    out.push_back('.');
    for (++i; i < text.size(); ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      out.push_back(text[i]);
      ++digits;
    }
  }
  if (digits == 0) return std::nullopt;
  return out;
}

// strtod's value, which rounds correctly; only its underflow may read as 0
// instead of a subnormal.
bool AgreesWithStrtod(double value, const std::string& clean) {
  const double reference = std::strtod(clean.c_str(), nullptr);
  if (Same(value, reference) && std::signbit(value) == std::signbit(reference)) return true;
  return value == 0 && std::fabs(reference) < DBL_MIN && std::signbit(value) == std::signbit(reference);
}

void CheckParse(std::string_view text) {
  const std::optional<double> value = numeric::ParseNumber(text);
  const std::optional<std::string> clean = Grammar(text);
  Expect(value.has_value() == clean.has_value(), "ParseNumber takes other texts than its grammar", text);
  if (value) Expect(AgreesWithStrtod(*value, *clean), "ParseNumber's value differs from strtod", text);
}

// Reads back a text the formats wrote, which must be a number of the boxes.
double ReadBack(const std::string& text) {
  const std::optional<double> v = numeric::ParseNumber(text);
  Expect(v.has_value(), "a formatted number does not read back", text);
  return *v;
}

bool ShowsMinusZero(const std::string& text) {
  return text[0] == '-' && text.find_first_not_of("-0.,") == std::string::npos;
}

void CheckDouble(double x, int decimals, bool exactToo) {
  const std::string shown = numeric::FormatPlain(x);
  Expect(Same(numeric::RoundHalfEven(x), std::nearbyint(x)), "RoundHalfEven differs from nearbyint", shown);
  const double r = std::nearbyint(x);
  const std::optional<std::int32_t> i = numeric::RoundToInt32(x);
  const bool fits = std::isfinite(r) && r >= -2147483648.0 && r <= 2147483647.0;
  Expect(i.has_value() == fits && (!i || *i == r), "RoundToInt32", shown);
  if (!std::isfinite(x)) return;

  const std::string grouped = numeric::FormatGrouped(x);
  Expect(!ShowsMinusZero(grouped), "FormatGrouped shows -0", grouped);
  Expect(ReadBack(grouped) == r, "FormatGrouped does not read back as the rounded value", grouped);

  const std::string fixed = numeric::FormatFixed(x, decimals);
  Expect(!ShowsMinusZero(fixed), "FormatFixed shows -0", fixed);
  const double fixedBack = ReadBack(fixed);
  Expect(AgreesWithStrtod(fixedBack, fixed), "FormatFixed read back", fixed);
  Expect(std::fabs(fixedBack - x) <= 0.5 * std::pow(10.0, -decimals) * (1 + 1e-12) + std::fabs(x) * 1e-15,
         "FormatFixed is further from the value than its decimals allow", fixed);
  // Every double's decimal expansion ends within 1074 decimals: that text is
  // exact. (Only for some inputs: a text of over a thousand digits is slow.)
  if (exactToo) {
    const std::string exact = numeric::FormatFixed(x, 1074);
    Expect(ReadBack(exact) == x, "the exact expansion does not read back", exact);
  }

  // Plain texts of up to 15 significant digits use no exponent in this range.
  if (std::fabs(x) >= 1e-4 && std::fabs(x) < 1e15) {
    const double back = ReadBack(shown);
    Expect(AgreesWithStrtod(back, shown), "FormatPlain read back", shown);
    Expect(std::fabs(back - x) <= std::fabs(x) * 1e-14, "FormatPlain keeps 15 digits", shown);
    if (x == std::trunc(x)) Expect(back == x, "a whole number's plain text is exact", shown);
  }
}

void CheckInteger(std::int64_t v) {
  const std::string text = numeric::FormatInteger(v);
  Expect(ReadBack(text) == static_cast<double>(v), "FormatInteger read back", text);
}

// ---- range checks and save values -----------------------------------------

std::optional<double> WholeReference(const QString& text) {
  const std::optional<double> v = numeric::ParseNumber(text.toStdString());
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return std::nearbyint(*v);
}

// Which keys a box takes, stated apart from the code under test: ASCII digits
// in every box that takes input, the point only in the decimal ones, nothing
// at all while communication is closed.
void CheckTyping(P box, bool open, QChar character, std::string_view context) {
  static const P kDecimal[] = {P::kDriveCurrent, P::kCurrentReduction, P::kRunSpeed, P::kStartSpeed,
                               P::kHomingSpeed};
  static const P kWhole[] = {P::kReductionWait,  P::kSpeedFilter,         P::kPulseLength,
                             P::kDeviationAlarm, P::kInPositionDeviation, P::kInPositionTime,
                             P::kInputBandwidth, P::kHomingFilter};
  auto among = [box](const auto& boxes) { return std::find(std::begin(boxes), std::end(boxes), box) != std::end(boxes); };
  const bool decimal = among(kDecimal);
  const bool takesInput = decimal || among(kWhole);
  const char16_t c = character.unicode();
  const bool want = open && takesInput && ((c >= u'0' && c <= u'9') || (decimal && c == u'.'));
  Expect(parameters::AcceptsCharacter(engine::ParameterOf(box).keys, open, character) == want,
         want ? "a box refuses a key it takes" : "a box takes a key it refuses", context);
}

void CheckBox(const std::uint8_t* data, std::size_t size) {
  if (size < 7) return;
  const auto box = static_cast<P>(data[0] % engine::kParameterCount);
  parameters::DriveFigures figures;
  figures.currentMax = (data[1] << 8) | data[2];
  figures.currentMin = (data[3] << 8) | data[4];
  // The handshake keeps a speed factor above 32767 out of the figures.
  figures.speedFactor = ((data[5] << 8) | data[6]) & 0x7FFF;
  const std::string_view rest(reinterpret_cast<const char*>(data + 7), size - 7);
  const QString text = QString::fromUtf8(rest.data(), static_cast<qsizetype>(rest.size()));
  static const char* const kPulses[] = {"3,840,000", "32,000,000", "61,440,000", "", "12,800"};
  figures.pulsesText = QString::fromUtf8(kPulses[(data[0] / engine::kParameterCount) % 5]);
  const std::string context =
      std::to_string(static_cast<int>(box)) + ": " + text.toStdString() + " | " +
      figures.pulsesText.toStdString() + " sf " + std::to_string(figures.speedFactor) + " I " +
      std::to_string(figures.currentMin) + ".." + std::to_string(figures.currentMax);

  const parameters::Verdict verdict = parameters::Check(box, text, figures);
  const std::optional<double> saved = parameters::SaveValue(box, text, figures);
  CheckTyping(box, (data[1] & 1) != 0, text.isEmpty() ? QChar() : text.front(), context);

  if (saved) {
    Expect(std::isfinite(*saved) && *saved == std::trunc(*saved) && *saved >= 0, "a save value is a whole number", context);
    const double most = box == P::kPulseLength      ? 4294967295.0
                        : box == P::kInputBandwidth ? 2147483647.0
                                                    : 65535.0;
    Expect(*saved <= most, "a save value fits its register", context);
  }
  if (!verdict.accepted || !parameters::IsChecked(box)) return;

  // What a box accepted is what the save writes.
  struct Limits {
    P box;
    double low, high;
  };
  static const Limits kWordBoxes[] = {{P::kCurrentReduction, 30, 100},
                                      {P::kReductionWait, 50, 65535},
                                      {P::kSpeedFilter, 0, 31},
                                      {P::kHomingFilter, 0, 14}};
  for (const Limits& l : kWordBoxes) {
    if (l.box != box) continue;
    Expect(saved.has_value() && *saved == *WholeReference(text) && *saved >= l.low && *saved <= l.high,
           "an accepted word box saves its value", context);
  }
  if (box == P::kDriveCurrent && figures.currentMin >= 0) {
    Expect(saved.has_value() && *saved >= figures.currentMin && *saved <= figures.currentMax,
           "an accepted current saves within the drive's limits", context);
  }
  if (box == P::kRunSpeed || box == P::kStartSpeed || box == P::kHomingSpeed) {
    const bool start = box == P::kStartSpeed;
    const double limit = figures.pulsesText == QStringLiteral("32,000,000") ? (start ? 1600 : 65280)
                         : figures.pulsesText == QStringLiteral("3,840,000")
                             ? (start ? 192 : 9600)
                             : (start ? 3072 : 64000);
    Expect(saved.has_value() && *saved >= 1 && *saved <= limit, "an accepted speed saves within its limits",
           context);
  }
}

// raw, speed factor and pulses per revolution as the handshake shows them,
// read back by the save.
void CheckReadBack(const std::uint8_t* data, std::size_t size) {
  if (size < 9) return;
  const std::int32_t raw = (data[0] << 8) | data[1];
  const std::int32_t factor = ((data[2] << 8) | data[3]) & 0x7FFF;
  const std::int32_t current = (data[4] << 8) | data[5];
  // Resolution base (a 32-bit register) times a factor, as the handshake forms it.
  static const double kBases[] = {76800, 640000, 1228800, 4000, 200};
  const double base = kBases[data[6] % 5];
  const std::int32_t resolution = (data[7] << 8) | data[8];
  const double pulses = protocol::PulsesPerRevolution(base, resolution);

  parameters::DriveFigures figures;
  figures.speedFactor = factor;
  figures.pulsesText = QString::fromStdString(numeric::FormatGrouped(pulses));
  const std::string context = std::to_string(raw) + " sf " + std::to_string(factor) + " ppr " +
                              figures.pulsesText.toStdString() + " I " + std::to_string(current);

  const std::string amps = numeric::FormatFixed(protocol::CurrentAmps(current), 2);
  const std::optional<double> savedCurrent =
      parameters::SaveValue(P::kDriveCurrent, QString::fromStdString(amps), figures);
  Expect(savedCurrent && *savedCurrent == current, "a current shown saves as itself", context);

  // The boxes take pulses per revolution as a 32-bit whole number; beyond
  // that no speed is converted, and the save leaves the speed alone.
  const std::optional<double> rpm = protocol::RawToRpm(raw, factor, pulses);
  // A speed factor of 0 shows every speed as 0 rpm, which converts to no raw
  // value either: the save leaves such a speed alone too.
  // Below 0.0001 rpm the plain text has an exponent, which no box reads (the
  // save reports the box as skipped); no drive's figures come near it.
  if (!rpm || pulses > 2147483647.0 || factor == 0 || (*rpm != 0 && *rpm < 1e-4)) return;
  const QString shown = QString::fromStdString(numeric::FormatPlain(*rpm));
  const std::optional<double> savedSpeed = parameters::SaveValue(P::kRunSpeed, shown, figures);
  Expect(savedSpeed && *savedSpeed == raw, "a speed shown saves as its raw value", context + " " + shown.toStdString());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t* body = data + 1;
  const std::size_t n = size - 1;
  switch (data[0] % 5) {
    case 0:
      CheckParse(std::string_view(reinterpret_cast<const char*>(body), n));
      break;
    case 1: {
      if (n < 8) return 0;
      double x = 0;
      std::memcpy(&x, body, sizeof x);
      CheckDouble(x, n > 8 ? body[8] % 21 : 2, n > 8 && (body[8] & 0x80) != 0);
      break;
    }
    case 2: {
      if (n < 8) return 0;
      std::int64_t v = 0;
      std::memcpy(&v, body, sizeof v);
      CheckInteger(v);
      break;
    }
    case 3:
      CheckBox(body, n);
      break;
    default:
      CheckReadBack(body, n);
      break;
  }
  return 0;
}
