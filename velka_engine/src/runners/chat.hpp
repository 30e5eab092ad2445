#pragma once
// The records of one bot's chat turn: what the turn is given (`ChatContext`), what a model is
// handed (`ChatPrompt`), what it answers (`ChatOutcome` with its `ChatAction`s) and what the
// board's turn gives (`ChatTurn`); and the steps of a turn shared by every runner: preparing
// the prompt, finishing the reply, the turn through the command line, and the reply of a bot
// whose machine is away.
//
// The context travels to worker machines and the outcome back, so their JSON forms are wire
// formats. The chat prompt and the command line's chat run are set from above
// (`useChatSteps`); until they are, a turn fails with a sentence saying so.

#include "base/json.hpp"
#include "model/outcome.hpp"
#include "runners/cli_notes.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velka {

// The bot whose turn it is, and (as a second instance) the chief of staff.
struct ChatBot {
    std::string id;
    std::string name;
    std::string role;
    std::string brief;
    bool plan = false;

    // "id", "name", "role", "brief", "plan", all five always.
    Json toJson() const;
    // Texts by their lenient reader; "plan" only when exactly true.
    static ChatBot fromJson(const Json& json);
    bool operator==(const ChatBot&) const = default;
};

struct ChatColumn {
    std::string id;
    std::string name;
    Json toJson() const;
    bool operator==(const ChatColumn&) const = default;
};

struct ChatTask {
    std::optional<std::string> id;
    std::string number;
    std::string title;
    std::string columnId;
    Json toJson() const;
    bool operator==(const ChatTask&) const = default;
};

struct ChatOther {
    std::string id;
    std::string name;
    std::string role;
    std::optional<std::string> startColumnId;
    std::optional<std::string> doneColumnId;
    Json toJson() const;
    bool operator==(const ChatOther&) const = default;
};

struct ChatLine {
    std::string author;
    std::string text;
    Json toJson() const;
    bool operator==(const ChatLine&) const = default;
};

enum class DraftingKind { task, bot, role, plugin };
// "task", "bot", "role", "plugin".
std::string_view draftingKindName(DraftingKind kind);

struct DraftField {
    std::string label;
    std::string value;
    Json toJson() const;
    bool operator==(const DraftField&) const = default;
};

// What the chief is filling in, as shown to the model.
struct Drafting {
    DraftingKind kind = DraftingKind::task;
    std::optional<std::string> template_;
    std::optional<std::string> skill;
    std::string name;
    std::string target;
    std::vector<DraftField> fields;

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
    std::vector<ChatOther> others;
    std::vector<ChatLine> history;
    // Only its id and name travel.
    ChatBot chief;
    std::string startColumnId;
    std::string backlogColumnId;
    std::optional<std::string> topic;
    std::optional<Drafting> drafting;

    bool isChief() const { return bot.id == chief.id; }
    Json toJson() const;
    // Requires no key: missing lists read as empty, rows that are not objects are skipped.
    static ChatContext fromJson(const Json& json);
    bool operator==(const ChatContext&) const = default;
};

// One action of a reply, exactly as the model wrote it (its kind under "type").
struct ChatAction {
    Json value = Json::object();
    Json toJson() const { return value; }
    bool operator==(const ChatAction&) const = default;
};

// A bot's structured chat reply.
struct ChatOutcome {
    std::string reply;
    std::vector<ChatAction> actions;
    std::string userName;
    std::vector<std::string> mentions;
    std::vector<Memory> remember;
    // The tool calls of the turn; none until the turn is finished.
    std::optional<std::vector<ToolUse>> used;

    Json toJson() const;
    // Strict about types, as a schema shaped the answer: a present "reply", "userName",
    // "actions", "mentions" or "remember" of the wrong JSON type throws TypeError.
    static ChatOutcome fromJson(const Json& json);
    // Every field copied, `used` replaced.
    ChatOutcome copyWith(std::vector<ToolUse> used) const;
    bool operator==(const ChatOutcome&) const = default;
};

// What one turn hands a model.
struct ChatPrompt {
    Json schema = Json::object();
    std::string system;
    std::string user;
    bool operator==(const ChatPrompt&) const = default;
};

// The result of one chat turn: an outcome, or the sentence saying why there is none.
struct ChatTurn {
    std::optional<ChatOutcome> outcome;
    std::optional<std::string> error;

    static ChatTurn of(ChatOutcome outcome) { return ChatTurn{std::move(outcome), std::nullopt}; }
    static ChatTurn failed(std::string error) { return ChatTurn{std::nullopt, std::move(error)}; }
    // {"ok": true, "outcome"} or {"ok": false, "error"}.
    Json toJson() const;
    bool operator==(const ChatTurn&) const = default;
};

namespace chat {

// The parts of a turn that belong to the conversation and the command-line runs, set by the
// engine once they are there. Either left empty fails the turn with a sentence saying so.
struct ChatSteps {
    // The schema, system text and user text for a message that is not blank.
    std::function<ChatPrompt(const std::string& message, const ChatContext& context)> prompt;
    // The command line's chat run: the reply read as a `ChatOutcome` and its tool calls.
    std::function<boost::asio::awaitable<std::pair<ChatOutcome, std::vector<cli_notes::ToolCall>>>(ChatPrompt prompt,
                                                                                                   bool plan)>
        viaCli;
};
// Replaces the steps as a whole.
void useChatSteps(ChatSteps steps);

inline constexpr std::string_view kNothingToReplyTo = "There was nothing to reply to.";

// The prompt of one turn. Throws WorkError "There was nothing to reply to." for a message that
// is blank once trimmed.
ChatPrompt prepareChat(const std::string& message, const ChatContext& context);
// Saves the reply's memory notes for the answering bot, in order, and gives the reply with the
// tool calls attached as its tool uses (an empty list when there were none).
ChatOutcome finishChat(const ChatOutcome& outcome, const ChatContext& context,
                       const std::vector<cli_notes::ToolCall>& calls);
// One turn through the command line; without it (`viaCli` false) the hosted path's
// switched-off sentence. Throws WorkError.
boost::asio::awaitable<ChatOutcome> runChat(std::string message, ChatContext context, std::optional<std::string> model,
                                            bool viaCli);
// The reply of a bot whose machine is not connected: its name, "'s PC (", the machine and
// ") is offline, so I can't answer from there right now. Try again when it is back.".
ChatOutcome offlineReply(std::string_view botName, std::string_view machineId);

}  // namespace chat
}  // namespace velka
