#include "numeric/number_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace numeric {

double RoundHalfEven(double value) {
  if (!std::isfinite(value)) return value;
  const double lower = std::floor(value);
  const double diff = value - lower;
  if (diff < 0.5) return lower;
  if (diff > 0.5) return lower + 1.0;
  // Exactly half: take the even neighbour.
  return std::fmod(lower, 2.0) == 0.0 ? lower : lower + 1.0;
}

std::optional<std::int32_t> RoundToInt32(double value) {
  const double r = RoundHalfEven(value);
  if (!std::isfinite(r) || r < static_cast<double>(std::numeric_limits<std::int32_t>::min()) ||
      r > static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(r);
}

namespace {

std::string GroupDigits(const std::string& digits) {
  std::string out;
  const std::size_t n = digits.size();
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(digits[i]);
    const std::size_t left = n - i - 1;
    if (left > 0 && left % 3 == 0) out.push_back(',');
  }
  return out;
}

// Longest whole part of a finite double (DBL_MAX has 309 digits), with its sign.
constexpr std::size_t kWholeDigits = 310;
constexpr int kPlainDigits = 15;
// Every double's exact decimal expansion ends within this many decimals.
constexpr int kMostDecimals = 1074;

// The text of a finite value as printf would write it in the "C" locale. The
// process locale never enters: a window toolkit sets it from the environment,
// and under a decimal-comma locale printf would write "4687,500" into a box
// whose key filter only admits '.'.
std::string ToChars(double value, std::chars_format format, int precision) {
  std::string text(kWholeDigits + 8 + static_cast<std::size_t>(precision), '\0');
  const auto [end, ec] = std::to_chars(text.data(), text.data() + text.size(), value, format, precision);
  text.resize(ec == std::errc() ? static_cast<std::size_t>(end - text.data()) : 0);
  return text;
}

}  // namespace

std::string FormatGrouped(double value) {
  if (!std::isfinite(value)) return FormatPlain(value);
  double r = RoundHalfEven(value);
  if (r == 0.0) r = 0.0;  // no "-0"
  return (r < 0 ? "-" : "") + GroupDigits(ToChars(std::fabs(r), std::chars_format::fixed, 0));
}

std::string FormatFixed(double value, int decimals) {
  if (!std::isfinite(value)) return FormatPlain(value);
  decimals = std::clamp(decimals, 0, kMostDecimals);
  std::string text = ToChars(value, std::chars_format::fixed, decimals);
  // "-0.00" reads as a fault on screen; a value that rounds to zero is zero.
  if (text.front() == '-' && text.find_first_not_of("-0.") == std::string::npos) text.erase(0, 1);
  return text;
}

std::string FormatPlain(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
  if (value == 0.0) return "0";
  return ToChars(value, std::chars_format::general, kPlainDigits);
}

std::string FormatInteger(std::int64_t value) { return std::to_string(value); }

namespace {

// What a text too long for a double reads as: infinity when its whole part has
// a digit other than 0, zero when it is a fraction too small to show. (What
// strtod gives for them, so callers' range checks see the values they expect.)
double OutOfRange(const char* first, const char* last) {
  const bool negative = *first == '-';
  const std::string_view digits(first + (negative ? 1 : 0), static_cast<std::size_t>(last - first - (negative ? 1 : 0)));
  const std::string_view whole = digits.substr(0, digits.find('.'));
  const bool huge = whole.find_first_not_of('0') != std::string_view::npos;
  const double magnitude = huge ? std::numeric_limits<double>::infinity() : 0.0;
  return negative ? -magnitude : magnitude;
}

}  // namespace

std::optional<double> ParseNumber(std::string_view text) {
  auto is_blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;

  std::string clean;
  std::size_t i = 0;
  if (text[i] == '+' || text[i] == '-') clean.push_back(text[i++]);
  bool any_digit = false;
  bool in_fraction = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      clean.push_back(c);
      any_digit = true;
    } else if (c == ',' && !in_fraction && any_digit) {
      continue;  // group separator inside the whole part
    } else if (c == '.' && !in_fraction) {
      in_fraction = true;
      clean.push_back(c);
    } else {
      return std::nullopt;
    }
  }
  if (!any_digit) return std::nullopt;
  // from_chars ignores the process locale (strtod would stop at the '.' under a
  // decimal-comma locale and read "2.5" as 2). It takes no '+'.
  const char* first = clean.data() + (clean.front() == '+' ? 1 : 0);
  const char* last = clean.data() + clean.size();
  double value = 0;
  const auto [end, ec] = std::from_chars(first, last, value, std::chars_format::fixed);
  if (ec == std::errc::result_out_of_range) return OutOfRange(first, last);
  if (ec != std::errc() || end != last) return std::nullopt;
  return value;
}

}  // namespace numeric
