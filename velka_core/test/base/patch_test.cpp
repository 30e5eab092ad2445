/*
 * Applies a Patch in each of its states to the current value "old": not given keeps it, none or
 * std::nullopt clears it, and a value replaces it.
 */
#include "base/patch.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velka {
namespace patch_test {

TEST(Patch, NotGivenKeepsGivenNoneClearsGivenValueReplaces) {
    const std::optional<std::string> current = "old";
    EXPECT_EQ(Patch<std::string>().apply(current), "old");
    EXPECT_EQ(Patch<std::string>(none).apply(current), std::nullopt);
    EXPECT_EQ(Patch<std::string>(std::nullopt).apply(current), std::nullopt);
    EXPECT_EQ(Patch<std::string>("new").apply(current), "new");
    EXPECT_EQ(Patch<std::string>(std::optional<std::string>("opt")).apply(current), "opt");
    // given() separates the two states that carry no value.
    EXPECT_FALSE(Patch<std::string>().given());
    EXPECT_TRUE(Patch<std::string>(none).given());
}

}  // namespace patch_test
}  // namespace velka
