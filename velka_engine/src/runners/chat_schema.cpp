/*
 * Builds the JSON Schema that a bot's chat reply must fit; the instructions to the model travel
 * inside it as the descriptions of its properties. chatSchema assembles the reply and takes the
 * items of "actions" from _actionsFor, which filters the shared action list by the kind that
 * _typeOf reads out of each action's schema. Nothing is kept between calls: the flags chief and
 * plan alone decide what differs from one bot to the next.
 */
#include "runners/chat_schema.hpp"

#include "model/outcome.hpp"
#include "runners/chat_actions_schema.hpp"

#include <algorithm>

namespace velka::chat {

namespace {

using velka::detail::_array;
using velka::detail::_object;
using velka::detail::_string;

constexpr std::string_view kReply =
    "What you say back. One sentence wherever one will do, two at the most — this is a chat panel, not a report. "
    "Plain prose, no headings. An answer that genuinely cannot be that short is laid out instead, the way the "
    "instructions above describe: a sentence, then points, bold at the front of each. Answer the question that was "
    "asked and stop: do not explain how the board works, do not list what you considered, do not restate the "
    "request back, and do not add what they might want next. Asked whether you CAN do something, the whole reply "
    "is \"Yes\" or \"No\" and, if yes, that they should tell you to and you will — nothing about how. Do it when "
    "they say so, not before.";

constexpr std::string_view kActions =
    "What you are doing about it, in the order it should happen — an empty array to just answer. Usually one "
    "entry, but file several when the request needs several: adding a bot and then giving it work is two tasks in "
    "one reply, not two conversations. Do not promise to do something in a moment; do it here.";

constexpr std::string_view kUserName =
    "What the person has told you to call them, if you now know it — just the name, e.g. \"Andy\". Send it every "
    "time you know it, not only the turn they said it. Empty string while you do not know, and never a guess: it "
    "labels them in the channel from then on.";

constexpr std::string_view kMentions =
    "Bot ids to bring into the conversation, or an empty array. Only name a bot when it genuinely needs to act; do "
    "not mention yourself.";

constexpr std::string_view kRemember =
    "Anything you should still know in a week, or an empty array. Write down what the person tells you about how "
    "they want things done and what you work out about this board that was not obvious. Do not record what is "
    "already in front of you, a credential, or a passing detail of this one exchange. Usually empty; two or three "
    "notes on a turn that taught you something.";

// A kind that is missing from kChiefOnlyKinds is offered to every bot, so a new restricted kind
// has to be added to that list as well.
bool chiefOnly(std::string_view kind) {
    return std::find(kChiefOnlyKinds.begin(), kChiefOnlyKinds.end(), kind) != kChiefOnlyKinds.end();
}

}  // namespace

// Walks down "properties", "type" and "const" and gives up at the first step that is missing. The
// empty result matches no restricted kind, so an action schema without a string there is offered
// to every bot.
std::string _typeOf(const Json& action) {
    const Json* properties = field(action, "properties");
    const Json* type = properties ? field(*properties, "type") : nullptr;
    const Json* kind = type ? field(*type, "const") : nullptr;
    return kind && kind->is_string() ? kind->get<std::string>() : std::string();
}

Json _actionsFor(bool chief, bool plan) {
    const Json& all = detail::_actions();
    // The chief gets the list unfiltered, so plan makes no difference here.
    if (chief) return Json{{"anyOf", all}};
    Json offered = Json::array();
    for (const auto& action : all) {
        const auto kind = _typeOf(action);
        // With plan set, "create_task" passes although it is a restricted kind, while "start_task"
        // is still held back.
        if (!chiefOnly(kind) || (plan && kind == "create_task")) offered.push_back(action);
    }
    return Json{{"anyOf", std::move(offered)}};
}

Json chatSchema(bool chief, bool plan) {
    Json properties = Json::object();
    properties["reply"] = _string(kReply);
    properties["actions"] = Json{{"type", "array"}, {"items", _actionsFor(chief, plan)}, {"description", kActions}};
    properties["userName"] = _string(kUserName);
    properties["mentions"] = _array(Json{{"type", "string"}}, kMentions);
    properties["remember"] = _array(memorySchema(), kRemember);
    // Since every property is required, one added above becomes mandatory in each reply; its
    // description should tell the model what to send when it has nothing to say, as the empty
    // string of "userName" does.
    return _object(std::move(properties));
}

}  // namespace velka::chat
