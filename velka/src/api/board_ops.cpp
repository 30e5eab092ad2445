/*
 * Turns typed calls into named board requests with a JSON array of arguments, and turns the
 * answers into records. Loads go through `read` with a reader for the record type; saves of whole
 * lists go through saveList, which returns the board's answer unchanged. Tasks need more care:
 * their reader takes the tasks read before, so that a recurrence made up for a task stays the same
 * from one load to the next.
 */
#include "api/board_ops.hpp"

#include "api/board_api.hpp"
#include "api/board_readers.hpp"
#include "model/normalize.hpp"

#include <unordered_map>

namespace velka {

namespace reads = board_readers;

namespace {

// A list the board saves whole: its one argument is the list, each record as `entry` writes it.
template <typename T, typename Entry>
QFuture<Json> saveList(const BoardApi& api, std::string request, const std::vector<T>& records, Entry entry) {
    Json list = Json::array();
    for (const auto& record : records) list.push_back(entry(record));
    // The list is wrapped once more because it is a single argument: records a and b are sent as
    // [[a, b]], and an empty list as [[]], which still carries its argument.
    return api.call(std::move(request), Json::array({std::move(list)}));
}

// Each record in its own form.
template <typename T>
QFuture<Json> saveList(const BoardApi& api, std::string request, const std::vector<T>& records) {
    return saveList(api, std::move(request), records, [](const T& record) { return record.toJson(); });
}

}  // namespace

// ---- columns and the person ----

QFuture<std::vector<Column>> BoardOps::load() const {
    // The empty array means the request has no arguments.
    return _api.read("board:load", Json::array(), reads::recordsOf<Column>(&Column::fromJson));
}

QFuture<Json> BoardOps::save(const std::vector<Column>& columns) const {
    return saveList(_api, "board:save", columns);
}

QFuture<Json> BoardOps::me() const { return _api.read("board:me", Json::array(), reads::object); }

// Sent with `call`, not `read`, so the caller gets the board's answer as it came.
QFuture<Json> BoardOps::saveMe(Json me) const { return _api.call("board:save-me", Json::array({std::move(me)})); }

QFuture<bool> BoardOps::setUserPhoto(std::string dataUrl) const {
    return _api.read("board:set-user-photo", Json::array({std::move(dataUrl)}), reads::yes);
}

QFuture<Json> BoardOps::clearUserPhoto() const { return _api.call("board:clear-user-photo"); }

QFuture<Json> BoardOps::machine() const { return _api.read("board:machine-name", Json::array(), reads::object); }

QFuture<std::vector<Json>> BoardOps::machines() const { return _api.read("board:machines", Json::array(), reads::objects); }

// ---- tasks and bots ----

namespace {

// The recurrence the lenient reader gives a task kept without one: off, one schedule every 15
// minutes without a time, no jitter, 15 minutes of grace. Its schedule's id is made up.
bool isDefaultRecurrence(const Recurrence& recurrence) {
    // Any departure from the defaults, such as a grace of 20 minutes or a second schedule, means
    // the recurrence was not made up. The size test also guards the front() below.
    if (recurrence.enabled || recurrence.schedules.size() != 1 || recurrence.jitterMinutes != 0 ||
        recurrence.graceMinutes != 15)
        return false;
    // The schedule's id is left out of the comparison, since it differs each time one is made up.
    const Schedule& only = recurrence.schedules.front();
    return only.every == 15 && only.unit == RecurrenceUnit::minutes && only.at.empty() && !only.until;
}

}  // namespace

namespace {

// Reads a task as the board hands it out: a task kept without a recurrence keeps the one made
// up for it when it was read before.
std::function<Task(const Json&)> taskReader(BoardLists lists, const std::vector<Task>& before) {
    // Copied by task id now, because the reader runs when the answer arrives and `before` may be
    // gone by then.
    std::unordered_map<std::string, Recurrence> madeUp;
    for (const auto& task : before)
        if (isDefaultRecurrence(task.recurrence)) madeUp.emplace(task.id, task.recurrence);
    return [lists = std::move(lists), madeUp = std::move(madeUp)](const Json& json) {
        Task task = toTask(lists, json);
        // A recurrence the board sends as an object wins, even if the same task had a made-up one
        // before.
        if (valueAt(json, "recurrence").is_object()) return task;
        // Every reading would otherwise make up a new schedule id, and the task would differ
        // from itself on each reload.
        const auto kept = madeUp.find(task.id);
        // A task seen for the first time keeps the recurrence toTask just gave it; the next load
        // finds it in `before`, provided the caller passes that list in.
        if (kept != madeUp.end()) task.recurrence = kept->second;
        return task;
    };
}

}  // namespace

QFuture<std::vector<Task>> TaskOps::load(BoardLists lists, const std::vector<Task>& before) const {
    return _api.read("tasks:load", Json::array(), reads::recordsOf<Task>(taskReader(std::move(lists), before)));
}

QFuture<std::vector<Task>> TaskOps::loadOne(std::string taskId, BoardLists lists, const std::vector<Task>& before) const {
    // Built before the request is sent, while `before` is certainly still alive; the reader keeps
    // its own copies.
    auto reader = taskReader(std::move(lists), before);
    return _api.read("tasks:load", Json::array({taskId}), [reader = std::move(reader), taskId](const Json& answer) {
        std::vector<Task> out;
        // An answer that is not a list gives an empty vector, the same result as a task that was
        // not found.
        if (!answer.is_array()) return out;
        // The id is checked here as well as sent, so other tasks in the answer are passed over.
        // With t2 wanted and t1, t2 answered, only t2 is read.
        for (const auto& json : answer)
            if (json.is_object() && textOr(json, "id", "") == taskId) {
                out.push_back(reader(json));
                // Stops at the first match, so the result holds at most one task.
                break;
            }
        return out;
    });
}

// The same request as load, but the tasks stay plain JSON objects, so no lists are needed and no
// recurrence is filled in from earlier tasks.
QFuture<std::vector<Json>> TaskOps::maps() const { return _api.read("tasks:load", Json::array(), reads::objects); }

QFuture<Json> TaskOps::create(Json task) const { return _api.call("tasks:create", Json::array({std::move(task)})); }

QFuture<Json> TaskOps::patch(std::string taskId, Json changes) const {
    // The arguments go by position, the id first and then the changes.
    return _api.call("tasks:patch", Json::array({std::move(taskId), std::move(changes)}));
}

QFuture<Json> TaskOps::remove(std::string taskId) const { return _api.call("tasks:remove", Json::array({std::move(taskId)})); }

QFuture<bool> TaskOps::addComment(std::string taskId, Json comment) const {
    return _api.read("tasks:add-comment", Json::array({std::move(taskId), std::move(comment)}), reads::yes);
}

QFuture<bool> TaskOps::editComment(std::string taskId, std::string commentId, std::string text) const {
    return _api.read("tasks:edit-comment", Json::array({std::move(taskId), std::move(commentId), std::move(text)}), reads::yes);
}

QFuture<bool> TaskOps::removeComment(std::string taskId, std::string commentId) const {
    return _api.read("tasks:remove-comment", Json::array({std::move(taskId), std::move(commentId)}), reads::yes);
}

QFuture<std::vector<Bot>> BotOps::load(BoardLists lists) const {
    // The lists move into the reader, which outlives this call and uses them for each bot in the
    // answer.
    return _api.read("bots:load", Json::array(),
                     reads::recordsOf<Bot>([lists = std::move(lists)](const Json& json) { return toBot(lists, json); }));
}

QFuture<bool> BotOps::remove(std::string botId) const {
    return _api.read("bots:remove", Json::array({std::move(botId)}), reads::yes);
}

// ---- roles and categories ----

QFuture<std::vector<Role>> RoleOps::load() const {
    return _api.read("roles:load", Json::array(), reads::recordsOf<Role>(&Role::fromJson));
}

QFuture<Json> RoleOps::save(const std::vector<Role>& roles) const {
    return saveList(_api, "roles:save", roles);
}

QFuture<std::vector<Category>> CategoryOps::load() const {
    return _api.read("categories:load", Json::array(), reads::categories);
}

QFuture<Json> CategoryOps::save(const std::vector<Category>& categories) const {
    // The saved list stands for all the categories, so a caller must pass those it wants kept and
    // not just the changed ones.
    return saveList(_api, "categories:save", categories);
}

// ---- providers, plug-ins and skills ----

QFuture<std::vector<ProviderSettings>> ProviderOps::load() const {
    return _api.read("providers:load", Json::array(), reads::recordsOf<ProviderSettings>(&ProviderSettings::fromJson));
}

QFuture<std::vector<Plugin>> PluginOps::load() const {
    return _api.read("plugins:load", Json::array(), reads::recordsOf<Plugin>(&Plugin::fromJson));
}

QFuture<Json> PluginOps::save(const std::vector<Plugin>& plugins) const {
    // Written field by field here instead of through the record's own toJson, so a field added to
    // Plugin must be added here too if it is to be saved.
    return saveList(_api, "plugins:save", plugins, [](const Plugin& plugin) {
        Json entry{{"id", plugin.id},
                   {"name", plugin.name},
                   {"transport", std::string(nameOf(plugin.transport))},
                   {"command", plugin.command},
                   {"url", plugin.url},
                   {"envName", plugin.envName},
                   {"envValue", plugin.envValue ? Json(*plugin.envValue) : Json(nullptr)}};
        // An unset label is left out of the entry altogether, whereas an unset envValue is sent as
        // an explicit null.
        if (plugin.label) entry["label"] = *plugin.label;
        return entry;
    });
}

QFuture<std::vector<Skill>> SkillOps::load() const {
    return _api.read("skills:load", Json::array(), reads::recordsOf<Skill>(&Skill::fromJson));
}

QFuture<Json> SkillOps::save(const std::vector<Skill>& skills) const {
    // Uses the shorter saveList, which writes each skill with its own toJson.
    return saveList(_api, "skills:save", skills);
}

}  // namespace velka
