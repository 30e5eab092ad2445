#include "runners/chat.hpp"

#include "base/text.hpp"
#include "history/memory.hpp"
#include "runners/runners.hpp"

namespace velka {

namespace {

// The entry when it is text, else empty text.
std::string text(const Json& json, std::string_view key) { return textOr(json, key); }
// The entry when it is text, else none.
std::optional<std::string> textOrNull(const Json& json, std::string_view key) { return optText(json, key); }

// The objects of a list value, in order; anything else gives none.
std::vector<Json> rowsOf(const Json& json, std::string_view key) {
    std::vector<Json> rows;
    for (const auto& row : listOr(json, key))
        if (row.is_object()) rows.push_back(row);
    return rows;
}

template <typename T>
Json listJson(const std::vector<T>& items) {
    Json list = Json::array();
    for (const auto& item : items) list.push_back(item.toJson());
    return list;
}

ChatBot botAt(const Json& json, std::string_view key) {
    const Json* value = field(json, key);
    return ChatBot::fromJson(value && value->is_object() ? *value : Json::object());
}

}  // namespace

Json ChatBot::toJson() const {
    return Json{{"id", id}, {"name", name}, {"role", role}, {"brief", brief}, {"plan", plan}};
}

ChatBot ChatBot::fromJson(const Json& json) {
    return ChatBot{.id = text(json, "id"),
                   .name = text(json, "name"),
                   .role = text(json, "role"),
                   .brief = text(json, "brief"),
                   .plan = isTrue(json, "plan")};
}

Json ChatColumn::toJson() const { return Json{{"id", id}, {"name", name}}; }

Json ChatTask::toJson() const {
    Json json = Json::object();
    if (id) json["id"] = *id;
    json["number"] = number;
    json["title"] = title;
    json["columnId"] = columnId;
    return json;
}

Json ChatOther::toJson() const {
    Json json{{"id", id}, {"name", name}, {"role", role}};
    if (startColumnId) json["startColumnId"] = *startColumnId;
    if (doneColumnId) json["doneColumnId"] = *doneColumnId;
    return json;
}

Json ChatLine::toJson() const { return Json{{"author", author}, {"text", text}}; }

std::string_view draftingKindName(DraftingKind kind) {
    switch (kind) {
        case DraftingKind::task: return "task";
        case DraftingKind::bot: return "bot";
        case DraftingKind::role: return "role";
        case DraftingKind::plugin: return "plugin";
    }
    return "task";
}

Json DraftField::toJson() const { return Json{{"label", label}, {"value", value}}; }

Json Drafting::toJson() const {
    Json json{{"kind", draftingKindName(kind)}};
    if (template_) json["template"] = *template_;
    if (skill) json["skill"] = *skill;
    json["name"] = name;
    json["target"] = target;
    json["fields"] = listJson(fields);
    return json;
}

Drafting Drafting::fromJson(const Json& json) {
    const auto kindText = text(json, "kind");
    Drafting drafting;
    drafting.kind = kindText == "bot"      ? DraftingKind::bot
                    : kindText == "role"   ? DraftingKind::role
                    : kindText == "plugin" ? DraftingKind::plugin
                                           : DraftingKind::task;
    drafting.template_ = textOrNull(json, "template");
    drafting.skill = textOrNull(json, "skill");
    drafting.name = text(json, "name");
    drafting.target = text(json, "target");
    for (const auto& row : rowsOf(json, "fields"))
        drafting.fields.push_back(DraftField{text(row, "label"), text(row, "value")});
    return drafting;
}

Json ChatContext::toJson() const {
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
    for (const auto& row : rowsOf(json, "columns")) context.columns.push_back(ChatColumn{text(row, "id"), text(row, "name")});
    for (const auto& row : rowsOf(json, "tasks"))
        context.tasks.push_back(ChatTask{.id = textOrNull(row, "id"),
                                         .number = text(row, "number"),
                                         .title = text(row, "title"),
                                         .columnId = text(row, "columnId")});
    for (const auto& row : rowsOf(json, "others"))
        context.others.push_back(ChatOther{.id = text(row, "id"),
                                           .name = text(row, "name"),
                                           .role = text(row, "role"),
                                           .startColumnId = textOrNull(row, "startColumnId"),
                                           .doneColumnId = textOrNull(row, "doneColumnId")});
    for (const auto& row : rowsOf(json, "history")) context.history.push_back(ChatLine{text(row, "author"), text(row, "text")});
    context.chief = botAt(json, "chief");
    context.startColumnId = text(json, "startColumnId");
    context.backlogColumnId = text(json, "backlogColumnId");
    context.topic = textOrNull(json, "topic");
    if (const Json* drafting = field(json, "drafting"); drafting && drafting->is_object())
        context.drafting = Drafting::fromJson(*drafting);
    return context;
}

Json ChatOutcome::toJson() const {
    Json actionList = Json::array();
    for (const auto& action : actions) actionList.push_back(action.toJson());
    Json notes = Json::array();
    for (const auto& note : remember) notes.push_back(note.toJson());
    Json json{{"reply", reply},
              {"actions", std::move(actionList)},
              {"userName", userName},
              {"mentions", toJsonList(mentions)},
              {"remember", std::move(notes)}};
    if (used) {
        Json uses = Json::array();
        for (const auto& use : *used) uses.push_back(use.toJson());
        json["used"] = std::move(uses);
    }
    return json;
}

ChatOutcome ChatOutcome::fromJson(const Json& json) {
    ChatOutcome outcome;
    outcome.reply = strictText(json, "reply");
    if (const Json* list = strictList(json, "actions"))
        for (const auto& item : *list)
            if (item.is_object()) outcome.actions.push_back(ChatAction{item});
    outcome.userName = strictText(json, "userName");
    if (const Json* list = strictList(json, "mentions")) outcome.mentions = textsOf(*list);
    if (const Json* list = strictList(json, "remember"))
        for (const auto& item : *list)
            if (item.is_object()) outcome.remember.push_back(Memory::fromJson(item));
    if (const Json* list = field(json, "used"); list && list->is_array()) {
        std::vector<ToolUse> uses;
        for (const auto& item : *list)
            if (item.is_object()) uses.push_back(ToolUse::fromJson(item));
        outcome.used = std::move(uses);
    }
    return outcome;
}

ChatOutcome ChatOutcome::copyWith(std::vector<ToolUse> uses) const {
    ChatOutcome copy = *this;
    copy.used = std::move(uses);
    return copy;
}

Json ChatTurn::toJson() const {
    if (outcome) return Json{{"ok", true}, {"outcome", outcome->toJson()}};
    return Json{{"ok", false}, {"error", error.value_or("")}};
}

namespace chat {

namespace {

ChatSteps& steps() {
    static ChatSteps current;
    return current;
}

}  // namespace

void useChatSteps(ChatSteps next) { steps() = std::move(next); }

ChatPrompt prepareChat(const std::string& message, const ChatContext& context) {
    const auto trimmed = trimJs(message);
    if (trimmed.empty()) throw WorkError(std::string(kNothingToReplyTo));
    if (!steps().prompt) throw WorkError("this engine has no chat prompt to answer with yet.");
    return steps().prompt(trimmed, context);
}

ChatOutcome finishChat(const ChatOutcome& outcome, const ChatContext& context,
                       const std::vector<cli_notes::ToolCall>& calls) {
    for (const auto& note : outcome.remember) memory::saveMemory(context.bot.id, note);
    std::vector<ToolUse> uses;
    uses.reserve(calls.size());
    for (const auto& call : calls) uses.push_back(cli_notes::toolUseOf(call));
    return outcome.copyWith(std::move(uses));
}

boost::asio::awaitable<ChatOutcome> runChat(std::string message, ChatContext context, std::optional<std::string> model,
                                            bool viaCli) {
    // The command line's chat run picks its own model.
    (void)model;
    // A blank message is refused before the runner is considered, and the hosted path before
    // any prompt is built.
    if (trimJs(message).empty()) throw WorkError(std::string(kNothingToReplyTo));
    if (!viaCli) throw WorkError(std::string(runners::kApiSwitchedOff));
    auto prompt = prepareChat(message, context);
    if (!steps().viaCli) throw WorkError("this engine cannot answer a chat through a command line yet.");
    auto answered = co_await steps().viaCli(std::move(prompt), context.bot.plan);
    co_return finishChat(answered.first, context, answered.second);
}

ChatOutcome offlineReply(std::string_view botName, std::string_view machineId) {
    ChatOutcome outcome;
    outcome.reply = std::string(botName) + "'s PC (" + std::string(machineId) +
                    ") is offline, so I can't answer from there right now. Try again when it is back.";
    return outcome;
}

}  // namespace chat
}  // namespace velka
