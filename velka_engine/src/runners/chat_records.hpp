#pragma once
// The records of one bot's chat turn: what the turn is given (`ChatContext` and its parts), what
// a model is handed (`ChatPrompt`), what it answers (`ChatOutcome` with its `ChatAction`s) and
// what the board's turn gives (`ChatTurn`).
//
// The context travels to worker machines and the outcome and the turn back, so their JSON forms
// are wire formats: keys in a fixed order, optional ones written only when present. The context
// readers never fail (a key of the wrong type reads as its default); the outcome reader is strict
// about types, since a schema already shaped the model's answer.

#include "base/json.hpp"
#include "model/outcome.hpp"

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velka {

// The bot whose turn it is, and (as a second instance) the chief of staff.
struct ChatBot {
    std::string id;
    std::string name;
    std::string role;
    // Role brief and bot brief, as the turn prepared them.
    std::string brief;
    // The planner flag; every context the engine builds carries false.
    bool plan = false;

    // "id", "name", "role", "brief", "plan", all five always.
    Json toJson() const;
    // Texts by the lenient reader; "plan" only when exactly JSON true.
    static ChatBot fromJson(const Json& json);
    bool operator==(const ChatBot&) const = default;
};

// One column of the conversation's board.
struct ChatColumn {
    std::string id;
    std::string name;

    Json toJson() const;
    bool operator==(const ChatColumn&) const = default;
};

// One task of the board.
struct ChatTask {
    std::optional<std::string> id;
    // For example "TASK-104".
    std::string number;
    std::string title;
    std::string columnId;

    // "id" only when present, then "number", "title", "columnId".
    Json toJson() const;
    bool operator==(const ChatTask&) const = default;
};

// Another bot of the board's team.
struct ChatOther {
    std::string id;
    std::string name;
    std::string role;
    std::optional<std::string> startColumnId;
    std::optional<std::string> doneColumnId;

    // "id", "name", "role", then the two columns each only when present.
    Json toJson() const;
    bool operator==(const ChatOther&) const = default;
};

// One earlier chat message.
struct ChatLine {
    // The author's display name.
    std::string author;
    std::string text;

    Json toJson() const;
    bool operator==(const ChatLine&) const = default;
};

// What the chief of staff is filling in.
enum class DraftingKind { task, bot, role, plugin };
// The bare name the kind travels as: "task", "bot", "role", "plugin".
std::string_view draftingKindName(DraftingKind kind);
// The diagnostic form: "DraftingKind." and the name.
std::ostream& operator<<(std::ostream& out, DraftingKind kind);

// One line of the thing being filled in, as shown to the model.
struct DraftField {
    std::string label;
    std::string value;

    Json toJson() const;
    bool operator==(const DraftField&) const = default;
};

// What the chief is filling in, as shown to the model.
struct Drafting {
    DraftingKind kind = DraftingKind::task;
    // For a plug-in: the template it is made from, and that template's skill.
    std::optional<std::string> template_;
    std::optional<std::string> skill;
    // How the thing is called in the prompt.
    std::string name;
    // The name every update action must carry; empty for a plug-in not on the board yet.
    std::string target;
    // In the order they are to be asked.
    std::vector<DraftField> fields;

    // "kind", "template" and "skill" only when present, "name", "target", "fields".
    Json toJson() const;
    // "kind" exactly "bot", "role" or "plugin" gives that kind, anything else `task`.
    static Drafting fromJson(const Json& json);
    bool operator==(const Drafting&) const = default;
};

// Everything a bot's chat turn is given.
struct ChatContext {
    ChatBot bot;
    std::vector<ChatColumn> columns;
    std::vector<ChatTask> tasks;
    // The other bots of the board; the answering bot is not among them.
    std::vector<ChatOther> others;
    // Recent messages, oldest first.
    std::vector<ChatLine> history;
    // Only its id and name travel.
    ChatBot chief;
    // Where work on the conversation's board starts.
    std::string startColumnId;
    // The parking column: the board's first.
    std::string backlogColumnId;
    std::optional<std::string> topic;
    // Present while the chief fills something in.
    std::optional<Drafting> drafting;

    // Exact comparison of the two ids.
    bool isChief() const { return bot.id == chief.id; }
    // "chief" carries only "id" and "name"; "topic" and "drafting" only when present.
    Json toJson() const;
    // Requires no key and never fails: a key of another JSON type reads as its default, list
    // elements that are not objects are skipped.
    static ChatContext fromJson(const Json& json);
    bool operator==(const ChatContext&) const = default;
};

// One action of a reply, exactly as the model wrote it (its kind under "type"). The object is
// only ever read once the reply is.
struct ChatAction {
    Json value = Json::object();

    // The action's object itself.
    const Json& toJson() const { return value; }
    bool operator==(const ChatAction&) const = default;
};

// A bot's structured chat reply.
struct ChatOutcome {
    std::string reply;
    std::vector<ChatAction> actions;
    // The name the person asked to be called, or empty.
    std::string userName;
    // Bot ids brought into the conversation.
    std::vector<std::string> mentions;
    std::vector<Memory> remember;
    // The tool calls of the turn; absent until the turn is finished.
    std::optional<std::vector<ToolUse>> used;

    // "reply", "actions", "userName", "mentions", "remember", then "used" only when present.
    Json toJson() const;
    // Strict about types: a present "reply", "userName", "actions", "mentions" or "remember" of
    // the wrong JSON type, or a note or tool use with a wrong-typed text, throws TypeError.
    // "used" is read only when it is a list, and is otherwise absent.
    static ChatOutcome fromJson(const Json& json);
    // Every field copied, `used` replaced by the given list.
    ChatOutcome copyWith(std::vector<ToolUse> used) const;
    bool operator==(const ChatOutcome&) const = default;
};

// What one turn hands a model. It has no JSON form.
struct ChatPrompt {
    // The JSON Schema the reply must follow.
    Json schema = Json::object();
    std::string system;
    std::string user;

    bool operator==(const ChatPrompt&) const = default;
};

// The result of one chat turn: an outcome, or the sentence saying why there is none. Exactly one
// of the two is set.
struct ChatTurn {
    std::optional<ChatOutcome> outcome;
    std::optional<std::string> error;

    static ChatTurn of(ChatOutcome outcome) { return ChatTurn{std::move(outcome), std::nullopt}; }
    static ChatTurn failed(std::string error) { return ChatTurn{std::nullopt, std::move(error)}; }
    // {"ok": true, "outcome"} or {"ok": false, "error"}.
    Json toJson() const;
    bool operator==(const ChatTurn&) const = default;
};

namespace detail {
// The three readers every context reader goes through; none of them fails.
// The entry under `key` when it is a JSON string, else the empty text.
std::string _text(const Json& map, std::string_view key);
// The entry under `key` when it is a JSON string, else none.
std::optional<std::string> _textOrNull(const Json& map, std::string_view key);
// The elements of a JSON list that are objects, in order; anything but a list gives none.
std::vector<Json> _rowsOf(const Json& value);
}  // namespace detail

}  // namespace velka
