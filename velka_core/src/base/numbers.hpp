#pragma once
// Whole numbers from outside: the building blocks of every record's number rule.
// Numbers that do not fit are clamped, never undefined behaviour; interval maths saturates.

#include "base/json.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace velka {

// Nearest whole number, halves away from zero, clamped to int64; none when not finite.
std::optional<std::int64_t> roundHalfAway(double value);
// Cut toward zero, clamped to int64; none when not finite.
std::optional<std::int64_t> truncateToWhole(double value);
// A double clamped into int64 (NaN gives 0).
std::int64_t clampToInt64(double value);

// A decimal number written as text, blanks around it allowed ("12", "-2.5", ".5", "1e3").
// None for anything else, an infinite or undefined number included.
std::optional<double> decimalFromText(std::string_view text);
// A whole number written as text: blanks around it, an optional sign and decimal digits only
// ("12", " -3 "; not "1.0", "1e3", "0x10"). Too many digits saturate to the int64 range.
std::optional<std::int64_t> wholeFromText(std::string_view text);

// The JSON value when it is an integer (unsigned values above the range clamp).
std::optional<std::int64_t> jsonInteger(const Json& value);
// Any JSON number: integers unchanged, fractions to the nearest, halves away from zero.
std::optional<std::int64_t> jsonRounded(const Json& value);
// As jsonRounded, and a text holding a decimal number is read the same way.
std::optional<std::int64_t> jsonRoundedOrText(const Json& value);
// Any JSON number: integers unchanged, fractions cut toward zero.
std::optional<std::int64_t> jsonTruncated(const Json& value);
// Any JSON number as a double (none for other types).
std::optional<double> jsonNumber(const Json& value);

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b);
std::int64_t saturatingMul(std::int64_t a, std::int64_t b);
std::int64_t clampInt(std::int64_t value, std::int64_t low, std::int64_t high);

}  // namespace velka
