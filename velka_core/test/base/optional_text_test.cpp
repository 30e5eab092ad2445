/*
 * Exercises OptionalText as a drop-in for std::optional<std::string>. One test reads and compares
 * constants; the other converts in both directions and then takes one copy through assignment,
 * emplace, move and reset. That second test is a single sequence, so each step depends on the
 * state left by the one before.
 */
#include "base/optional_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velka {
namespace optional_text_test {

TEST(OptionalText, ReadsAndComparesAsAnOptionalText) {
    const OptionalText none;
    const OptionalText empty = std::string();
    const OptionalText text = "desk";
    EXPECT_FALSE(none.has_value());
    EXPECT_TRUE(empty.has_value());
    EXPECT_EQ(*text, "desk");
    EXPECT_EQ(text->size(), 4u);
    EXPECT_EQ(none.value_or("fallback"), "fallback");
    EXPECT_EQ(text.value_or("fallback"), "desk");
    EXPECT_THROW((void)none.value(), std::bad_optional_access);

    // None equals none only, and an empty text is a text.
    EXPECT_EQ(none, OptionalText());
    EXPECT_EQ(none, std::nullopt);
    EXPECT_NE(none, empty);
    // The literal counts as a present text of length zero, so it equals `empty` and differs from
    // `none`.
    EXPECT_NE(none, "");
    EXPECT_EQ(empty, "");
    EXPECT_EQ(text, std::string("desk"));
    EXPECT_EQ(text, std::optional<std::string>("desk"));
    EXPECT_NE(text, std::optional<std::string>());
    EXPECT_EQ(none, std::optional<std::string>());
}

TEST(OptionalText, ConvertsBothWaysAndCopiesItsText) {
    OptionalText original = std::optional<std::string>("first");
    OptionalText copy = original;
    *copy = "changed";
    // The copy owns its characters: writing through it must leave the original at "first".
    EXPECT_EQ(*original, "first");

    const std::optional<std::string> back = original;
    EXPECT_EQ(back, std::optional<std::string>("first"));
    EXPECT_EQ(OptionalText(std::optional<std::string>()).optional(), std::nullopt);

    copy = original;
    EXPECT_EQ(copy, original);
    copy = std::nullopt;
    EXPECT_FALSE(copy);
    copy.emplace(3, 'x');
    EXPECT_EQ(*copy, "xxx");
    OptionalText moved = std::move(copy);
    EXPECT_EQ(*moved, "xxx");
    moved.reset();
    EXPECT_FALSE(moved.has_value());
}

}  // namespace optional_text_test
}  // namespace velka
