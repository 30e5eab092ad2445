/*
 * Brings doubles, text and JSON values into int64 or double. Input of the wrong kind gives none,
 * while a finite number too big for int64 is clamped to the nearer end of the range. Rounding and
 * truncating both finish in clampToInt64, and the whole-number JSON readers try the exact integer
 * path first, so only a fraction or a decimal text passes through a double.
 */
#include "base/numbers.hpp"

#include "base/text.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace velka {

namespace {

constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
// 2^63 as a double: the first double that no longer fits.
constexpr double kTwo63 = 9223372036854775808.0;

}  // namespace

std::int64_t clampToInt64(double value) {
    if (std::isnan(value)) return 0;
    // The cast below is undefined outside int64, so the range is tested first. kMax has no exact
    // double and 2^63 is already too big, hence ">="; -2^63 is exactly kMin and may be cast, hence
    // the strict "<".
    if (value >= kTwo63) return kMax;
    if (value < -kTwo63) return kMin;
    return static_cast<std::int64_t>(value);
}

std::optional<std::int64_t> roundHalfAway(double value) {
    // Tested before clamping, which would otherwise turn NaN into 0 and an infinity into a limit.
    // 2.5 gives 3, -2.5 gives -3 and 1e300 gives kMax.
    if (!std::isfinite(value)) return std::nullopt;
    return clampToInt64(std::round(value));
}

std::optional<std::int64_t> truncateToWhole(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    return clampToInt64(std::trunc(value));
}

std::optional<double> decimalFromText(std::string_view raw) {
    std::string text = trimJs(raw);
    if (text.empty()) return std::nullopt;
    // Only a plain decimal: sign, digits with an optional fraction, optional exponent.
    std::size_t i = 0;
    if (text[i] == '+' || text[i] == '-') ++i;
    std::size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    }
    // Digits before and after the point are counted together, so "5." and ".5" pass while "." and
    // "-" do not.
    if (digits == 0) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        std::size_t expDigits = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++expDigits;
        if (expDigits == 0) return std::nullopt;
    }
    // strtod alone would also take "0x10" or "inf" and would stop quietly at the "a" of "12abc",
    // so the scan must have reached the end first.
    if (i != text.size()) return std::nullopt;
    double value = std::strtod(text.c_str(), nullptr);
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<std::int64_t> wholeFromText(std::string_view raw) {
    std::string text = trimJs(raw);
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    std::int64_t value = 0;
    bool tooLong = false;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        // Tests before multiplying, so value never overflows. With value 922337203685477580 the
        // digit 7 still fits and gives kMax, while 8 sets tooLong. The loop goes on after that, so
        // a later non-digit still gives none.
        if (value > (kMax - (c - '0')) / 10) tooLong = true;
        else value = value * 10 + (c - '0');
    }
    // The magnitude 2^63 counts as too long as well, which is still exact for the negative case:
    // it is kMin itself.
    if (tooLong) return negative ? kMin : kMax;
    return negative ? -value : value;
}

std::optional<std::int64_t> jsonInteger(const Json& value) {
    // Must come before the signed test, which is also true for unsigned values; reading 2^63 as
    // signed would wrap to a negative number.
    if (value.is_number_unsigned()) {
        auto u = value.get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

std::optional<double> jsonNumber(const Json& value) {
    if (!value.is_number()) return std::nullopt;
    return value.get<double>();
}

std::optional<std::int64_t> jsonRounded(const Json& value) {
    // Integers skip the double, which cannot hold every whole number above 2^53.
    if (auto i = jsonInteger(value)) return i;
    if (value.is_number_float()) return roundHalfAway(value.get<double>());
    return std::nullopt;
}

std::optional<std::int64_t> jsonRoundedOrText(const Json& value) {
    if (value.is_string()) {
        auto d = decimalFromText(value.get<std::string>());
        if (!d) return std::nullopt;
        return roundHalfAway(*d);
    }
    return jsonRounded(value);
}

std::optional<std::int64_t> jsonTruncated(const Json& value) {
    if (auto i = jsonInteger(value)) return i;
    if (value.is_number_float()) return truncateToWhole(value.get<double>());
    return std::nullopt;
}

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t out;
    // A sum overflows only when both operands have the same sign, so the sign of b alone tells
    // which end was passed.
    if (__builtin_add_overflow(a, b, &out)) return b > 0 ? kMax : kMin;
    return out;
}

std::int64_t saturatingMul(std::int64_t a, std::int64_t b) {
    std::int64_t out;
    if (__builtin_mul_overflow(a, b, &out)) return ((a < 0) != (b < 0)) ? kMin : kMax;
    return out;
}

std::int64_t clampInt(std::int64_t value, std::int64_t low, std::int64_t high) {
    return value < low ? low : (value > high ? high : value);
}

}  // namespace velka
