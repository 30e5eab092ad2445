/*
 * Turns the board's records and the plug-in form templates into JSON, reads several of them back,
 * makes changed copies, and answers small questions about columns, archiving and form fields.
 * Reading goes through strict helpers for texts and lists, while enumerations and some optional
 * parts fall back to a default. The copyWith methods leave their own record alone: they copy it
 * and then overwrite what the change set holds. The archive and form rules work only on their
 * arguments, so nothing is remembered between calls.
 */
#include "model/types.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <set>

namespace velka {

namespace {

// An unset value becomes null, so the key itself stays in the output.
Json optionalText(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

// Treats "" like none. Task::toJson and canArchive both rely on this, so a watch of "" is neither
// written nor a reason to keep a task.
bool presentAndNotEmpty(const std::optional<std::string>& value) { return value && !value->empty(); }

// No value means "keep", so this cannot clear an optional field; fields that can be cleared go
// through a Patch instead. An empty text or list is still a value and does overwrite.
template <typename T>
void replaceIfGiven(T& field, const std::optional<T>& value) {
    if (value) field = *value;
}

}  // namespace

// ---- enumerations ----

std::string_view nameOf(TaskState value) {
    // There is no default case, so a compiler that warns about unhandled enumerators can point out
    // a new one. The return after the switch is reached only by a value that is none of the named
    // ones. The views point at string literals and stay valid after the call.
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
    return "progress";
}

namespace {

// Compares with nameOf for each listed value, so the spelling of a name lives in one place for
// both directions. The match is case-sensitive: "Idle" gives none.
template <typename E, std::size_t N>
std::optional<E> fromName(std::string_view name, const E (&values)[N]) {
    for (E value : values)
        if (nameOf(value) == name) return value;
    return std::nullopt;
}

}  // namespace

std::optional<TaskState> taskStateFromName(std::string_view name) {
    // A new state must be added to this list as well as to nameOf; otherwise it could be written
    // but not read back. The same goes for the lists in the four functions below.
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
    // The ordered pairs become one object keyed by name, and null there carries "keep the stored
    // one". For example, A with "x" and B with none give {"A": "x", "B": null}.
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
    out["botId"] = optionalText(botId);
    out["columnId"] = columnId;
    out["secretNames"] = toJsonList(secretNames);
    out["secrets"] = std::move(secretsJson);
    out["comments"] = std::move(commentsJson);
    out["recurrence"] = recurrence.toJson();
    out["dependency"] = dependency.toJson();
    out["testingRequired"] = testingRequired;
    out["lastRunAt"] = optionalText(lastRunAt);
    // Unlike botId and lastRunAt, which are written as null, these three keys are absent when the
    // value is none or "".
    if (presentAndNotEmpty(watch)) out["watch"] = *watch;
    if (presentAndNotEmpty(model)) out["model"] = *model;
    if (presentAndNotEmpty(machineId)) out["machineId"] = *machineId;
    return out;
}

// Starts from a full copy, so a newly added field is carried over silently until it gets a member
// in TaskChanges and a line here.
Task Task::copyWith(const TaskChanges& changes) const {
    Task next = *this;
    replaceIfGiven(next.title, changes.title);
    replaceIfGiven(next.categoryId, changes.categoryId);
    replaceIfGiven(next.body, changes.body);
    replaceIfGiven(next.error, changes.error);
    // A Patch tells "not given" apart from "given as none", which a plain optional cannot. The
    // current value is passed in so that it can be kept when nothing was given.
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
    // All keys are written even when their text is empty, so each bot has the same set of keys.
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

// These are all plain optionals, so a text such as provider is cleared by giving "", which counts
// as a value. The id can change too, but records that refer to the bot by its old id are not
// touched here.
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
    // Set before the checks, so "progress" itself, an unknown text and a value of another type all
    // end up here without a branch of their own.
    column.tone = ColumnTone::progress;
    if (tone && tone->is_string()) {
        // get_ref works only on a value that holds a string, so it must stay behind the is_string
        // check.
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
    // Only none leaves the key out; a category id of "" would be written, unlike the optional
    // texts of a task.
    if (categoryId) out["categoryId"] = *categoryId;
    return out;
}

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
    // Goes by the fixed column ids and not by the column's tone. Any other id, "archive" included,
    // gives waiting, even when that column's tone is done.
    if (columnId == "backlog" || columnId == "todo") return TaskState::idle;
    if (columnId == "progress") return TaskState::working;
    if (columnId == "review") return TaskState::review;
    if (columnId == "done") return TaskState::complete;
    return TaskState::waiting;
}

bool isArchived(std::string_view columnId) { return columnId == "archive"; }

// Filled by position, so the order must follow the members of ArchiveCheck. Its id and watch have
// the same type, so swapping them would still compile.
ArchiveCheck archiveCheckOf(const Task& task) {
    return {task.id, task.watch, task.recurrence.enabled, task.dependency.afterTaskId};
}

// Follows the chain from the task to the one it waits for until a task recurs or the chain ends.
// If t3 waits for t2, t2 waits for t1 and t1 recurs, the third round returns false; if t1 neither
// recurs nor waits, that round returns true.
bool canArchive(const ArchiveCheck& task, const std::vector<ArchiveCheck>& all) {
    // Only the asked task's own watch counts; the loop does not look at the watch of a
    // predecessor.
    if (presentAndNotEmpty(task.watch)) return false;
    std::set<std::string> visited;
    const ArchiveCheck* current = &task;
    while (true) {
        if (current->recurring) return false;
        // Recorded before the link is followed, so a task that waits for itself ends in the first
        // round. With t1 waiting for t2 and t2 for t1, the second round finds t1 already visited
        // and returns true. Without this set such a loop would never end.
        if (current->id) visited.insert(*current->id);
        const auto& after = current->afterTaskId;
        if (!after || after->empty() || visited.count(*after)) return true;
        const ArchiveCheck* next = nullptr;
        // When entries share an id, the first one counts. An entry without an id never matches,
        // because an empty optional does not equal a text.
        for (const auto& check : all) {
            if (check.id == *after) {
                next = &check;
                break;
            }
        }
        // A predecessor that is not in the list does not block archiving.
        if (!next) return true;
        current = next;
    }
}

// ---- plug-in templates ----

namespace {

// One element of the wrong type fails the whole read, so the caller never gets a shortened list:
// ["a", 3] throws and does not give ["a"]. A null from strictList counts as an empty list.
std::vector<std::string> strictTexts(const Json& object, std::string_view key) {
    std::vector<std::string> out;
    const Json* list = strictList(object, key);
    if (!list) return out;
    for (const Json& element : *list) {
        if (!element.is_string()) {
            throw TypeError("\"" + std::string(key) + "\" should hold only texts, not " + jsonTypeName(element));
        }
        out.push_back(element.get<std::string>());
    }
    return out;
}

// The counterpart of strictTexts for records. T needs a static fromJson taking a Json, and an
// error thrown there passes through, so one bad option fails its field and with it the whole
// template.
template <typename T>
std::vector<T> strictObjects(const Json& object, std::string_view key) {
    std::vector<T> out;
    const Json* list = strictList(object, key);
    if (!list) return out;
    for (const Json& element : *list) {
        if (!element.is_object()) {
            throw TypeError("\"" + std::string(key) + "\" should hold only objects, not " + jsonTypeName(element));
        }
        out.push_back(T::fromJson(element));
    }
    return out;
}

// Lenient only about the outer shape: a text or a number gives none, but an object is read
// strictly, so {"is": 3} still throws.
std::optional<TemplateWhen> whenOrNone(const Json& object, std::string_view key) {
    const Json* v = field(object, key);
    if (!v || !v->is_object()) return std::nullopt;
    return TemplateWhen::fromJson(*v);
}

std::optional<TemplateHelp> helpOrNone(const Json& object) {
    const Json* v = field(object, "help");
    if (!v) return std::nullopt;
    if (v->is_string()) return TemplateHelp(v->get<std::string>());
    if (!v->is_object()) return std::nullopt;
    // Help is shown, never acted on: an entry that is not a text is left out.
    TemplateHelpByAnswer byAnswer;
    for (const auto& entry : v->items()) {
        if (entry.value().is_string()) byAnswer.emplace_back(entry.key(), entry.value().get<std::string>());
    }
    return TemplateHelp(std::move(byAnswer));
}

// The answer a condition looks at: the field's value without surrounding white space.
std::string answerOf(const TemplateValues& values, std::string_view fieldName) {
    // The map's std::less<> lets find take the string_view without building a std::string first.
    const auto it = values.find(fieldName);
    // A field with no answer reads as "", the same as one answered with only white space.
    return it == values.end() ? std::string() : trimJs(it->second);
}

// Only the answer is trimmed, not the entries of `is`, so an entry " yes" can never match. An `is`
// that contains "" holds for an unanswered field, and an empty `is` never holds.
bool holds(const TemplateWhen& when, const TemplateValues& values) {
    const std::string answer = answerOf(values, when.field);
    return std::find(when.is.begin(), when.is.end(), answer) != when.is.end();
}

}  // namespace

std::string_view nameOf(TemplateFieldType value) {
    switch (value) {
        case TemplateFieldType::text: return "text";
        case TemplateFieldType::choice: return "choice";
        case TemplateFieldType::list: return "list";
        case TemplateFieldType::server: return "server";
    }
    return "text";
}

TemplateOption TemplateOption::fromJson(const Json& json) {
    return {.value = strictText(json, "value"), .label = strictText(json, "label")};
}

// The JSON library makes an object from braces only when each element is a pair that starts with a
// text; otherwise the result would be an array.
Json TemplateOption::toJson() const { return {{"value", value}, {"label", label}}; }

TemplateWhen TemplateWhen::fromJson(const Json& json) {
    return {.field = strictText(json, "field"), .is = strictTexts(json, "is")};
}

Json TemplateWhen::toJson() const { return {{"field", field}, {"is", toJsonList(is)}}; }

TemplateField TemplateField::fromJson(const Json& json) {
    TemplateField f;
    f.name = strictText(json, "name");
    f.label = strictText(json, "label");
    f.hint = strictText(json, "hint");
    f.secret = isTrue(json, "secret");
    f.required = isTrue(json, "required");
    f.naming = isTrue(json, "naming");
    const std::string type = textOr(json, "type");
    // `text` is not tried because it is the member's default, which a missing or unknown type
    // therefore keeps.
    for (TemplateFieldType t : {TemplateFieldType::choice, TemplateFieldType::list, TemplateFieldType::server}) {
        if (type == nameOf(t)) f.type = t;
    }
    f.options = strictObjects<TemplateOption>(json, "options");
    f.serverPrefix = strictOptText(json, "serverPrefix");
    f.showWhen = whenOrNone(json, "showWhen");
    f.hideWhen = whenOrNone(json, "hideWhen");
    f.help = helpOrNone(json);
    // This flag is on by default, so a missing key must give true. Only a real false turns it off;
    // the text "false" or the number 0 leaves it on.
    const Json* markOptional = field(json, "markOptional");
    f.markOptional = !(markOptional && markOptional->is_boolean() && !markOptional->get<bool>());
    f.multiline = isTrue(json, "multiline");
    return f;
}

Json TemplateField::toJson() const {
    // These five keys are always written. Those below appear only when they differ from what
    // fromJson gives for a missing key, so a default changed there must be changed here too.
    Json out = {{"name", name}, {"label", label}, {"hint", hint}, {"secret", secret}, {"required", required}};
    if (naming) out["naming"] = true;
    if (type != TemplateFieldType::text) out["type"] = nameOf(type);
    if (!options.empty()) {
        Json list = Json::array();
        for (const TemplateOption& option : options) list.push_back(option.toJson());
        out["options"] = std::move(list);
    }
    if (serverPrefix) out["serverPrefix"] = *serverPrefix;
    if (showWhen) out["showWhen"] = showWhen->toJson();
    if (hideWhen) out["hideWhen"] = hideWhen->toJson();
    if (help) {
        // get_if takes a pointer to the variant, hence &*help. When it gives null, the variant
        // holds the list of answers, which is what the std::get below counts on.
        if (const auto* text = std::get_if<std::string>(&*help)) {
            out["help"] = *text;
        } else {
            Json byAnswer = Json::object();
            for (const auto& [answer, text] : std::get<TemplateHelpByAnswer>(*help)) byAnswer[answer] = text;
            out["help"] = std::move(byAnswer);
        }
    }
    if (!markOptional) out["markOptional"] = false;
    if (multiline) out["multiline"] = true;
    return out;
}

TemplateDefinition TemplateDefinition::fromJson(const Json& json) {
    // Braced initialisers run from top to bottom, so with several wrong keys the first one listed
    // here is the one that throws. Their order must follow the struct's members.
    return {
        .id = strictText(json, "id"),
        .name = strictText(json, "name"),
        .description = strictText(json, "description"),
        .prefix = strictText(json, "prefix"),
        .dependencies = strictTexts(json, "dependencies"),
        .matches = strictTexts(json, "matches"),
        .fields = strictObjects<TemplateField>(json, "fields"),
        .icon = strictOptText(json, "icon"),
        .askInChat = isTrue(json, "askInChat"),
        .skill = strictOptText(json, "skill"),
    };
}

Json TemplateDefinition::toJson() const {
    Json list = Json::array();
    for (const TemplateField& f : fields) list.push_back(f.toJson());
    Json out = {
        {"id", id},
        {"name", name},
        {"description", description},
        {"prefix", prefix},
        {"dependencies", toJsonList(dependencies)},
        {"matches", toJsonList(matches)},
        {"fields", std::move(list)},
    };
    if (icon) out["icon"] = *icon;
    if (askInChat) out["askInChat"] = true;
    if (skill) out["skill"] = *skill;
    return out;
}

// Suppose hideWhen lists "b" and showWhen lists "a" and "b" for the same field. Then "b" hides
// this field, "a" shows it, and no answer hides it, because "" is not in showWhen's list.
bool fieldApplies(const TemplateField& field, const TemplateValues& values) {
    if (field.hideWhen && holds(*field.hideWhen, values)) return false;
    if (!field.showWhen) return true;
    return holds(*field.showWhen, values);
}

std::string helpFor(const TemplateField& field, const TemplateValues& values) {
    if (!field.help) return "";
    if (const auto* text = std::get_if<std::string>(&*field.help)) return *text;
    const auto& byAnswer = std::get<TemplateHelpByAnswer>(*field.help);
    // Without a showWhen there is no other field to ask, so only the entry with the key "" can
    // match.
    const std::string answer = field.showWhen ? answerOf(values, field.showWhen->field) : std::string();
    const auto textFor = [&](std::string_view key) -> std::string {
        for (const auto& [k, text] : byAnswer) {
            if (k == key) return text;
        }
        return "";
    };
    std::string text = textFor(answer);
    // The entry with the key "" serves as the fallback, also when the matching entry's text is
    // empty. With "a" giving "Use A" and "" giving "Pick one", the answer "c" gives "Pick one".
    return text.empty() ? textFor("") : text;
}

// The pointer leads into form.fields, so it holds only while the form lives and its list is not
// changed; do not pass a temporary form. With duplicate names the first field wins.
const TemplateField* fieldNamed(const TemplateDefinition& form, std::string_view name) {
    for (const auto& field : form.fields)
        if (field.name == name) return &field;
    return nullptr;
}

}  // namespace velka
