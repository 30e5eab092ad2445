/*
 * Ranks skills by how many of their "when" phrases occur in a text and keeps the best few.
 * chooseSkills scores each skill through score, drops those at zero, sorts the rest and copies the
 * top ones out. Phrases and text go through the same normalising, so case and punctuation between
 * words do not matter. Nothing is kept between calls.
 */
#include "runners/skill_matching.hpp"

#include "base/text.hpp"

#include <algorithm>

namespace velka::skill_matching {

namespace {

constexpr std::string_view kRolePrefix = "role:";

bool isTermCharacter(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Lower case, then every run of characters other than a-z and 0-9 as one space; letters
// outside that range, accented ones too, count as other characters. Not trimmed.
std::string normalised(std::string_view text) {
    // Lower-casing comes first because only a-z and 0-9 are kept. The loop then works byte by
    // byte, so "Café-Bar 2" gives "caf bar 2": the bytes of the accented letter and the dash form
    // one run.
    const auto lower = lowerUnicode(text);
    std::string out;
    bool inRun = false;
    for (char c : lower) {
        if (isTermCharacter(c)) {
            out.push_back(c);
            inRun = false;
        } else if (!inRun) {
            out.push_back(' ');
            inRun = true;
        }
    }
    return out;
}

std::string withoutOuterSpaces(std::string_view text) {
    auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(' ');
    return std::string(text.substr(first, last - first + 1));
}

struct Row {
    const StoredSkill* skill;
    std::size_t index;
    double score;
};

}  // namespace

std::string _terms(std::string_view text) { return " " + normalised(text) + " "; }

double score(const StoredSkill& skill, std::string_view text, std::string_view role) {
    const auto taskTerms = _terms(text);
    int hits = 0;
    double roleBonus = 0;
    for (const auto& when : skill.when) {
        const auto phrase = lowerUnicode(trimJs(when));
        if (phrase.empty()) continue;
        if (startsWith(phrase, kRolePrefix)) {
            const auto wanted = withoutOuterSpaces(normalised(phrase.substr(kRolePrefix.size())));
            if (_terms(role).find(wanted) != std::string::npos) roleBonus += 0.5;
            continue;
        }
        // The spaces on both sides make this a whole-word test: "test" is found in " run test now
        // " but not in " latest ". Two such hits and one matching role phrase score 2.5.
        if (taskTerms.find(" " + normalised(phrase) + " ") != std::string::npos) ++hits;
    }
    // A role phrase only ranks skills that apply; alone it never makes one apply.
    return hits >= 1 ? hits + roleBonus : 0;
}

ChosenSkills chooseSkills(const std::vector<StoredSkill>& skills, std::string_view text,
                          std::string_view role) {
    std::vector<Row> rows;
    for (std::size_t i = 0; i < skills.size(); ++i) {
        const double s = score(skills[i], text, role);
        if (s > 0) rows.push_back(Row{&skills[i], i, s});
    }
    // Stable, so skills with equal scores stay in the order they were given.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Row& a, const Row& b) { return a.score > b.score; });
    ChosenSkills out{.all = skills, .chosen = {}};
    for (std::size_t i = 0; i < rows.size() && i < kMaxChosen; ++i) out.chosen.push_back(*rows[i].skill);
    return out;
}

}  // namespace velka::skill_matching
