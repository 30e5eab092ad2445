#pragma once
// What each conversation's chief is filling in (a task, a bot, a role or a plug-in), and that
// item read back from the board as the short form the chief's model is shown: what it is, how
// the actions name it, and its fields with their present values, marking the board's
// defaults and the fields still open. In memory only: a restart or a new chat session has none.

#include "base/json.hpp"
#include "model/types.hpp"
#include "runners/chat_records.hpp"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace velka {
class BoardDoor;
}  // namespace velka

namespace velka::drafting {

enum class DraftKind { task, bot, role, plugin };
std::string_view nameOf(DraftKind kind);

// A plug-in being filled in from a template.
struct PluginDraft {
    TemplateDefinition template_;
    std::string name;
    std::map<std::string, std::string, std::less<>> values;
    // The secret fields whose values are in the vault.
    std::set<std::string, std::less<>> held;
    bool operator==(const PluginDraft&) const = default;
};

struct Draft {
    DraftKind kind = DraftKind::task;
    // Empty for a plug-in not named yet, and so not on the board.
    std::string id;
    // The fields the person has answered, even when the answer was to leave them blank.
    std::set<std::string, std::less<>> answered;
    std::optional<PluginDraft> plugin;
    bool operator==(const Draft&) const = default;
};

// The conversation key of the board, as the conversation computes it.
std::string conversationKey(BoardDoor& door, std::string_view boardId);

// What each conversation of one conversation part is drafting, by conversation key.
class Drafts {
public:
    // Reads the drafted items and the conversations of the board behind `door`, which outlives it.
    explicit Drafts(BoardDoor& door) : _door(door) {}

    // Records the drafting of the board's current conversation; none ends it.
    void nowDrafting(std::string_view boardId, std::optional<Draft> draft);
    std::optional<Draft> draftOf(std::string_view boardId) const;
    // The drafting as shown to the model: only for the chief ("velka"), and only while the
    // drafted item still exists (a plug-in not named yet always does).
    std::optional<Json> draftingFor(std::string_view boardId, const Bot& bot) const;
    // Forgets every drafting (tests).
    void forgetAll() { _drafts.clear(); }

private:
    BoardDoor& _door;
    std::map<std::string, std::optional<Draft>, std::less<>> _drafts;
};
// The shown form read as a record; anything but a map gives none.
std::optional<Drafting> draftingFromJson(const Json& json);
// A task body's sections: lower-cased heading to its trimmed text; a heading seen again
// starts its section afresh; text before the first heading belongs to none.
std::map<std::string, std::string, std::less<>> _sections(std::string_view body);
Json _field(std::string_view label, std::string_view value);

}  // namespace velka::drafting
