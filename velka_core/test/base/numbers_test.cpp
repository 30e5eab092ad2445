/*
 * Pins the number helpers at their edges: rounding, reading from text and JSON, and arithmetic
 * that stops at the 64-bit limits instead of overflowing.
 */
#include "base/numbers.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace velka {
namespace numbers_test {

constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
constexpr auto kMin = std::numeric_limits<std::int64_t>::min();

TEST(WholeNumbers, RoundingIsHalfAwayFromZeroAndClamped) {
    struct Case { double in; std::optional<std::int64_t> out; };
    // 9223372036854775808.0 is 2^63, one more than the largest value, so it must be clamped before
    // conversion. Finite numbers clamp, while infinity and NaN have no whole number and give none.
    const Case cases[] = {
        {2.5, 3}, {-2.5, -3}, {2.49, 2}, {1e18, 1000000000000000000}, {1e300, kMax}, {-1e300, kMin},
        {9223372036854775808.0, kMax}, {std::numeric_limits<double>::infinity(), std::nullopt},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(roundHalfAway(c.in), c.out) << c.in;
}

TEST(WholeNumbers, DecimalTextIsReadWithBlanksAround) {
    EXPECT_EQ(decimalFromText(" 2.5 "), 2.5);
    EXPECT_EQ(decimalFromText("-.5"), -0.5);
    EXPECT_EQ(decimalFromText("1e3"), 1000.0);
    // Forms such as "Infinity", "NaN" and "0x10" are refused although the C library's strtod reads
    // them; "1e999" is too large for a double.
    for (const char* bad : {"", " ", "abc", "1.2.3", "Infinity", "NaN", "0x10", "1e", "1e999", "--1", "."})
        EXPECT_FALSE(decimalFromText(bad)) << bad;
}

TEST(WholeNumbers, WholeTextIsSignAndDigitsOnly) {
    EXPECT_EQ(wholeFromText("8788"), 8788);
    EXPECT_EQ(wholeFromText(" +12\t"), 12);
    EXPECT_EQ(wholeFromText("-40"), -40);
    EXPECT_EQ(wholeFromText("007"), 7);
    // Too many digits clamp to the limit, as with rounding, rather than being refused.
    EXPECT_EQ(wholeFromText("99999999999999999999"), kMax);
    EXPECT_EQ(wholeFromText("-99999999999999999999"), kMin);
    EXPECT_EQ(wholeFromText("9223372036854775807"), kMax);
    EXPECT_EQ(wholeFromText("-9223372036854775807"), -kMax);
    // The last entry is made of Arabic-Indic digits; just 0 to 9 count.
    for (const char* bad : {"", " ", "+", "-", "1.0", "1e3", "0x10", "12a", "1 2", "--1", "١٢"})
        EXPECT_FALSE(wholeFromText(bad)) << bad;
}

TEST(WholeNumbers, JsonReadersKeepTheirRules) {
    EXPECT_EQ(jsonInteger(Json(7)), 7);
    // A double is refused even when it is whole.
    EXPECT_FALSE(jsonInteger(Json(7.0)));
    EXPECT_EQ(jsonInteger(Json(std::numeric_limits<std::uint64_t>::max())), kMax);
    EXPECT_EQ(jsonRounded(Json(2.5)), 3);
    EXPECT_FALSE(jsonRounded(Json("2")));
    // The counterpart of jsonRounded that also reads numbers in text.
    EXPECT_EQ(jsonRoundedOrText(Json("2.5")), 3);
    EXPECT_FALSE(jsonRoundedOrText(Json("Infinity")));
    // Cut toward zero; rounding down would give -3.
    EXPECT_EQ(jsonTruncated(Json(-2.7)), -2);
    EXPECT_FALSE(jsonTruncated(Json(true)));
}

TEST(WholeNumbers, ArithmeticSaturates) {
    EXPECT_EQ(saturatingMul(kMax / 2, 3), kMax);
    // The sign of the true product decides which limit is used.
    EXPECT_EQ(saturatingMul(kMax / 2, -3), kMin);
    EXPECT_EQ(saturatingAdd(kMax, 1), kMax);
    EXPECT_EQ(saturatingAdd(kMin, -1), kMin);
    EXPECT_EQ(saturatingMul(6, 7), 42);
    EXPECT_EQ(clampInt(50, 1, 30), 30);
}

}  // namespace numbers_test
}  // namespace velka
