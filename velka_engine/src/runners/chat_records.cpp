/*
 * Writes the chat records as JSON and reads them back. ChatContext::fromJson goes through botAt,
 * rowsAt and Drafting::fromJson, which fall back to defaults, while ChatOutcome::fromJson uses the
 * strict readers and can throw. ChatTurn::toJson wraps either an outcome or an error. Key names
 * are spelled out separately in the writers and the readers, so a renamed key must change on both
 * sides, or the lenient side will quietly read a default.
 */
#include "runners/chat_records.hpp"

#include <ostream>

namespace velka {

namespace detail {

std::string _text(const Json& map, std::string_view key) { return textOr(map, key); }

std::optional<std::string> _textOrNull(const Json& map, std::string_view key) { return optText(map, key); }

// The rows are copies, so the result does not depend on the life of the value passed in. Elements
// that are not objects are dropped without a trace, so positions may differ from the source list.
std::vector<Json> _rowsOf(const Json& value) {
    std::vector<Json> rows;
    if (!value.is_array()) return rows;
    for (const auto& row : value)
        if (row.is_object()) rows.push_back(row);
    return rows;
}

}  // namespace detail

namespace {

using detail::_rowsOf;
using detail::_text;
using detail::_textOrNull;

// The rows under `key` of a map.
std::vector<Json> rowsAt(const Json& map, std::string_view key) { return _rowsOf(valueAt(map, key)); }

// A bot under `key`; anything but an object reads as the bot of an empty object.
ChatBot botAt(const Json& json, std::string_view key) {
    // A null pointer, a JSON null and a text all lead to the empty object, from which each text
    // reads as empty and the flag as false.
    const Json* value = field(json, key);
    return ChatBot::fromJson(value && value->is_object() ? *value : Json::object());
}

}  // namespace

Json ChatBot::toJson() const {
    return Json{{"id", id}, {"name", name}, {"role", role}, {"brief", brief}, {"plan", plan}};
}

ChatBot ChatBot::fromJson(const Json& json) {
    // Designated initializers must follow the order in which the struct declares its fields.
    return ChatBot{.id = _text(json, "id"),
                   .name = _text(json, "name"),
                   .role = _text(json, "role"),
                   .brief = _text(json, "brief"),
                   .plan = isTrue(json, "plan")};
}

Json ChatColumn::toJson() const { return Json{{"id", id}, {"name", name}}; }

Json ChatTask::toJson() const {
    // The keys are added one by one so that an optional id can still come first. Moving that line
    // down would change the order on the wire.
    Json json = Json::object();
    if (id) json["id"] = *id;
    json["number"] = number;
    json["title"] = title;
    json["columnId"] = columnId;
    return json;
}

Json ChatOther::toJson() const {
    // The optional columns come last, so leaving either out does not disturb the keys before it.
    Json json{{"id", id}, {"name", name}, {"role", role}};
    if (startColumnId) json["startColumnId"] = *startColumnId;
    if (doneColumnId) json["doneColumnId"] = *doneColumnId;
    return json;
}

Json ChatLine::toJson() const { return Json{{"author", author}, {"text", text}}; }

std::string_view draftingKindName(DraftingKind kind) {
    // These names must match the ones Drafting::fromJson compares against. The fallback after the
    // switch agrees with the reader, which also gives task for an unknown kind.
    switch (kind) {
        case DraftingKind::task: return "task";
        case DraftingKind::bot: return "bot";
        case DraftingKind::role: return "role";
        case DraftingKind::plugin: return "plugin";
    }
    return "task";
}

std::ostream& operator<<(std::ostream& out, DraftingKind kind) {
    return out << "DraftingKind." << draftingKindName(kind);
}

Json DraftField::toJson() const { return Json{{"label", label}, {"value", value}}; }

Json Drafting::toJson() const {
    Json json{{"kind", draftingKindName(kind)}};
    // The member has a trailing underscore because template is a C++ keyword; the key on the wire
    // has none.
    if (template_) json["template"] = *template_;
    if (skill) json["skill"] = *skill;
    json["name"] = name;
    json["target"] = target;
    json["fields"] = listJson(fields);
    return json;
}

Drafting Drafting::fromJson(const Json& json) {
    // Kind names are compared exactly: "Bot" is not a bot.
    const auto kindText = _text(json, "kind");
    Drafting drafting;
    // A new kind needs a branch here as well as a name in draftingKindName, or it would come back
    // as a task.
    drafting.kind = kindText == "bot"      ? DraftingKind::bot
                    : kindText == "role"   ? DraftingKind::role
                    : kindText == "plugin" ? DraftingKind::plugin
                                           : DraftingKind::task;
    // An empty text under this key stays present and empty, while a missing or wrong-typed one
    // gives none. The two remain distinct when written again.
    drafting.template_ = _textOrNull(json, "template");
    drafting.skill = _textOrNull(json, "skill");
    drafting.name = _text(json, "name");
    drafting.target = _text(json, "target");
    // An object without a label or value still makes a field, with empty texts in the gaps.
    for (const auto& row : rowsAt(json, "fields"))
        drafting.fields.push_back(DraftField{_text(row, "label"), _text(row, "value")});
    return drafting;
}

Json ChatContext::toJson() const {
    // The chief is written by hand, not through its own toJson, to leave out its role, brief and
    // planner flag. A chief that has a brief therefore does not compare equal after a round trip.
    Json json{{"bot", bot.toJson()},
              {"columns", listJson(columns)},
              {"tasks", listJson(tasks)},
              {"others", listJson(others)},
              {"history", listJson(history)},
              {"chief", Json{{"id", chief.id}, {"name", chief.name}}},
              {"startColumnId", startColumnId},
              {"backlogColumnId", backlogColumnId}};
    if (topic) json["topic"] = *topic;
    if (drafting) json["drafting"] = drafting->toJson();
    return json;
}

ChatContext ChatContext::fromJson(const Json& json) {
    ChatContext context;
    context.bot = botAt(json, "bot");
    for (const auto& row : rowsAt(json, "columns"))
        context.columns.push_back(ChatColumn{_text(row, "id"), _text(row, "name")});
    // A task without an id is kept with none, since its number and title are still worth showing.
    for (const auto& row : rowsAt(json, "tasks"))
        context.tasks.push_back(ChatTask{.id = _textOrNull(row, "id"),
                                         .number = _text(row, "number"),
                                         .title = _text(row, "title"),
                                         .columnId = _text(row, "columnId")});
    for (const auto& row : rowsAt(json, "others"))
        context.others.push_back(ChatOther{.id = _text(row, "id"),
                                           .name = _text(row, "name"),
                                           .role = _text(row, "role"),
                                           .startColumnId = _textOrNull(row, "startColumnId"),
                                           .doneColumnId = _textOrNull(row, "doneColumnId")});
    for (const auto& row : rowsAt(json, "history"))
        context.history.push_back(ChatLine{_text(row, "author"), _text(row, "text")});
    // Uses the same reader as the bot. As only the id and name were written, the other fields come
    // out at their defaults.
    context.chief = botAt(json, "chief");
    context.startColumnId = _text(json, "startColumnId");
    context.backlogColumnId = _text(json, "backlogColumnId");
    context.topic = _textOrNull(json, "topic");
    // A null or a text under this key leaves the drafting absent. An empty object counts as
    // present and gives a task drafting with no name, target or fields.
    if (const Json* drafting = field(json, "drafting"); drafting && drafting->is_object())
        context.drafting = Drafting::fromJson(*drafting);
    return context;
}

Json ChatOutcome::toJson() const {
    Json json{{"reply", reply},
              {"actions", listJson(actions)},
              {"userName", userName},
              {"mentions", toJsonList(mentions)},
              {"remember", listJson(remember)}};
    // A finished turn that used no tools writes an empty list, which stays distinct from a turn
    // whose tool calls were not filled in.
    if (used) json["used"] = listJson(*used);
    return json;
}

ChatOutcome ChatOutcome::fromJson(const Json& json) {
    ChatOutcome outcome;
    outcome.reply = strictText(json, "reply");
    // The strictness covers the list, not its elements: a text in place of the list throws, while
    // [1, {"type": "none"}] gives one action and drops the 1.
    if (const Json* list = strictList(json, "actions"))
        for (const auto& item : *list)
            if (item.is_object()) outcome.actions.push_back(ChatAction{item});
    outcome.userName = strictText(json, "userName");
    if (const Json* list = strictList(json, "mentions")) outcome.mentions = textsOf(*list);
    if (const Json* list = strictList(json, "remember"))
        for (const auto& item : *list)
            if (item.is_object()) outcome.remember.push_back(Memory::fromJson(item));
    // The runner fills "used" in, not the model: anything but a list leaves it absent.
    if (const Json* list = field(json, "used"); list && list->is_array()) {
        // Collected in a local list and then assigned, so even an empty list, or one with no
        // objects in it, makes the field present.
        std::vector<ToolUse> uses;
        for (const auto& item : *list)
            if (item.is_object()) uses.push_back(ToolUse::fromJson(item));
        outcome.used = std::move(uses);
    }
    return outcome;
}

ChatOutcome ChatOutcome::copyWith(std::vector<ToolUse> uses) const {
    // Works on a full copy, so the original outcome keeps its own tool calls. The list is taken by
    // value and moved in, which spares a second copy.
    ChatOutcome copy = *this;
    copy.used = std::move(uses);
    return copy;
}

Json ChatTurn::toJson() const {
    // The outcome alone decides between the two forms. The empty default keeps the error key a
    // text even if no error was set.
    if (outcome) return Json{{"ok", true}, {"outcome", outcome->toJson()}};
    return Json{{"ok", false}, {"error", error.value_or("")}};
}

}  // namespace velka
