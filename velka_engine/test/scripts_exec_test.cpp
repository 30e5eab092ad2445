/*
 * Checks that `_two` gives a single digit a leading zero, 7 becoming "07", and leaves longer
 * numbers whole.
 */
#include "scripts_exec.hpp"

#include <gtest/gtest.h>

namespace velka {
namespace {

TEST(TwoDigits, PadsSingleDigitsAndLeavesLongerNumbers) {
    const std::pair<std::int64_t, std::string> cases[] = {
        {0, "00"}, {7, "07"}, {9, "09"}, {10, "10"}, {59, "59"}, {123, "123"}, {2026, "2026"},
    };
    for (const auto& [n, text] : cases) EXPECT_EQ(scripts_exec::_two(n), text) << n;
}

}  // namespace
}  // namespace velka
