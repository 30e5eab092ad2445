/*
 * Remembers which task, bot, role or plugin a chat conversation is filling in, and describes it as
 * JSON with a kind, a name, a target and labelled fields. nowDrafting() stores the draft under the
 * board and its current chat session, so a new session starts without one; draftingFor() looks it
 * up for the chief bot and hands it to the function for its kind. Tasks, bots and roles are read
 * from the board afresh each time, while a plugin's values come from the draft itself. The set of
 * answered names separates a person's choice from a default.
 */
#include "chat/conversation_drafting.hpp"

#include "base/regex.hpp"
#include "base/text.hpp"
#include "history/messages.hpp"
#include "model/bots.hpp"
#include "model/recurrence.hpp"
#include "model/roles.hpp"
#include "running/board_door.hpp"
#include "store/board_store.hpp"
#include "store/board_api_tasks_plugins_providers.hpp"


namespace velka::drafting {

namespace {

constexpr std::string_view kChiefId = "velka";
// Added to a bot's values that nobody has confirmed, so a filled-in default is not taken for an
// answer.
constexpr std::string_view kDefault = " — the board's default";

bool blank(std::string_view text) { return trimJs(text).empty(); }

std::optional<Json> forTask(BoardDoor& door, const Draft& draft) {
    const auto task = door.task(draft.id);
    if (!task) return std::nullopt;
    const auto sections = _sections(task->body);
    // Names are passed in lower case because _sections() lowers its keys; a heading absent from
    // the body reads as empty.
    const auto section = [&](std::string_view name) {
        auto it = sections.find(name);
        return it == sections.end() ? std::string() : it->second;
    };
    const auto answered = [&](std::string_view name) { return draft.answered.contains(name); };
    Json fields = Json::array();
    // The placeholder title counts as no title, which leaves the field open.
    fields.push_back(_field("Title", task->title == "New task" ? "" : task->title));
    std::string assigned;
    if (task->botId && !task->botId->empty()) {
        // The id stands in for the name when no bot on the board has it; a bot "b7" named Robin
        // shows as "Robin (b7)".
        std::string name = *task->botId;
        for (const auto& bot : door.bots())
            if (bot.id == *task->botId) name = bot.name;
        assigned = name + " (" + *task->botId + ")";
    } else if (answered("assignto")) {
        assigned = "whoever takes it up";
    }
    fields.push_back(_field("Assigned to", assigned));
    // The stored flag is yes or no even before anyone has chosen, so it is shown only once the
    // question was answered.
    fields.push_back(
        _field("Testing required", answered("testingrequired") ? (task->testingRequired ? "yes" : "no") : ""));
    fields.push_back(_field("What needs doing", section("what needs doing")));
    fields.push_back(_field("Dev complete when", section("dev complete when")));
    if (task->testingRequired) {
        fields.push_back(_field("What needs testing", section("what needs testing")));
        fields.push_back(_field("Testing complete when", section("testing complete when")));
    }
    // The first that holds wins: an existing task to run after, then a recurrence, then an
    // answered "runs", which means once. A dependency on a task that is gone falls through to the
    // next; with none of them the field stays open.
    std::string runs;
    std::optional<Task> after;
    if (task->dependency.afterTaskId) after = door.task(*task->dependency.afterTaskId);
    if (after)
        runs = "after " + after->number;
    else if (task->recurrence.enabled)
        runs = describeRecurrence(task->recurrence);
    else if (answered("runs"))
        runs = "once";
    fields.push_back(_field("Runs", runs));
    return Json{{"kind", "task"}, {"name", task->number}, {"target", task->number}, {"fields", std::move(fields)}};
}

std::optional<Json> forRole(BoardDoor& door, const Draft& draft) {
    std::optional<Role> role;
    for (const auto& each : door.lists().roles)
        if (each.id == draft.id) {
            role = each;
            break;
        }
    if (!role) return std::nullopt;
    // A role still under its placeholder name shows an empty Name field, yet the target below
    // keeps the stored name so that the role can be found by it.
    const bool fresh = role->name == "New role";
    Json fields = Json::array({_field("Name", fresh ? "" : role->name), _field("Expert in", role->brief)});
    return Json{{"kind", "role"},
                {"name", fresh ? std::string("the new role") : "the " + role->name + " role"},
                {"target", role->name},
                {"fields", std::move(fields)}};
}

std::optional<Json> forBot(BoardDoor& door, const Draft& draft) {
    std::optional<Bot> bot;
    for (const auto& each : door.bots())
        if (each.id == draft.id) bot = each;
    if (!bot) return std::nullopt;
    const auto shown = [&](std::string value, std::string_view answer) {
        return draft.answered.contains(answer) ? value : value + std::string(kDefault);
    };
    // Stays the raw avatar id when no known image matches it.
    std::string color = bot->avatar;
    for (const auto& image : botImages())
        if (image.id == bot->avatar) color = image.label;
    Json fields = Json::array({_field("Name", shown(bot->name, "name")), _field("Color", shown(color, "robot")),
                               _field("Role", shown(bot->role, "role")),
                               _field("Expert in", shown(bot->brief, "brief"))});
    // A bot holds its role by name, so the role is matched by name. Its expertise is asked for
    // only while that role's brief is blank.
    for (const auto& role : door.lists().roles)
        if (role.name == bot->role) {
            if (blank(role.brief)) fields.push_back(_field("What a " + role.name + " is expert at", ""));
            break;
        }
    return Json{{"kind", "bot"}, {"name", bot->name}, {"target", bot->name}, {"fields", std::move(fields)}};
}

// Shown with its condition while the field that decides it is still open, so the chief can
// ask for the fields in order. `depth` stops a template whose conditions loop.
bool undecided(const TemplateDefinition& definition, const TemplateField& field, const TemplateValues& values,
               int depth = 0) {
    if (!field.showWhen || depth > 16) return false;
    auto given = values.find(field.showWhen->field);
    if (given != values.end() && !blank(given->second)) return false;
    const auto* controlling = fieldNamed(definition, field.showWhen->field);
    if (!controlling) return false;
    return fieldApplies(*controlling, values) || undecided(definition, *controlling, values, depth + 1);
}

std::string choicesOf(BoardDoor& door, const TemplateField& field) {
    if (!field.options.empty()) {
        std::vector<std::string> parts;
        for (const auto& option : field.options) parts.push_back(option.value + " (" + option.label + ")");
        return " — one of: " + joinText(parts, ", ");
    }
    if (field.type != TemplateFieldType::server) return "";
    // The underscore ends the prefix: "mail" matches the plugin "mail_1" but not "mailbox_1".
    const std::string prefix = field.serverPrefix.value_or("") + "_";
    std::vector<std::string> parts;
    for (const auto& plugin : board_api::loadPlugins(door.store()))
        if (startsWith(plugin.id, prefix))
            parts.push_back(plugin.id + " (" + (plugin.label && !plugin.label->empty() ? *plugin.label : plugin.name) +
                            ")");
    if (parts.empty()) return " — the board has none yet; they must add one first";
    return " — one of the board's plugins, by id: " + joinText(parts, ", ");
}

std::optional<Json> forPlugin(BoardDoor& door, const Draft& draft) {
    if (!draft.plugin) return std::nullopt;
    const auto& plugin = *draft.plugin;
    const auto& definition = plugin.template_;
    Json shown{{"kind", "plugin"}, {"template", definition.id}};
    if (definition.skill && !definition.skill->empty()) shown["skill"] = *definition.skill;
    // No id means the plugin has not been created, so its name is the one thing asked for and the
    // template's fields wait.
    if (draft.id.empty()) {
        shown["name"] = "a new " + definition.name + " plugin";
        shown["target"] = "";
        shown["fields"] = Json::array({_field("Name — nothing is added until it has one; send start_plugin with it", "")});
        return shown;
    }
    TemplateValues values(plugin.values.begin(), plugin.values.end());
    Json fields = Json::array();
    for (const auto& field : definition.fields) {
        // The naming field is left out because the plugin's name is given separately below.
        if (field.naming) continue;
        const bool open = undecided(definition, field, values);
        if (!open && !fieldApplies(field, values)) continue;
        // The label carries all that is needed to ask for the field. A required secret "Password"
        // named "pw", undecided and tied to auth being basic, becomes "Password [pw] SECRET (only
        // when auth is basic)", followed by its choices if it has some.
        std::string label = field.label;
        if (!field.required) label += ", optional";
        label += " [" + field.name + "]";
        if (field.secret) label += " SECRET";
        if (open && field.showWhen)
            label += " (only when " + field.showWhen->field + " is " + joinText(field.showWhen->is, " or ") + ")";
        label += choicesOf(door, field);
        std::string value;
        // A secret's text is not copied into the description, only the fact that it is held.
        if (field.secret) {
            if (plugin.held.contains(field.name)) value = "stored in the vault";
        } else if (auto it = plugin.values.find(field.name); it != plugin.values.end()) {
            value = it->second;
        }
        // Tells a field deliberately skipped from one not asked about yet, which keeps an empty
        // value.
        if (value.empty() && draft.answered.contains(field.name)) value = "(left blank)";
        fields.push_back(_field(label, value));
    }
    shown["name"] = plugin.name;
    shown["target"] = draft.id;
    shown["fields"] = std::move(fields);
    return shown;
}

}  // namespace

std::string_view nameOf(DraftKind kind) {
    switch (kind) {
        case DraftKind::task: return "task";
        case DraftKind::bot: return "bot";
        case DraftKind::role: return "role";
        case DraftKind::plugin: return "plugin";
    }
    return "task";
}

// Board "b1" with current session "s9" gives "b1/s9".
std::string conversationKey(BoardDoor& door, std::string_view boardId) {
    const auto session = messages::currentChatSession(door.chats(), Session{.boardId = std::string(boardId)});
    return std::string(boardId) + "/" + session.id;
}

// One draft per conversation: a new one replaces the last, and an empty one clears it, since
// draftOf() returns the stored nullopt just as it does for a missing entry.
void Drafts::nowDrafting(std::string_view boardId, std::optional<Draft> draft) {
    _drafts[conversationKey(_door, boardId)] = std::move(draft);
}

std::optional<Draft> Drafts::draftOf(std::string_view boardId) const {
    auto it = _drafts.find(conversationKey(_door, boardId));
    if (it == _drafts.end()) return std::nullopt;
    return it->second;
}

std::optional<Json> Drafts::draftingFor(std::string_view boardId, const Bot& bot) const {
    if (bot.id != kChiefId) return std::nullopt;
    const auto draft = draftOf(boardId);
    if (!draft) return std::nullopt;
    switch (draft->kind) {
        case DraftKind::task: return forTask(_door, *draft);
        case DraftKind::role: return forRole(_door, *draft);
        case DraftKind::bot: return forBot(_door, *draft);
        case DraftKind::plugin: return forPlugin(_door, *draft);
    }
    return std::nullopt;
}

std::optional<Drafting> draftingFromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    return Drafting::fromJson(json);
}

// Text before the first heading is dropped. Each heading of any level opens its own section, so
// text under a subheading does not count to its parent, and a repeated heading starts over and
// keeps the later text. "## Runs" followed by "once" gives "runs" with the value "once".
std::map<std::string, std::string, std::less<>> _sections(std::string_view body) {
    static const Regex heading = Regex::constant(R"(^#{1,6}\s+(.+?)\s*$)");
    std::map<std::string, std::string, std::less<>> sections;
    std::optional<std::string> open;
    std::string text(body);
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = text.find('\n', start);
        const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (const auto match = heading.search(line); match && match->groups.size() > 1 && match->groups[1]) {
            open = lowerUnicode(*match->groups[1]);
            sections[*open] = "";
        } else if (open) {
            sections[*open] += line + "\n";
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    for (auto& [name, section] : sections) section = trimJs(section);
    return sections;
}

Json _field(std::string_view label, std::string_view value) {
    return Json{{"label", std::string(label)}, {"value", std::string(value)}};
}

}  // namespace velka::drafting
