#include "numeric/number_format.h"

#include <cmath>
#include <cstdio>
#include <limits>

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

}  // namespace

std::string FormatGrouped(double value) {
  if (!std::isfinite(value)) return FormatPlain(value);
  double r = RoundHalfEven(value);
  if (r == 0.0) r = 0.0;  // no "-0"
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.0f", std::fabs(r));
  return (r < 0 ? "-" : "") + GroupDigits(buf);
}

std::string FormatFixed(double value, int decimals) {
  if (!std::isfinite(value)) return FormatPlain(value);
  if (decimals < 0) decimals = 0;
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  std::string text = buf;
  // "-0.00" reads as a fault on screen; a value that rounds to zero is zero.
  if (text.front() == '-' && text.find_first_not_of("-0.") == std::string::npos) text.erase(0, 1);
  return text;
}

std::string FormatPlain(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
  if (value == 0.0) return "0";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15g", value);
  return buf;
}

std::string FormatInteger(std::int64_t value) { return std::to_string(value); }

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
  return std::strtod(clean.c_str(), nullptr);
}

}  // namespace numeric
