#pragma once
// The skill dialog: adds a skill or edits one (its name, what it is for, the words that make a
// task load it, and its instructions). It makes no request: it closes with the board's whole
// new skill list, which its opener saves.

#include "model/bots.hpp"

#include <QFuture>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace velka::app {

// What the person has typed, untrimmed; `when` as one text.
struct SkillForm {
    std::string name;
    std::string description;
    std::string when;
    std::string body;
};

// The list a form saves as, or the sentence of the first rule it breaks and whether the name
// field takes the focus for it.
struct SkillCheck {
    std::optional<std::vector<Skill>> skills;
    std::string error;
    bool focusName = false;
};

// The when words: the text split at every ",", each piece trimmed, empty pieces dropped; order,
// case and repeats kept.
std::vector<std::string> whenWords(std::string_view text);

// The save rules of the dialog in their order. A new skill comes last with an id made from its
// name and free among the listed ids; an edited one keeps its id and its place.
SkillCheck checkSkill(const SkillForm& form, const std::optional<Skill>& editing, const std::vector<Skill>& skills);

QFuture<std::optional<std::vector<Skill>>> showSkillDialog(QWidget* context, std::optional<Skill> skill,
                                                           std::vector<Skill> skills);

}  // namespace velka::app
