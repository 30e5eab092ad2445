#pragma once
// The shape every chat reply must have, and which actions a bot is offered in it: the chief
// of staff every kind, any other bot the five every bot may send (and "create_task" when it
// plans).

#include "base/json.hpp"

#include <array>
#include <string>
#include <string_view>

namespace velka::chat {

// The kinds only the chief of staff is offered.
inline constexpr std::array<std::string_view, 15> kChiefOnlyKinds{
    "create_task", "start_task",   "update_task",    "move_task",    "delete_task",
    "start_bot",   "update_bot",   "start_role",     "update_role",  "delete_plugin",
    "delete_skill", "change_setting", "start_plugin", "update_plugin", "ask_secret"};

// The reply's JSON Schema for one bot, built anew on each call: "reply", "actions",
// "userName", "mentions" and "remember", every object requiring all of its properties and
// allowing no others.
Json chatSchema(bool chief, bool plan);
// The "items" node of the reply's "actions": {"anyOf": [the action schemas offered]}.
Json _actionsFor(bool chief, bool plan);
// The kind of an action schema: the "const" of its "type" property; empty when it has none.
std::string _typeOf(const Json& action);

}  // namespace velka::chat
