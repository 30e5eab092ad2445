#pragma once
// The forms in which the engine hands the board out and takes changes in. The stored forms
// carry at most the names of secrets or whether a secret has a value; the update forms carry
// new secret values on their way into the vault. Bots, columns, comments and skills are also
// kept in the board and its files in their stored forms. Also the board's seeds: the two
// seed categories, the seed columns and the default bots.
//
// Every reader here is lenient: a value of the wrong JSON type counts as missing and takes
// the default; unknown keys are ignored.

#include "base/json.hpp"
#include "base/patch.hpp"
#include "model/types.hpp"
#include "store/record_fields.hpp"

#include <optional>
#include <string>
#include <vector>

namespace velka {

// ---- comment ----

struct StoredComment {
    std::string id;
    std::string author;
    // "user" or "bot", kept as the text read.
    std::string authorType = "user";
    std::string text;
    // ISO-8601 time.
    std::string at;

    static StoredComment fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const StoredComment&) const = default;
};

// The object elements of a list read as comments, other elements skipped; anything but a
// list gives none.
std::vector<StoredComment> commentsFrom(const Json& value);

// ---- bot ----

struct StoredBotChanges;

struct StoredBot {
    std::string id;
    std::string name;
    // The role's display name, not its id.
    std::string role;
    std::optional<std::string> categoryId;
    std::optional<std::string> brief;
    std::string avatar;
    std::string state = "idle";
    std::string provider;
    std::string model;
    std::optional<std::string> runner;
    std::optional<std::string> cli;
    // Written whenever set, empty text included.
    std::optional<std::string> machineId;
    std::string startColumnId = "todo";
    std::string doneColumnId = "review";

    // The fields in the order of the board's file, which is also the form the board hands a
    // bot out in (see record_fields).
    template <class Self, class Visit>
    static void visitFields(Self& bot, record_fields::Form, Visit&& visit) {
        using record_fields::WhenNone;
        visit("id", bot.id);
        visit("name", bot.name);
        visit("role", bot.role);
        visit("categoryId", bot.categoryId, WhenNone::absent);
        visit("brief", bot.brief, WhenNone::absent);
        visit("avatar", bot.avatar);
        visit("state", bot.state);
        visit("provider", bot.provider);
        visit("model", bot.model);
        visit("runner", bot.runner, WhenNone::absent);
        visit("cli", bot.cli, WhenNone::absent);
        visit("machineId", bot.machineId, WhenNone::absent);
        visit("startColumnId", bot.startColumnId);
        visit("doneColumnId", bot.doneColumnId);
    }

    static StoredBot fromJson(const Json& json);
    // `base` with every field sent put over its JSON form and read again; its id stays.
    static StoredBot patched(const StoredBot& base, const Json& fields);
    Json toJson() const;
    StoredBot copyWith(const StoredBotChanges& changes) const;
    bool operator==(const StoredBot&) const = default;
};

// What StoredBot::copyWith may change, in the bot's field order.
struct StoredBotChanges {
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::optional<std::string> role;
    Patch<std::string> categoryId;
};

// ---- column ----

struct StoredColumnChanges;

struct StoredColumn {
    std::string id;
    std::string name;
    // "backlog", "progress", "review" or "done"; any other text read is kept as it is.
    std::string tone = "progress";
    std::optional<std::string> categoryId;

    static StoredColumn fromJson(const Json& json);
    Json toJson() const;
    StoredColumn copyWith(const StoredColumnChanges& changes) const;
    bool operator==(const StoredColumn&) const = default;
};

struct StoredColumnChanges {
    std::optional<std::string> name;
    Patch<std::string> categoryId;
};

// ---- skill ----

struct StoredSkill {
    std::string id;
    std::string name;
    std::string description;
    std::vector<std::string> when;
    std::string body;

    static StoredSkill fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const StoredSkill&) const = default;
};

// ---- seeds ----

// The columns of a board after fitting them to its categories.
struct Boards {
    std::vector<StoredColumn> columns;
    // A column was added or dropped.
    bool changed = false;
    bool operator==(const Boards&) const = default;
};

// "work" "Work", then "personal" "Personal".
std::vector<Category> seedCategories();

// The five seed columns for each category, in order, tagged with its id; the category
// "personal" gets no "review" column.
std::vector<StoredColumn> seedColumns(const std::vector<Category>& categories);

// The columns whose category is one of the given ones, followed by copies of the first
// category's columns (or of the seed columns) for each category that has none.
Boards boardsForCategories(const std::vector<StoredColumn>& columns,
                           const std::vector<Category>& categories);

// The chief of staff and the eight starter bots, built once per process.
const std::vector<StoredBot>& defaultBots();

}  // namespace velka
