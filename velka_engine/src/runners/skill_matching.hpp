#pragma once
// Picking the few skills of the board that apply to what a bot is about to work on, by
// plain word matching of each skill's "when" phrases; no model is asked.

#include "store/api_forms.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace velka::skill_matching {

struct ChosenSkills {
    // The skills given, unchanged and in their order.
    std::vector<StoredSkill> all;
    // At most three of them, best first.
    std::vector<StoredSkill> chosen;

    bool operator==(const ChosenSkills&) const = default;
};

// How many skills a choice keeps.
inline constexpr std::size_t kMaxChosen = 3;

ChosenSkills chooseSkills(const std::vector<StoredSkill>& skills, std::string_view text,
                          std::string_view role);
// One point per "when" phrase found as whole words in the text, and half a point per
// "role:" phrase found in the role; 0 unless at least one phrase of the text was found.
double score(const StoredSkill& skill, std::string_view text, std::string_view role);
// One space, the text lower-cased with every run of characters other than a-z and 0-9
// made one space, and one space.
std::string _terms(std::string_view text);

}  // namespace velka::skill_matching
