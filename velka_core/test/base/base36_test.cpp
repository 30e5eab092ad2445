/*
 * Pins how base36 writes signed 64-bit numbers and how randomBase36 turns a number of random bits
 * into text of a fixed length.
 */
#include "base/base36.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>

namespace velka {
namespace base36_test {

TEST(Base36, WritesWholeNumbersWithLowerCaseDigits) {
    struct Case {
        std::int64_t value;
        const char* expected;
    };
    // 35 is the last single digit and 36 the first pair. The smallest value matters because its
    // magnitude does not fit in a signed 64-bit integer, so simply negating it would overflow.
    const Case cases[] = {
        {0, "0"},
        {35, "z"},
        {36, "10"},
        {-36, "-10"},
        {1765000000000, "mitvfg1s"},
        {std::numeric_limits<std::int64_t>::min(), "-1y2p0ij32e8e8"},
    };
    for (const auto& c : cases) EXPECT_EQ(base36(c.value), c.expected) << c.value;
}

TEST(Base36, RandomEndsArePaddedAndCutToTheirLength) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        // Twenty bits stay below 1048576, which is under 36^4 = 1679616, so four digits hold each
        // draw.
        const std::string end = randomBase36(20, 4);
        ASSERT_EQ(end.size(), 4u) << end;
        EXPECT_EQ(end.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos) << end;
        seen.insert(end);
        // Below 2: always padded to "0000" or "0001".
        const std::string small = randomBase36(1, 4);
        EXPECT_TRUE(small == "0000" || small == "0001") << small;
        // Up to six digits below 2^30, of which the first five are kept.
        EXPECT_EQ(randomBase36(30, 5).size(), 5u);
    }
    // The bound is loose so that a chance repeat among the 200 draws does not fail the test.
    EXPECT_GT(seen.size(), 150u);  // they differ
}

}  // namespace base36_test
}  // namespace velka
