/*
 * Pins down the text helpers, which take and return UTF-8 but measure length in UTF-16 units. The
 * cases cover cutting, trimming, casing, replacing and joining, then the handling of bytes that
 * are not valid UTF-8. The two UTF-8 tests belong together: what lenientUtf8 returns must pass
 * isValidUtf8.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>

namespace velka {
namespace text_test {

// Four bytes in UTF-8 but two units in UTF-16, which makes byte counts and unit counts disagree in
// the tests below.
const std::string kGrin = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units

TEST(TextLength, CountsUtf16Units) {
    EXPECT_EQ(utf16Length(""), 0u);
    EXPECT_EQ(utf16Length("abc"), 3u);
    EXPECT_EQ(utf16Length("\xC3\xA9"), 1u);
    EXPECT_EQ(utf16Length("a" + kGrin), 3u);
}

TEST(TextCut, NeverSplitsASurrogatePair) {
    // Five units: a, b, two for the emoji, and c. A cut at 3 would fall between the two halves, so
    // the whole emoji is left out and the result is one unit shorter than asked.
    std::string text = "ab" + kGrin + "c";
    EXPECT_EQ(utf16Cut(text, 2), "ab");
    EXPECT_EQ(utf16Cut(text, 3), "ab");
    EXPECT_EQ(utf16Cut(text, 4), "ab" + kGrin);
    EXPECT_EQ(utf16Cut(text, 99), text);
    // The substr(0, 0) is empty, so the expected tail is just "c": two units from the end would
    // begin in the middle of the emoji.
    EXPECT_EQ(utf16Tail(text, 2), kGrin.substr(0, 0) + "c");
    EXPECT_EQ(utf16Tail(text, 3), kGrin + "c");
}

TEST(TextTrim, RemovesEcmaScriptWhiteSpaceAtBothEnds) {
    EXPECT_EQ(trimJs(" \t\n\xC2\xA0x y\xE2\x80\xA8\xEF\xBB\xBF"), "x y");
    EXPECT_EQ(trimJs("   "), "");
    EXPECT_EQ(trimJsStart("  a "), "a ");
    EXPECT_EQ(trimJsEnd("  a "), "  a");
    // U+0085 is not ECMAScript white space.
    EXPECT_EQ(trimJs("\xC2\x85" "a"), "\xC2\x85" "a");
}

TEST(TextCase, LowerCasingIsUnicodeAndLocaleIndependent) {
    EXPECT_EQ(lowerUnicode("ÉCOLE Istanbul"), "école istanbul");
    EXPECT_EQ(lowerUnicode("\xC4\xB0"), "i\xCC\x87");  // İ lower-cases to i and a dot above
    EXPECT_EQ(upperUnicode("stra\xC3\x9F" "e"), "STRASSE");
}

TEST(TextReplace, ReplacesEveryOccurrence) {
    EXPECT_EQ(replaceAll("a.b.c", ".", "--"), "a--b--c");
    // An empty search text finds nothing, and the input comes back unchanged.
    EXPECT_EQ(replaceAll("abc", "", "x"), "abc");
}

TEST(TextUtf8, TellsWellFormedFromBrokenBytes) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain", true},
        {"h\xC3\xA9" + kGrin, true},
        {"\xC3", false},              // cut two-byte sequence
        {"a\x80" "b", false},          // stray continuation byte
        {"\xC0\x80", false},          // overlong NUL
        {"\xED\xA0\x80", false},      // a surrogate written as UTF-8
        {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
        {"\xFF", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << ::testing::PrintToString(c.bytes);
}

// Expected texts are what a browser's decoder gives for the same bytes.
TEST(TextUtf8, LenientDecodingReplacesEachBrokenSequenceOnce) {
    // U+FFFD, the replacement character, in UTF-8.
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string bytes;
        std::string text;
    };
    // A cut sequence whose bytes so far are well formed gets one mark: E2 82 before x gives one. A
    // byte that cannot follow its lead gets its own, so ED A0 80 gives three, since A0 is not
    // allowed after ED.
    const Case cases[] = {
        {"", ""},
        {"h\xC3\xA9" + kGrin, "h\xC3\xA9" + kGrin},
        {"\xC3", r},
        {"a\x80" "b", "a" + r + "b"},
        {"\xC0\x80", r + r},
        {"\xED\xA0\x80", r + r + r},
        {"\xF4\x90\x80\x80", r + r + r + r},
        {"\xE2\x82x", r + "x"},
        {"ok\xF0\x9F\x98", "ok" + r},
        {"\xFF\xFE", r + r},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lenientUtf8(c.bytes), c.text) << ::testing::PrintToString(c.bytes);
        EXPECT_TRUE(isValidUtf8(lenientUtf8(c.bytes)));
    }
}

TEST(TextUtf16, RoundTrips) {
    std::string text = "h\xC3\xA9" + kGrin;
    EXPECT_EQ(toUtf16(text).size(), 4u);
    EXPECT_EQ(fromUtf16(toUtf16(text)), text);
}

TEST(TextTest, JoinTextPutsTheSeparatorOnlyBetween) {
    EXPECT_EQ(joinText({}), "");
    EXPECT_EQ(joinText({"one"}), "one");
    // Empty items still count as items and keep their separators.
    EXPECT_EQ(joinText({"one", "", "three"}), "one, , three");
    EXPECT_EQ(joinText({"", "two"}), ", two");
    EXPECT_EQ(joinText({"a", "b"}, " | "), "a | b");
}

TEST(TextTest, BinaryBytesReadAsOneCharacterEach) {
    EXPECT_EQ(bytesAsText("plain"), "plain");
    // The lengths are spelled out because the text holds a NUL. E9 becomes C3 A9, 00 stays one
    // byte and FF becomes C3 BF, so three bytes grow to five.
    EXPECT_EQ(bytesAsText(std::string("\xE9\x00\xFF", 3)), std::string("\xC3\xA9\x00\xC3\xBF", 5));
    EXPECT_TRUE(isValidUtf8(bytesAsText("\xC3\x28\xA0\xA1")));
}

}  // namespace text_test
}  // namespace velka
