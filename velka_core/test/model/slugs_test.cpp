/*
 * Pins how display names become identifiers: idFrom lowercases ASCII letters, joins the remaining
 * runs with single dashes, trims the ends, falls back to "item" and numbers a slug that is taken,
 * while dashRuns does the dash step alone.
 */
#include "model/slugs.hpp"

#include <gtest/gtest.h>

namespace velka {
namespace slugs_test {

TEST(IdFrom, MakesSlugsFromNames) {
    struct Case {
        const char* name;
        std::vector<std::string> taken;
        const char* expected;
    };
    // Numbering starts at 2: with the bare slug and -2 taken the result ends in -3, but a taken -2
    // alone changes nothing.
    const Case cases[] = {
        {"  Code Deployer!  ", {}, "code-deployer"},
        {"Code Deployer", {"code-deployer", "code-deployer-2"}, "code-deployer-3"},
        {"Code Deployer", {"code-deployer-2"}, "code-deployer"},
        {"!!!", {}, "item"},
        {"", {}, "item"},
        {"", {"item"}, "item-2"},
        {"Caf\xC3\xA9", {}, "caf"},
        {"\xC3\x89t\xC3\xA9 plan", {}, "t-plan"},
        {"--a--b--", {}, "a-b"},
        {"UI_Designer 2", {}, "ui-designer-2"},
        {"\t\nTab\u00A0Name\u2003", {}, "tab-name"},
        {"\xE6\x97\xA5\xE6\x9C\xAC", {}, "item"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(idFrom(c.name, c.taken), c.expected);
    }
}

TEST(DashRuns, TurnsEachRunOfOtherCharactersIntoOneDash) {
    EXPECT_EQ(dashRuns("a  b!!c"), "a-b-c");
    EXPECT_EQ(dashRuns("\xC3\xA9\xC3\xA9x"), "-x");
    // Capitals count as other characters, so lowercasing has to come first.
    EXPECT_EQ(dashRuns("ABC"), "-");
    EXPECT_EQ(dashRuns(""), "");
}

}  // namespace slugs_test
}  // namespace velka
