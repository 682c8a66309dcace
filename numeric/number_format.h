#pragma once
// Every number the tool puts on screen, and every fraction it turns into a whole
// number, goes through here, so that the rounding rule and the formats exist once.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace numeric {

// Rounds to the nearest whole number, halves to the even neighbour (2.5 -> 2,
// 3.5 -> 4, -2.5 -> -2). Independent of the floating-point rounding mode.
double RoundHalfEven(double value);

// RoundHalfEven into a 32-bit signed integer; nullopt when the value is not
// finite or the rounded value does not fit.
std::optional<std::int32_t> RoundToInt32(double value);

// "#,0": whole number (halves to even) with ',' between groups of three digits.
std::string FormatGrouped(double value);

// Texts use ',' between groups and '.' before decimals whatever the process
// locale says: the boxes' key filters admit only these.

// "0.00" / "0.000": fixed number of decimals (0 to 1074). Never shows "-0.00".
std::string FormatFixed(double value, int decimals);

// Plain: the shortest decimal text of up to 15 significant digits, no separators.
std::string FormatPlain(double value);

// Plain integer with a minus sign when negative, as the position boxes show it.
std::string FormatInteger(std::int64_t value);

// Reads a number typed or shown in a box: optional surrounding blanks, an
// optional sign, digits with optional ',' group separators, an optional
// fraction. nullopt for anything else (empty text included). A whole part too
// long for a double reads as infinity, a fraction too small as 0.
std::optional<double> ParseNumber(std::string_view text);

}  // namespace numeric
