/*
 * Holds the board's data rules: enumerations to and from their names, records to and from JSON,
 * copies with some fields replaced, and what a column or a dependency chain means for a task. The
 * enumeration names serve both directions, since reading searches the same nameOf that writing
 * uses. The copyWith methods leave their source untouched and return a changed copy. Archiving
 * works on ArchiveCheck, a small extract of a task, so the chain can be followed without whole
 * tasks.
 */
#include "types.hpp"

#include <set>

namespace velka {

namespace {

Json optionalText(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

// Treats an empty string like an unset one, for the optional keys in Task::toJson and for the
// watch in canArchive.
bool presentAndNotEmpty(const std::optional<std::string>& value) { return value && !value->empty(); }

// None means "leave as it is", so this cannot express clearing a field. Fields whose change has an
// apply method are assigned its result instead.
template <typename T>
void replaceIfGiven(T& field, const std::optional<T>& value) {
    if (value) field = *value;
}

}  // namespace

// ---- enumerations ----

std::string_view nameOf(TaskState value) {
    // There is no default case, so compilers that check switches can point out an enumerator added
    // later without a name. The return after the switch covers values outside the enumerators.
    switch (value) {
        case TaskState::idle: return "idle";
        case TaskState::working: return "working";
        case TaskState::waiting: return "waiting";
        case TaskState::review: return "review";
        case TaskState::complete: return "complete";
        case TaskState::failed: return "failed";
    }
    return "idle";
}

std::string_view nameOf(BotState value) {
    switch (value) {
        case BotState::idle: return "idle";
        case BotState::working: return "working";
        case BotState::waiting: return "waiting";
    }
    return "idle";
}

std::string_view nameOf(Runner value) {
    switch (value) {
        case Runner::cli: return "cli";
        case Runner::api: return "api";
        case Runner::local: return "local";
    }
    return "cli";
}

std::string_view nameOf(AuthorType value) {
    switch (value) {
        case AuthorType::user: return "user";
        case AuthorType::bot: return "bot";
    }
    return "user";
}

std::string_view nameOf(ColumnTone value) {
    switch (value) {
        case ColumnTone::backlog: return "backlog";
        case ColumnTone::progress: return "progress";
        case ColumnTone::review: return "review";
        case ColumnTone::done: return "done";
    }
    // The same fallback tone that Column::fromJson uses.
    return "progress";
}

namespace {

// Compares against nameOf for the listed values, so a name is spelled in one place. The match is
// exact: "Idle" does not read as idle, and an unknown name gives none.
template <typename E, std::size_t N>
std::optional<E> fromName(std::string_view name, const E (&values)[N]) {
    for (E value : values)
        if (nameOf(value) == name) return value;
    return std::nullopt;
}

}  // namespace

std::optional<TaskState> taskStateFromName(std::string_view name) {
    // A new state must be added here as well as in nameOf; left out of this list, it would be
    // written but not read back.
    constexpr TaskState all[] = {TaskState::idle,   TaskState::working,  TaskState::waiting,
                                 TaskState::review, TaskState::complete, TaskState::failed};
    return fromName(name, all);
}

std::optional<BotState> botStateFromName(std::string_view name) {
    constexpr BotState all[] = {BotState::idle, BotState::working, BotState::waiting};
    return fromName(name, all);
}

std::optional<Runner> runnerFromName(std::string_view name) {
    constexpr Runner all[] = {Runner::cli, Runner::api, Runner::local};
    return fromName(name, all);
}

std::optional<AuthorType> authorTypeFromName(std::string_view name) {
    constexpr AuthorType all[] = {AuthorType::user, AuthorType::bot};
    return fromName(name, all);
}

std::optional<ColumnTone> columnToneFromName(std::string_view name) {
    constexpr ColumnTone all[] = {ColumnTone::backlog, ColumnTone::progress, ColumnTone::review, ColumnTone::done};
    return fromName(name, all);
}

// ---- comment ----

Comment Comment::fromJson(const Json& json) {
    Comment comment;
    comment.id = strictText(json, "id");
    comment.author = strictText(json, "author");
    const Json* type = field(json, "authorType");
    // Lenient, unlike the strictText fields around it: a missing, non-text or unknown authorType
    // reads as user instead of throwing.
    comment.authorType = (type && type->is_string() && *type == "bot") ? AuthorType::bot : AuthorType::user;
    comment.text = strictText(json, "text");
    comment.at = strictText(json, "at");
    return comment;
}

Json Comment::toJson() const {
    Json out = Json::object();
    out["id"] = id;
    out["author"] = author;
    out["authorType"] = std::string(nameOf(authorType));
    out["text"] = text;
    out["at"] = at;
    return out;
}

// ---- task ----

Json Task::toJson() const {
    // A secret without a value is written as null, which keeps its name in the object. The values
    // themselves are part of this output, beside the separate secretNames list.
    Json secretsJson = Json::object();
    for (const auto& [name, value] : secrets) secretsJson[name] = optionalText(value);
    Json commentsJson = Json::array();
    for (const auto& comment : comments) commentsJson.push_back(comment.toJson());

    Json out = Json::object();
    out["id"] = id;
    out["number"] = number;
    out["title"] = title;
    out["categoryId"] = categoryId;
    out["body"] = body;
    out["implementation"] = implementation;
    out["acceptance"] = acceptance;
    out["error"] = error;
    // Unset is written as null here and for lastRunAt, so those keys are present either way.
    out["botId"] = optionalText(botId);
    out["columnId"] = columnId;
    out["secretNames"] = toJsonList(secretNames);
    out["secrets"] = std::move(secretsJson);
    out["comments"] = std::move(commentsJson);
    out["recurrence"] = recurrence.toJson();
    out["dependency"] = dependency.toJson();
    out["testingRequired"] = testingRequired;
    out["lastRunAt"] = optionalText(lastRunAt);
    // These three keys are left out when unset or empty, so a reader cannot tell the two apart
    // after a round trip.
    if (presentAndNotEmpty(watch)) out["watch"] = *watch;
    if (presentAndNotEmpty(model)) out["model"] = *model;
    if (presentAndNotEmpty(machineId)) out["machineId"] = *machineId;
    return out;
}

// The id, number, implementation, acceptance and lastRunAt are not replaced here; they come over
// with the initial copy.
Task Task::copyWith(const TaskChanges& changes) const {
    Task next = *this;
    replaceIfGiven(next.title, changes.title);
    replaceIfGiven(next.categoryId, changes.categoryId);
    replaceIfGiven(next.body, changes.body);
    replaceIfGiven(next.error, changes.error);
    // The old value goes in and the result is stored as it is, even when that is none.
    // replaceIfGiven would take none as "unchanged".
    next.botId = changes.botId.apply(botId);
    replaceIfGiven(next.columnId, changes.columnId);
    replaceIfGiven(next.secretNames, changes.secretNames);
    replaceIfGiven(next.secrets, changes.secrets);
    replaceIfGiven(next.comments, changes.comments);
    replaceIfGiven(next.recurrence, changes.recurrence);
    replaceIfGiven(next.dependency, changes.dependency);
    replaceIfGiven(next.testingRequired, changes.testingRequired);
    next.watch = changes.watch.apply(watch);
    next.model = changes.model.apply(model);
    next.machineId = changes.machineId.apply(machineId);
    return next;
}

// ---- bot ----

Json Bot::toJson() const {
    // No key is dropped, in contrast to Task::toJson, where an empty model or machineId
    // disappears.
    Json out = Json::object();
    out["id"] = id;
    out["name"] = name;
    out["role"] = role;
    out["categoryId"] = categoryId;
    out["brief"] = brief;
    out["state"] = std::string(nameOf(state));
    out["avatar"] = avatar;
    out["provider"] = provider;
    out["model"] = model;
    out["runner"] = std::string(nameOf(runner));
    out["cli"] = cli;
    out["machineId"] = machineId;
    out["startColumnId"] = startColumnId;
    out["doneColumnId"] = doneColumnId;
    return out;
}

// Unlike Task::copyWith, this can replace the id. The state is not replaced here and stays that of
// the source bot.
Bot Bot::copyWith(const BotChanges& changes) const {
    Bot next = *this;
    replaceIfGiven(next.id, changes.id);
    replaceIfGiven(next.name, changes.name);
    replaceIfGiven(next.role, changes.role);
    replaceIfGiven(next.categoryId, changes.categoryId);
    replaceIfGiven(next.brief, changes.brief);
    replaceIfGiven(next.avatar, changes.avatar);
    replaceIfGiven(next.provider, changes.provider);
    replaceIfGiven(next.model, changes.model);
    replaceIfGiven(next.runner, changes.runner);
    replaceIfGiven(next.cli, changes.cli);
    replaceIfGiven(next.machineId, changes.machineId);
    replaceIfGiven(next.startColumnId, changes.startColumnId);
    replaceIfGiven(next.doneColumnId, changes.doneColumnId);
    return next;
}

// ---- column and category ----

Column Column::fromJson(const Json& json) {
    Column column;
    column.id = strictText(json, "id");
    column.name = strictText(json, "name");
    const Json* tone = field(json, "tone");
    // Set first so that a missing, non-text or unknown tone ends up as progress. That is also how
    // "progress" itself is read, as the chain below does not name it.
    column.tone = ColumnTone::progress;
    if (tone && tone->is_string()) {
        const auto& text = tone->get_ref<const std::string&>();
        if (text == "backlog") column.tone = ColumnTone::backlog;
        else if (text == "review") column.tone = ColumnTone::review;
        else if (text == "done") column.tone = ColumnTone::done;
    }
    column.categoryId = strictOptText(json, "categoryId");
    return column;
}

Json Column::toJson() const {
    Json out = Json::object();
    out["id"] = id;
    out["name"] = name;
    out["tone"] = std::string(nameOf(tone));
    // Being set is what counts: an empty categoryId is still written, an unset one leaves the key
    // out.
    if (categoryId) out["categoryId"] = *categoryId;
    return out;
}

// Replaces the name and the category; the id and tone stay as they were.
Column Column::copyWith(const ColumnChanges& changes) const {
    Column next = *this;
    replaceIfGiven(next.name, changes.name);
    next.categoryId = changes.categoryId.apply(categoryId);
    return next;
}

Category Category::fromJson(const Json& json) {
    Category category;
    category.id = strictText(json, "id");
    category.name = strictText(json, "name");
    return category;
}

Json Category::toJson() const {
    Json out = Json::object();
    out["id"] = id;
    out["name"] = name;
    return out;
}

Category Category::copyWith(const CategoryChanges& changes) const {
    Category next = *this;
    replaceIfGiven(next.name, changes.name);
    return next;
}

// ---- rules ----

TaskState stateForColumn(std::string_view columnId) {
    // Decides by exact column id, not by tone. Any other id, "archive" or a column made by the
    // user, gives waiting, so a column with the tone done but its own id does not complete a task.
    // No column gives failed.
    if (columnId == "backlog" || columnId == "todo") return TaskState::idle;
    if (columnId == "progress") return TaskState::working;
    if (columnId == "review") return TaskState::review;
    if (columnId == "done") return TaskState::complete;
    return TaskState::waiting;
}

bool isArchived(std::string_view columnId) { return columnId == "archive"; }

// Filled by position, so the order must follow the members of ArchiveCheck. Of the recurrence,
// just whether it is enabled is kept.
ArchiveCheck archiveCheckOf(const Task& task) {
    return {task.id, task.watch, task.recurrence.enabled, task.dependency.afterTaskId};
}

// Follows afterTaskId from the task and refuses if the task has a watch or if it or a task it
// waits on, directly or further along, recurs. With A after B and B after C, a recurring C keeps A
// from being archived. The watch is checked on the starting task alone; a watch further along does
// not matter.
bool canArchive(const ArchiveCheck& task, const std::vector<ArchiveCheck>& all) {
    if (presentAndNotEmpty(task.watch)) return false;
    std::set<std::string> visited;
    const ArchiveCheck* current = &task;
    while (true) {
        if (current->recurring) return false;
        // Recorded before the dependency is looked at, so a task that waits on itself ends the
        // walk. With A after B and B after A, the set holds both when B points back to A, and the
        // answer is true. A check without an id needs no entry: the search below cannot find it.
        if (current->id) visited.insert(*current->id);
        const auto& after = current->afterTaskId;
        if (!after || after->empty() || visited.count(*after)) return true;
        const ArchiveCheck* next = nullptr;
        // With duplicate ids the first match wins. The pointer refers into the caller's vector,
        // which stays unchanged during the walk.
        for (const auto& check : all) {
            if (check.id == *after) {
                next = &check;
                break;
            }
        }
        // A dependency that is not in the list cannot recur, so it ends the chain and does not
        // block archiving.
        if (!next) return true;
        current = next;
    }
}

}  // namespace velka
