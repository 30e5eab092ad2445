#pragma once
// The board's records: tasks with their comments, bots, columns and categories, their
// enumerations and JSON forms, and the small rules about columns and archiving.
// Tasks and bots are read from JSON by the lenient readers of `normalize`; comments,
// columns and categories have strict readers here.

#include "base/json.hpp"
#include "base/patch.hpp"
#include "model/recurrence.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace velka {

// ---- enumerations: each travels in JSON as its name ----

enum class TaskState { idle, working, waiting, review, complete, failed };
enum class BotState { idle, working, waiting };
// How a bot's work runs: a coding-assistant command line, a hosted model API, or the
// local model server.
enum class Runner { cli, api, local };
enum class AuthorType { user, bot };
enum class ColumnTone { backlog, progress, review, done };

std::string_view nameOf(TaskState value);
std::string_view nameOf(BotState value);
std::string_view nameOf(Runner value);
std::string_view nameOf(AuthorType value);
std::string_view nameOf(ColumnTone value);

// The value whose name equals the text exactly, else none.
std::optional<TaskState> taskStateFromName(std::string_view name);
std::optional<BotState> botStateFromName(std::string_view name);
std::optional<Runner> runnerFromName(std::string_view name);
std::optional<AuthorType> authorTypeFromName(std::string_view name);
std::optional<ColumnTone> columnToneFromName(std::string_view name);

// ---- comment ----

struct Comment {
    std::string id;
    // The display name of whoever wrote it.
    std::string author;
    AuthorType authorType = AuthorType::user;
    std::string text;
    // ISO-8601 time.
    std::string at;

    // Strict: a missing or null key takes its default, a text key of another type throws
    // TypeError; "authorType" is `bot` only for exactly the text "bot".
    static Comment fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const Comment&) const = default;
};

// ---- task ----

// Per secret name, a new value on its way to the vault, or none to keep the stored one.
// Kept in the order the names were given; each name appears once.
using SecretValues = std::vector<std::pair<std::string, std::optional<std::string>>>;

struct TaskChanges;

struct Task {
    // "t" and the number's digits.
    std::string id;
    // "TASK-" and a counter.
    std::string number;
    std::string title;
    std::string categoryId;
    // The requirements.
    std::string body;
    std::string implementation;
    std::string acceptance;
    // The error of its last failed run, "" when none.
    std::string error;
    std::optional<std::string> botId;
    std::string columnId;
    // Names of the secrets the task needs that have a value.
    std::vector<std::string> secretNames;
    SecretValues secrets;
    std::vector<Comment> comments;
    // A default-built task has no schedule; the lenient reader puts in `defaultRecurrence`.
    Recurrence recurrence;
    Dependency dependency;
    bool testingRequired = true;
    // ISO-8601 time of the last run.
    std::optional<std::string> lastRunAt;
    // The watcher the task runs, the model that overrides the bot's, and the machine the
    // task must run on: none or never empty.
    std::optional<std::string> watch;
    std::optional<std::string> model;
    std::optional<std::string> machineId;

    Json toJson() const;
    // `id`, `number`, `implementation`, `acceptance` and `lastRunAt` are always kept.
    Task copyWith(const TaskChanges& changes) const;
    bool operator==(const Task&) const = default;
};

// What Task::copyWith may change, in the task's field order (designated initialisers
// must follow it). The four Patch fields can also be given as `none`, which clears them.
struct TaskChanges {
    std::optional<std::string> title;
    std::optional<std::string> categoryId;
    std::optional<std::string> body;
    std::optional<std::string> error;
    Patch<std::string> botId;
    std::optional<std::string> columnId;
    std::optional<std::vector<std::string>> secretNames;
    std::optional<SecretValues> secrets;
    std::optional<std::vector<Comment>> comments;
    std::optional<Recurrence> recurrence;
    std::optional<Dependency> dependency;
    std::optional<bool> testingRequired;
    Patch<std::string> watch;
    Patch<std::string> model;
    Patch<std::string> machineId;
};

// ---- bot ----

struct BotChanges;

struct Bot {
    // Unique on the board; "velka" is the chief of staff.
    std::string id;
    std::string name;
    // The role's name, not its id.
    std::string role;
    // "all" means every category.
    std::string categoryId;
    // The bot's own standing instructions.
    std::string brief;
    BotState state = BotState::idle;
    // A robot image id.
    std::string avatar;
    // Model provider id, "" when none.
    std::string provider;
    // Model id, "" for the tool's own default.
    std::string model;
    Runner runner = Runner::cli;
    // Coding-assistant command-line id, for example "claude-code".
    std::string cli;
    // The machine the bot's work runs on, "" when none is set.
    std::string machineId;
    std::string startColumnId;
    std::string doneColumnId;

    Json toJson() const;
    // `state` is always kept.
    Bot copyWith(const BotChanges& changes) const;
    bool operator==(const Bot&) const = default;
};

// What Bot::copyWith may change, in the bot's field order.
struct BotChanges {
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::optional<std::string> role;
    std::optional<std::string> categoryId;
    std::optional<std::string> brief;
    std::optional<std::string> avatar;
    std::optional<std::string> provider;
    std::optional<std::string> model;
    std::optional<Runner> runner;
    std::optional<std::string> cli;
    std::optional<std::string> machineId;
    std::optional<std::string> startColumnId;
    std::optional<std::string> doneColumnId;
};

// ---- column and category ----

struct ColumnChanges;

struct Column {
    std::string id;
    std::string name;
    ColumnTone tone = ColumnTone::progress;
    // The category whose board the column belongs to; none for a column of the older
    // single board.
    std::optional<std::string> categoryId;

    // Strict: "id", "name" and "categoryId" must be texts when present; "tone" is
    // `backlog`, `review` or `done` for exactly those texts and `progress` otherwise.
    static Column fromJson(const Json& json);
    Json toJson() const;
    // `id` and `tone` are always kept.
    Column copyWith(const ColumnChanges& changes) const;
    bool operator==(const Column&) const = default;
};

struct ColumnChanges {
    std::optional<std::string> name;
    Patch<std::string> categoryId;
};

struct CategoryChanges;

struct Category {
    // Never "all": that id means every category wherever one is expected.
    std::string id;
    std::string name;

    // Strict: "id" and "name" must be texts when present.
    static Category fromJson(const Json& json);
    Json toJson() const;
    // `id` is always kept.
    Category copyWith(const CategoryChanges& changes) const;
    bool operator==(const Category&) const = default;
};

struct CategoryChanges {
    std::optional<std::string> name;
};

// ---- rules ----

// The state the views show for a task in a column (never `failed`).
TaskState stateForColumn(std::string_view columnId);
// Exactly the column "archive".
bool isArchived(std::string_view columnId);

// What canArchive needs to know of one task.
struct ArchiveCheck {
    std::optional<std::string> id;
    std::optional<std::string> watch;
    bool recurring = false;
    std::optional<std::string> afterTaskId;
    bool operator==(const ArchiveCheck&) const = default;
};

// A task's id, watch, whether its recurrence is enabled, and the task it waits for.
ArchiveCheck archiveCheckOf(const Task& task);

// False when the task watches a page, recurs, or any task up its chain of predecessors
// recurs; a chain that loops back on itself ends the walk.
bool canArchive(const ArchiveCheck& task, const std::vector<ArchiveCheck>& all);

// ---- plug-in templates ----

// How a template's field is answered.
enum class TemplateFieldType { text, choice, list, server };

std::string_view nameOf(TemplateFieldType value);

// One choice of a `choice` field.
struct TemplateOption {
    std::string value;
    std::string label;

    // Strict: "value" and "label" must be texts when present.
    static TemplateOption fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const TemplateOption&) const = default;
};

// A condition on another field's answer: it holds when that answer, trimmed, is one of `is`.
struct TemplateWhen {
    // The `name` of another field.
    std::string field;
    std::vector<std::string> is;

    // Strict: "field" must be a text and "is" a list of texts when present.
    static TemplateWhen fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const TemplateWhen&) const = default;
};

// Help shown under a field, per answer of the field its `showWhen` names, in the order given.
using TemplateHelpByAnswer = std::vector<std::pair<std::string, std::string>>;
// Help shown under a field: one text, or a text per answer.
using TemplateHelp = std::variant<std::string, TemplateHelpByAnswer>;

// One question of a template's form.
struct TemplateField {
    // The key of the answer in the form's values.
    std::string name;
    std::string label;
    // Placeholder text.
    std::string hint;
    // The answer goes to the vault and is typed hidden.
    bool secret = false;
    bool required = false;
    // The answer names the plug-in.
    bool naming = false;
    TemplateFieldType type = TemplateFieldType::text;
    std::vector<TemplateOption> options;
    // For a `server` field: the prefix of the plug-ins that may be chosen.
    std::optional<std::string> serverPrefix;
    std::optional<TemplateWhen> showWhen;
    std::optional<TemplateWhen> hideWhen;
    std::optional<TemplateHelp> help;
    bool markOptional = true;
    bool multiline = false;

    // Texts and lists of the wrong JSON type throw TypeError; a "showWhen", "hideWhen" or
    // "help" of another shape reads as none.
    static TemplateField fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const TemplateField&) const = default;
};

// A form that builds a plug-in server.
struct TemplateDefinition {
    std::string id;
    std::string name;
    std::string description;
    // The start of the ids of plug-ins made from it.
    std::string prefix;
    // What must be installed for it.
    std::vector<std::string> dependencies;
    // Words a request is matched against to offer this template.
    std::vector<std::string> matches;
    std::vector<TemplateField> fields;
    std::optional<std::string> icon;
    // The chief of staff asks for the fields in the chat.
    bool askInChat = false;
    // The id of a skill that comes with it.
    std::optional<std::string> skill;

    // Strict as TemplateField; a field that is not an object throws TypeError.
    static TemplateDefinition fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const TemplateDefinition&) const = default;
};

// The form's field of that name, or nullptr.
const TemplateField* fieldNamed(const TemplateDefinition& form, std::string_view name);

// A form's answers by field name.
using TemplateValues = std::map<std::string, std::string, std::less<>>;

// Whether the field shows for these answers: its `hideWhen` wins, then its `showWhen`.
bool fieldApplies(const TemplateField& field, const TemplateValues& values);
// The help to show under the field for these answers, "" when none.
std::string helpFor(const TemplateField& field, const TemplateValues& values);

}  // namespace velka
