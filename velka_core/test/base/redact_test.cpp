/*
 * Runs redactValues over a table of texts and the values to hide in them, then once more with a
 * mark chosen by the caller.
 */
#include "base/redact.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velka {
namespace redact_test {

// `why` is printed when a case fails, so the table needs no test per row.
struct Case {
    const char* why;
    std::string text;
    std::vector<std::string> values;
    std::string hidden;
};

TEST(RedactValues, HidesEveryValueWholeWhateverTheOrderTheyAreGivenIn) {
    const std::string grin = "\xF0\x9F\x98\x80";  // two UTF-16 units
    // Values that share characters merge into one mark: abcdef covers 0 to 6 and defghi 3 to 9, so
    // abcdefghi becomes a single [redacted]. wxyz and WXYZ only touch, and stay two. Four UTF-16
    // units are enough to be hidden and three are not: two emoji make four, while three é make
    // three despite their six bytes.
    const std::vector<Case> cases = {
        {"one value, twice", "a=tok1 b=tok1", {"tok1"}, "a=[redacted] b=[redacted]"},
        {"a value that begins another, shorter one given first", "key=token-2-long-token",
         {"token", "token-2-long-token"}, "key=[redacted]"},
        {"the same, longer one given first", "key=token-2-long-token", {"token-2-long-token", "token"},
         "key=[redacted]"},
        {"a value inside another", "x abcSECRETdef y", {"SECRET", "abcSECRETdef"}, "x [redacted] y"},
        {"two values that overlap", "k=abcdefghi;", {"abcdef", "defghi"}, "k=[redacted];"},
        {"a value that overlaps itself", "aaaaa", {"aaaa"}, "[redacted]"},
        {"values side by side stay two", "k=wxyzWXYZ", {"wxyz", "WXYZ"}, "k=[redacted][redacted]"},
        {"too short to look for", "the cat sat", {"cat", "", "at"}, "the cat sat"},
        {"the shortest length counts UTF-16 units", "pw " + grin + grin + " end", {grin + grin},
         "pw [redacted] end"},
        {"three two-byte characters are not enough", "x\xC3\xA9\xC3\xA9\xC3\xA9y", {"\xC3\xA9\xC3\xA9\xC3\xA9"},
         "x\xC3\xA9\xC3\xA9\xC3\xA9y"},
        {"nothing given", "plain", {}, "plain"},
        {"a value that is not there", "plain", {"absent"}, "plain"},
        {"repeated values given twice", "s3cr3t and s3cr3t", {"s3cr3t", "s3cr3t"}, "[redacted] and [redacted]"},
    };
    for (const auto& c : cases) EXPECT_EQ(redactValues(c.text, c.values), c.hidden) << c.why;
}

TEST(RedactValues, TakesTheMarkItIsGiven) {
    // The third argument takes the place of the default "[redacted]".
    EXPECT_EQ(redactValues("notes-hunter2-final.json", {"hunter2"}, "redacted"), "notes-redacted-final.json");
}

}  // namespace redact_test
}  // namespace velka
