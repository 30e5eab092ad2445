/*
 * Capitalizes the first character of each sample and leaves the rest alone, using the full Unicode
 * mapping: a leading ß grows into SS, while a digit, a capital or an empty text comes back
 * unchanged.
 */
#include "base/sentence.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velka {
namespace sentence_test {

TEST(CapitalFirst, UpperCasesOnlyTheFirstCharacter) {
    struct Case {
        std::string text, shown;
    } cases[] = {
        {"no answer from the board at ws://a:1.", "No answer from the board at ws://a:1."},
        {"Already a capital", "Already a capital"},
        {"", ""},
        {"ß is two letters in capitals", "SS is two letters in capitals"},
        {"élan", "Élan"},
        {"1 task left", "1 task left"},
        {"ǆ", "Ǆ"},
    };
    for (const auto& c : cases) EXPECT_EQ(capitalFirst(c.text), c.shown) << c.text;
}

}  // namespace sentence_test
}  // namespace velka
