#pragma once
// Words that are a value rather than a name (a rating, an age, a price, a share, a count):
// seven shapes, each an ECMAScript pattern that may match anywhere in the words. The review
// tests selectors with them in C++ and the page sketch tests labels with the very same
// patterns inside the page, so the two can never disagree about what is a value.

#include <array>
#include <string>
#include <string_view>

namespace velka::review {

struct ValueShape {
    std::string_view pattern;
    bool ignoreCase = false;
};

inline constexpr std::array<ValueShape, 7> kValueShapes{{
    {R"(\d+(\.\d+)?\s*(out of|/)\s*\d+)", true},                           // 4.9 out of 5, 3/5
    {R"(\b\d+\s*(second|minute|hour|day|week|month|year)s?\s+ago\b)", true},  // 2 days ago
    {R"(\b(a|an|one)\s+(second|minute|hour|day|week|month|year)\s+ago\b)", true},  // an hour ago
    {R"([$£€]\s?\d)", false},                                              // $40, £ 5
    {R"(\b\d+(\.\d+)?\s*(star|review|rating)s?\b)", true},                   // 12 reviews
    {R"(\b\d+\s*%)", false},                                               // 50%
    {R"(\b\d{1,3}(,\d{3})+\b)", false},                                    // 1,234
}};

// The page script's `readsAsAValue(words)`, a statement declaring it from the same patterns,
// for a page script's function body.
std::string valueShapesScript();

}  // namespace velka::review
