/*
 * Checks how skills are picked for a piece of work from its text and the role that does it. Text
 * is first reduced to lower-cased words between spaces, each skill's phrases are then scored
 * against it, and the best three skills are chosen. The cases pin each of these steps by itself,
 * and the later tests rely on the scores fixed by the earlier ones.
 */
#include "runners/skill_matching.hpp"

#include <gtest/gtest.h>

namespace velka {
namespace skill_matching_test {

using skill_matching::chooseSkills;
using skill_matching::score;

// Only the id and the phrases are filled in, since the expectations here turn on those two.
StoredSkill skill(std::string id, std::vector<std::string> when) {
    return StoredSkill{.id = std::move(id), .name = "", .description = "", .when = std::move(when), .body = ""};
}

// Keeps the order of the list, so comparing the ids also checks the ranking.
std::vector<std::string> idsOf(const std::vector<StoredSkill>& skills) {
    std::vector<std::string> out;
    for (const auto& s : skills) out.push_back(s.id);
    return out;
}

TEST(SkillTerms, AreTheLowerCasedWordsBetweenSingleSpaces) {
    EXPECT_EQ(skill_matching::_terms("Please review this Pull-Request today"),
              " please review this pull request today ");
    // A run of anything but plain letters and digits becomes one space, and one more is put at
    // either end. Leading blanks therefore leave two spaces, and "brûlée" falls apart into "br",
    // "l" and "e".
    EXPECT_EQ(skill_matching::_terms("  Crème brûlée!! v2 "), "  cr me br l e v2  ");
    EXPECT_EQ(skill_matching::_terms(""), "  ");
}

struct ScoreCase {
    std::string name;
    std::vector<std::string> when;
    std::string text;
    std::string role;
    double score;
};

// Each phrase that hits adds 1, and a fitting "role:" phrase adds 0.5, but only on top of a hit.
// "report" with "role:writer" gives a Writer 1.5 and a Tester 1.
TEST(SkillScore, CountsWholeWordPhrasesAndRanksByRole) {
    const ScoreCase cases[] = {
        {"phrase across punctuation and case", {"pull request"}, "Please review this Pull-Request today", "", 1},
        {"second word differs", {"pull request"}, "merge the pull requests", "", 0},
        {"whole words only", {"PR"}, "print the report", "", 0},
        {"role alone never applies", {"role:writer"}, "write the report", "Writer", 0},
        {"role bonus on a hit", {"report", "role:writer"}, "write the report", "Writer", 1.5},
        {"role that does not fit", {"report", "role:writer"}, "write the report", "Tester", 1},
        {"role is a containment test", {"deploy", "role:dev"}, "deploy it", "Developer", 1.5},
        {"role: alone fits every role", {"deploy", "role:"}, "deploy it", "Tester", 1.5},
        {"role phrase normalised and trimmed", {"deploy", "  ROLE: Code-Deployer "}, "deploy", "code deployer", 1.5},
        {"punctuation at a phrase end never hits", {"(pdf)"}, "send the (pdf) now", "", 0},
        {"empty and blank phrases count for nothing", {"", "   ", "mail"}, "mail it", "", 1},
        {"every phrase that hits counts, a repeat too", {"mail", "send", "mail"}, "send mail", "", 3},
        {"an accented letter splits a word", {"sum"}, "my résumé", "", 1},
        {"phrase case and spacing are ignored", {"  Weekly   REPORT "}, "the weekly report", "", 1},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(score(skill("s", c.when), c.text, c.role), c.score) << c.name;
}

// "two" and "three" both score 2, "one" and "four" both score 1. Equal scores keep the board's
// order, so "one" takes the last of the three places and "four" drops out.
TEST(SkillChoice, KeepsTheThreeBestInScoreThenBoardOrder) {
    const std::vector<StoredSkill> skills = {
        skill("one", {"report"}),
        skill("two", {"report", "weekly"}),
        skill("three", {"weekly", "report"}),
        skill("four", {"weekly"}),
        skill("none", {"holiday"}),
    };
    const auto choice = chooseSkills(skills, "the weekly report", "");
    EXPECT_EQ(idsOf(choice.chosen), (std::vector<std::string>{"two", "three", "one"}));
    // The full list comes back untouched, the skills that did not hit included.
    EXPECT_EQ(choice.all, skills);

    EXPECT_TRUE(chooseSkills(skills, "nothing matches", "").chosen.empty());
    EXPECT_TRUE(chooseSkills({}, "the weekly report", "").chosen.empty());
    EXPECT_TRUE(chooseSkills({}, "", "").all.empty());
}

// For a Writer the scores are 1 and 1.5, so the later skill moves ahead; for a Tester both are 1
// and the board's order decides.
TEST(SkillChoice, ARoleBonusRanksASkillAboveOneThatOnlyHits) {
    const std::vector<StoredSkill> skills = {skill("plain", {"report"}), skill("writer", {"report", "role:writer"})};
    EXPECT_EQ(idsOf(chooseSkills(skills, "write the report", "Writer").chosen),
              (std::vector<std::string>{"writer", "plain"}));
    EXPECT_EQ(idsOf(chooseSkills(skills, "write the report", "Tester").chosen),
              (std::vector<std::string>{"plain", "writer"}));
}

}  // namespace skill_matching_test
}  // namespace velka
