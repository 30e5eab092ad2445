/*
 * Checks how botIdFor turns a bot's name into a lower-case hyphenated id and numbers it when that
 * id is taken.
 */
#include "model/bot_ids.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace velka {
namespace bot_ids_test {

TEST(BotIdFor, LowerCasesAndJoinsWordsWithSingleHyphens) {
    struct Case {
        std::string name;
        std::string id;
    };
    const Case cases[] = {
        {"Ada", "ada"},
        {"Ada Lovelace", "ada-lovelace"},
        {"  QA -- Bot (v2)!  ", "qa-bot-v2"},
        {"R2_D2", "r2-d2"},
        {"Zoë Ünal", "zo-nal"},
        {"---", "bot"},
        {"", "bot"},
        {"日本", "bot"},
        {"\u0130van", "i-van"},
        {"\u212Aate", "kate"},
        {"\u00C9MILE", "mile"},
    };
    for (const auto& c : cases) EXPECT_EQ(botIdFor(c.name, {}), c.id) << c.name;
}

// The fallback id "bot" is numbered like the others.
TEST(BotIdFor, CountsUpFromTwoPastTheIdsInUse) {
    EXPECT_EQ(botIdFor("Ada", {"velka", "grace"}), "ada");
    EXPECT_EQ(botIdFor("Ada", {"ada"}), "ada-2");
    EXPECT_EQ(botIdFor("ADA!", {"ada", "ada-2", "ada-3"}), "ada-4");
    // A gap in the numbers is filled first.
    EXPECT_EQ(botIdFor("ada", {"ada", "ada-3"}), "ada-2");
    EXPECT_EQ(botIdFor("", {"bot"}), "bot-2");
}

}  // namespace bot_ids_test
}  // namespace velka
