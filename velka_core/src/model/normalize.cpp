/*
 * Reads tasks and bots from loose JSON into full records, filling gaps from the board's lists, and
 * arranges a list of bots around its one chief. BoardLists::of replaces empty lists; toTask and
 * toBot draw the default category from the result, and toBot a role's columns as well. toTask
 * hands its nested parts to toRecurrence and toDependency. protectChief works on bots already read
 * and returns a new list.
 */
#include "model/normalize.hpp"

#include "model/bots.hpp"
#include "model/categories.hpp"
#include "base/numbers.hpp"
#include "model/roles.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <set>

namespace velka {

namespace {

// A missing key gives an empty list, but a single wrong item fails the whole read, so no name is
// dropped silently.
std::vector<std::string> secretNamesOf(const Json& json) {
    const Json* value = field(json, "secretNames");
    if (!value) return {};
    if (!value->is_array())
        throw TypeError("\"secretNames\" should be a list of texts, not " + jsonTypeName(*value));
    std::vector<std::string> names;
    for (const auto& item : *value) {
        if (!item.is_string())
            throw TypeError("\"secretNames\" should hold only texts, not " + jsonTypeName(item));
        names.push_back(item.get<std::string>());
    }
    return names;
}

// Items that are not objects are skipped, while an object goes to Comment::fromJson, whose errors
// pass through.
std::vector<Comment> commentsOf(const Json& json) {
    const Json* value = field(json, "comments");
    if (!value) return {};
    if (!value->is_array()) throw TypeError("\"comments\" should be a list, not " + jsonTypeName(*value));
    std::vector<Comment> comments;
    for (const auto& item : *value)
        if (item.is_object()) comments.push_back(Comment::fromJson(item));
    return comments;
}

// Lets a missing key be read as null. The reference points into json or at the static null, so it
// must not be used after json is gone.
const Json& valueOf(const Json& json, std::string_view key) {
    static const Json null;
    const Json* value = field(json, key);
    return value ? *value : null;
}

// The role record whose columns a bot takes when it names none of its own.
Role roleRecordFor(const std::vector<Role>& roles, const std::string& roleName, const std::string& categoryId) {
    if (auto role = roleFor(roles, roleName, categoryId)) return *role;
    return defaultRole(roles);
}

bool isChiefName(std::string_view name) { return lowerUnicode(trimJs(name)) == "velka"; }

bool anyRoleNamedChief(const std::vector<Role>& roles) {
    return std::any_of(roles.begin(), roles.end(), [](const Role& r) { return r.name == kChiefRoleName; });
}

}  // namespace

BoardLists BoardLists::of(std::vector<Category> categories, std::vector<Role> roles) {
    return BoardLists{categoriesOrDefault(std::move(categories)), rolesOrBuiltIn(std::move(roles))};
}

Category BoardLists::firstCategory() const { return velka::firstCategory(categories); }

Task toTask(const BoardLists& lists, const Json& json, const Clock& clock) {
    Task task;
    task.id = textOr(json, "id");
    task.number = textOr(json, "number");
    task.title = textOr(json, "title");
    task.categoryId = nonEmptyText(json, "categoryId").value_or(lists.firstCategory().id);
    task.body = textOr(json, "body");
    task.implementation = textOr(json, "implementation");
    task.acceptance = textOr(json, "acceptance");
    task.error = textOr(json, "error");
    task.botId = optText(json, "botId");
    task.columnId = textOr(json, "columnId");
    task.secretNames = secretNamesOf(json);
    // One entry per name: a name the list repeats keeps its first place.
    task.secrets = {};
    // Holds views into task.secretNames, which must stay unchanged while the set is in use. From
    // A, B, A the names keep all three and secrets holds A, B.
    std::set<std::string_view> seen;
    for (const auto& name : task.secretNames)
        if (seen.insert(name).second) task.secrets.emplace_back(name, std::nullopt);
    task.comments = commentsOf(json);
    task.recurrence = toRecurrence(valueOf(json, "recurrence"), clock);
    task.dependency = toDependency(valueOf(json, "dependency"));
    const Json* testing = field(json, "testingRequired");
    // Only a literal false turns testing off; missing, null or the text "false" leaves it on.
    task.testingRequired = !(testing && testing->is_boolean() && !testing->get<bool>());
    task.lastRunAt = optText(json, "lastRunAt");
    task.watch = nonEmptyText(json, "watch");
    task.model = nonEmptyText(json, "model");
    task.machineId = nonEmptyText(json, "machineId");
    return task;
}

Bot toBot(const BoardLists& lists, const Json& json) {
    Bot bot;
    bot.id = textOr(json, "id");
    bot.name = textOr(json, "name");
    bot.role = textOr(json, "role");
    // The chief without a category works in all of them; any other bot goes to the first.
    bot.categoryId = nonEmptyText(json, "categoryId")
                         .value_or(bot.id == kChiefId ? std::string("all") : lists.firstCategory().id);
    bot.brief = textOr(json, "brief");
    std::string state = textOr(json, "state");
    // Exact spelling only: any other text, the empty one included, means idle.
    bot.state = state == "working" ? BotState::working : state == "waiting" ? BotState::waiting : BotState::idle;
    bot.avatar = botImageId(textOr(json, "avatar"));
    bot.provider = textOr(json, "provider");
    bot.model = textOr(json, "model");
    std::string runner = textOr(json, "runner");
    bot.runner = runner == "api" ? Runner::api : runner == "local" ? Runner::local : Runner::cli;
    bot.cli = nonEmptyText(json, "cli").value_or("claude-code");
    bot.machineId = textOr(json, "machineId");
    auto start = optText(json, "startColumnId");
    auto done = optText(json, "doneColumnId");
    // The role is looked up only when a column is missing, and fills just the missing one.
    if (!start || !done) {
        Role role = roleRecordFor(lists.roles, bot.role, bot.categoryId);
        if (!start) start = role.start;
        if (!done) done = role.done;
    }
    bot.startColumnId = *start;
    bot.doneColumnId = *done;
    return bot;
}

std::optional<std::int64_t> detail::_asInt(const Json& value) { return jsonRounded(value); }

Recurrence toRecurrence(const Json& value, const Clock& clock) {
    // A missing recurrence arrives from toTask as null and so takes the default.
    if (!value.is_object()) return defaultRecurrence(clock);
    Recurrence recurrence;
    recurrence.enabled = isTrue(value, "enabled");
    recurrence.schedules = toSchedules(value, clock);
    recurrence.jitterMinutes = 0;
    // The range is tested before the sign is changed, so the lowest 64-bit value is never negated,
    // which would overflow. 50 and -45 give 30, and -12 gives 12.
    if (auto jitter = detail::_asInt(valueOf(value, "jitterMinutes")))
        recurrence.jitterMinutes = (*jitter > 30 || *jitter < -30) ? 30 : (*jitter < 0 ? -*jitter : *jitter);
    recurrence.graceMinutes = 15;
    // 0 becomes 1 and 90 becomes 30; without a readable number the 15 stands.
    if (auto grace = detail::_asInt(valueOf(value, "graceMinutes"))) recurrence.graceMinutes = clampInt(*grace, 1, 30);
    return recurrence;
}

Dependency toDependency(const Json& value) {
    if (!value.is_object()) return defaultDependency;
    Dependency dependency;
    dependency.afterTaskId = optText(value, "afterTaskId");
    // Falls back to the id of the last default column.
    dependency.requiresColumnId = optText(value, "requiresColumnId").value_or("done");
    return dependency;
}

// Its start and done columns are ids from defaultColumns, and "all" makes worksIn true for it in
// every category.
Bot chiefBot() {
    Bot bot;
    bot.id = std::string(kChiefId);
    bot.name = std::string(kChiefName);
    bot.role = std::string(kChiefRoleName);
    bot.categoryId = "all";
    bot.brief = "";
    bot.state = BotState::idle;
    bot.avatar = defaultRobotFor(kChiefRoleId);
    bot.provider = "anthropic";
    bot.model = "";
    bot.runner = Runner::cli;
    bot.cli = "claude-code";
    bot.machineId = "";
    bot.startColumnId = "todo";
    bot.doneColumnId = "done";
    return bot;
}

// Looks for the chief by id, then by name, and makes one when neither is found. A chief that was
// found keeps its other fields; only id, name and role are forced.
std::vector<Bot> protectChief(const std::vector<Role>& roles, const std::vector<Bot>& bots) {
    auto chiefIt = std::find_if(bots.begin(), bots.end(), [](const Bot& b) { return b.id == kChiefId; });
    // A bot adopted as the chief by its name alone; it leaves the list of the others.
    auto adopted = bots.end();
    if (chiefIt == bots.end()) {
        adopted = std::find_if(bots.begin(), bots.end(), [](const Bot& b) { return isChiefName(b.name); });
        chiefIt = adopted;
    }
    Bot chief = chiefIt != bots.end() ? *chiefIt : chiefBot();
    chief = chief.copyWith({.id = std::string(kChiefId), .name = std::string(kChiefName),
                            .role = std::string(kChiefRoleName)});

    std::vector<Bot> out{chief};
    for (auto it = bots.begin(); it != bots.end(); ++it) {
        // Further bots with the chief's id are dropped, not renamed. When nothing was adopted,
        // adopted is the end and matches no bot.
        if (it->id == kChiefId || it == adopted) continue;
        Bot bot = *it;
        // " Velka " becomes "Velka 2", which isChiefName no longer matches, so a second pass
        // leaves it alone.
        if (isChiefName(bot.name)) bot = bot.copyWith({.name = trimJs(bot.name) + " 2"});
        if (bot.role == kChiefRoleName && !anyRoleNamedChief(roles)) bot = bot.copyWith({.role = std::string("Developer")});
        out.push_back(std::move(bot));
    }
    return out;
}

}  // namespace velka
