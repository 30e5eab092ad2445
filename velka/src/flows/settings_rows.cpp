/*
 * Formats typed records and raw JSON answers into `UpdateItem` rows, with the helpers at the top
 * supplying shared wording. Roles, bots, columns, tasks, skills and workflows arrive as typed
 * records; scripts, secrets, recordings and machines are read from JSON, where a missing field
 * falls back to a default text. Rows keep the order of the input, except that roles are sorted by
 * category. Nothing is stored between calls and no input is changed, so the same values, clock and
 * time zone give the same rows.
 */
#include "flows/settings_rows.hpp"

#include "base/iso_time.hpp"
#include "base/sentence.hpp"
#include "base/text.hpp"
#include "formats/script_format.hpp"
#include "model/categories.hpp"
#include "model/columns.hpp"
#include "host/bot_client.hpp"

#include <algorithm>
#include <cstdint>

namespace velka::app {

namespace {

// Counted in UTF-16 units, not bytes: a description of 90 units stays whole and one of 91 is cut.
constexpr std::size_t kSkillDetailLength = 90;

// Forms the plural by adding "s" alone, so the noun must be one that takes it: 1 gives "1
// setting", 3 gives "3 missing pieces".
std::string counted(std::int64_t count, std::string_view noun) {
    return std::to_string(count) + " " + std::string(noun) + (count == 1 ? "" : "s");
}

// A listed number or text as the row writes it; absent or null reads as nothing.
std::string written(const Json& value) {
    // Text is taken out before the dump at the end could see it, since dumping would leave its
    // JSON quotes in the row.
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
    if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
    if (value.is_null()) return "";
    // Other shapes, such as a boolean or a list, appear as their JSON text rather than vanish from
    // the row.
    return dumpCompact(value);
}

// An empty text gives none rather than an empty string, so the row carries no heading at all.
std::optional<std::string> upperFirst(const std::string& text) {
    if (text.empty()) return std::nullopt;
    return capitalFirst(text);
}

// The age is measured against the clock passed in. The dash is written only together with a
// summary, so a run without one ends after its age.
std::string runText(const ScriptRow& row, const Clock& clock) {
    if (!row.lastRun) return "not run yet";
    const ScriptRun& run = *row.lastRun;
    std::string text = std::string(verdictWord(run.verdict)) + " " + ago(run.at, clock);
    if (!run.summary.empty()) text += " — " + run.summary;
    return text;
}

// Only one problem is reported. The first use with a problem text wins, and the secrets are looked
// at only when no use has one; 1 set of 2 is a problem, 0 of 0 is not.
std::optional<std::string> problemOf(const ScriptRow& row) {
    for (const auto& use : row.uses)
        if (!use.problem.empty()) return use.problem;
    if (row.secrets.set < row.secrets.total) return "a secret it needs is not set";
    return std::nullopt;
}

}  // namespace

std::vector<UpdateItem> roleRows(const std::vector<Role>& roles, const std::vector<Bot>& bots,
                                 const std::vector<Category>& categories, const ColumnNamer& columnName) {
    // The index in this list is the sort key: "all" is 0 and the categories count from 1. With
    // categories a and b, a role of b gets 2, while a category id not in the list gets -1 and so
    // sorts first.
    std::vector<std::string> order = {"all"};
    for (const auto& category : categories) order.push_back(category.id);
    auto position = [&order](const Role& role) -> long {
        auto found = std::find(order.begin(), order.end(), role.categoryId);
        return found == order.end() ? -1 : static_cast<long>(found - order.begin());
    };
    // The caller's list is constant, so a copy is sorted. The sort must be stable to keep roles of
    // one category in the order they came in.
    std::vector<Role> sorted = roles;
    std::stable_sort(sorted.begin(), sorted.end(), [&position](const Role& a, const Role& b) { return position(a) < position(b); });

    std::vector<UpdateItem> rows;
    for (const auto& role : sorted) {
        // A bot names its role by name, not by id, so the category has to fit as well; otherwise
        // roles sharing a name in different categories would count each other's bots.
        const auto holders = std::count_if(bots.begin(), bots.end(), [&role](const Bot& bot) {
            return bot.role == role.name && worksIn(bot.categoryId, role.categoryId);
        });
        // The raw category id remains the heading when no category has that id any more.
        std::string group = role.categoryId;
        if (role.categoryId == "all") group = "All";
        else if (auto found = std::find_if(categories.begin(), categories.end(),
                                           [&role](const Category& category) { return category.id == role.categoryId; });
                 found != categories.end())
            group = found->name;
        rows.push_back({.id = role.id,
                        .title = role.name,
                        .detail = "Takes from " + columnName(role.start) + ", leaves in " + columnName(role.done) + " · " +
                                  std::to_string(holders) + " bot(s)",
                        .group = group});
    }
    return rows;
}

std::vector<UpdateItem> botRows(const std::vector<Bot>& bots) {
    std::vector<UpdateItem> rows;
    for (const auto& bot : bots) rows.push_back({.id = bot.id, .title = bot.name, .detail = bot.role + " · " + bot.model});
    return rows;
}

std::vector<UpdateItem> boardRows(const std::vector<Column>& allColumns, const std::vector<Category>& categories,
                                  const std::vector<Task>& tasks) {
    std::vector<UpdateItem> rows;
    for (const auto& category : categories) {
        for (const auto& column : columnsIn(allColumns, category.id, categories)) {
            // Both ids must match, so a column id that occurs in two categories is counted
            // separately for each.
            const auto standing = std::count_if(tasks.begin(), tasks.end(), [&](const Task& task) {
                return task.categoryId == category.id && task.columnId == column.id;
            });
            rows.push_back({.id = category.id + "/" + column.id,
                            .title = column.name,
                            .detail = std::to_string(standing) + " task(s)",
                            .group = category.name});
        }
    }
    return rows;
}

std::vector<UpdateItem> taskRows(const std::vector<Task>& tasks, const std::vector<Bot>& bots, const ColumnNamer& columnName) {
    std::vector<UpdateItem> rows;
    for (const auto& task : tasks) {
        // This wording also stays when the task names a bot that is not in the list, so a dangling
        // bot id reads like no bot at all.
        std::string worker = "unassigned";
        if (task.botId) {
            auto found = std::find_if(bots.begin(), bots.end(), [&task](const Bot& bot) { return bot.id == *task.botId; });
            if (found != bots.end()) worker = found->name;
        }
        rows.push_back({.id = task.id, .title = task.number + " " + task.title, .detail = columnName(task.columnId) + " · " + worker});
    }
    return rows;
}

std::vector<UpdateItem> skillRows(const std::vector<Skill>& skills) {
    std::vector<UpdateItem> rows;
    for (const auto& skill : skills) {
        std::string detail = skill.description;
        if (utf16Length(detail) > kSkillDetailLength) detail = utf16Cut(detail, kSkillDetailLength);
        rows.push_back({.id = skill.id, .title = skill.name, .detail = std::move(detail)});
    }
    return rows;
}

UpdateItem pluginRow(const Plugin& plugin, const std::optional<Json>& settings, const std::vector<TemplateDefinition>& templates) {
    const TemplateDefinition* definition = nullptr;
    std::string title = plugin.name;
    // Settings that are absent or not an object leave the plug-in's own name as title and no
    // template, which leads to the fixed row below.
    if (settings && settings->is_object()) {
        if (auto nickname = optText(*settings, "nickname")) title = *nickname;
        if (auto templateId = optText(*settings, "templateId")) {
            auto found = std::find_if(templates.begin(), templates.end(),
                                      [&templateId](const TemplateDefinition& each) { return each.id == *templateId; });
            // The pointer reaches into the caller's list, so it stays valid after `found` goes out
            // of scope; the row copies what it needs before returning.
            if (found != templates.end()) definition = &*found;
        }
    }
    UpdateItem row{.id = plugin.id, .title = std::move(title)};
    if (definition) {
        row.detail = definition->name;
        row.icon = definition->icon;
    } else {
        // Without its template there is no form to edit it with.
        row.note = "Written for this board, so there is no settings form.";
    }
    return row;
}

std::vector<UpdateItem> workflowRows(const std::vector<WorkflowRow>& workflows) {
    std::vector<UpdateItem> rows;
    for (const auto& workflow : workflows) {
        // Plug-ins with an empty `using_` and secrets not set are added into one number, because
        // the row calls both "settings".
        std::int64_t settings = 0;
        for (const auto& plugin : workflow.plugins)
            if (plugin.using_.empty()) ++settings;
        for (const auto& secret : workflow.secrets)
            if (!secret.set) ++settings;
        const auto& missing = workflow.missing;
        const auto pieces = static_cast<std::int64_t>(missing.scripts.size() + missing.recordings.size() + missing.skills.size() +
                                                      missing.bots.size() + missing.tasks.size() + missing.watchers.size());
        std::vector<std::string> parts;
        if (settings > 0) parts.push_back(counted(settings, "setting"));
        if (pieces > 0) parts.push_back(counted(pieces, "missing piece"));
        // Zero counts were left out above, so no parts means nothing is needed. One unset secret,
        // one plug-in with an empty `using_` and one missing script give "Needs 2 settings and 1
        // missing piece".
        std::string detail = parts.empty() ? "Ready · " + std::to_string(workflow.scripts.size()) + " scripts, " +
                                                 std::to_string(workflow.recordings.size()) + " recordings, " +
                                                 std::to_string(workflow.tasks.size()) + " tasks"
                                           : "Needs " + joinText(parts, " and ");
        rows.push_back({.id = workflow.id, .title = workflow.name, .detail = std::move(detail)});
    }
    return rows;
}

std::vector<UpdateItem> scriptRows(const Json& answer, const Clock& clock) {
    // Static, because `listing` may refer to it for the rest of the call. An answer that is not an
    // object is then read as an empty one and gives no rows.
    static const Json kEmpty = Json::object();
    const Json& listing = answer.is_object() ? answer : kEmpty;
    std::vector<UpdateItem> rows;
    for (const auto& entry : listOr(listing, "rows")) {
        if (!entry.is_object()) continue;
        ScriptRow row;
        try {
            row = ScriptRow::fromJson(entry);
        } catch (const std::exception&) {
            continue;  // an entry of the wrong shape is left out, not the whole section
        }
        const auto problem = problemOf(row);
        // A problem takes the place of the last run in the detail, so a script with both shows
        // only the problem.
        rows.push_back({.id = row.id,
                        .title = row.name,
                        .detail = problem ? "Needs attention: " + *problem : runText(row, clock),
                        .group = row.workflow ? row.workflow->name : std::string("Not in a workflow")});
    }
    const auto library = listing.find("library");
    // The shared code gets a row only when there is something to count: absent, null and 0 all
    // give none, while 12 gives "12 files every script can use — read-only". It comes after every
    // script.
    if (library != listing.end() && !library->is_null() && *library != Json(0)) {
        // A fixed key rather than one from the listing; code that opens rows has to know it.
        rows.push_back({.id = "__lib",
                        .title = "Shared script code",
                        .detail = written(*library) + " files every script can use — read-only",
                        .group = "Shared"});
    }
    return rows;
}

std::vector<UpdateItem> secretRows(const Json& answer) {
    static const Json kEmpty = Json::object();
    const Json& listing = answer.is_object() ? answer : kEmpty;
    // One flag covers the whole answer and outranks each secret's own "set", so in a locked vault
    // every row shows the locked text.
    const bool locked = isTrue(listing, "locked");
    std::vector<UpdateItem> rows;
    for (const auto& secret : listOr(listing, "secrets")) {
        if (!secret.is_object()) continue;
        std::string state = locked                    ? "Vault locked — unlock to see or change"
                            : isTrue(secret, "set") ? "Set"
                                                    : "Not set — the scripts using it will not run";
        // The key is the secret's "ref"; the label is only for display.
        rows.push_back({.id = textOr(secret, "ref"),
                        .title = textOr(secret, "label"),
                        .detail = state + " · used by " + joinText(textsOf(listOr(secret, "usedBy")), ", "),
                        .group = upperFirst(textOr(secret, "group"))});
    }
    return rows;
}

std::vector<UpdateItem> recordingRows(const std::vector<Json>& recordings) {
    std::vector<UpdateItem> rows;
    for (const auto& recording : recordings) {
        std::string detail;
        // Steps, inputs and outputs are read only from a recording marked ok. Any other shows its
        // own problem text, or a general sentence when it has none.
        if (isTrue(recording, "ok")) {
            const auto params = textsOf(listOr(recording, "params"));
            const auto outputs = textsOf(listOr(recording, "outputs"));
            const auto steps = recording.find("steps");
            // With 4 steps, the inputs a and b and no outputs the detail becomes "4 steps · takes
            // a, b". Missing inputs are spelled out as "takes nothing", while missing outputs add
            // nothing.
            detail = (steps == recording.end() ? std::string("0") : written(*steps)) + " steps";
            detail += params.empty() ? std::string(" · takes nothing") : " · takes " + joinText(params, ", ");
            if (!outputs.empty()) detail += " · reads back " + joinText(outputs, ", ");
        } else {
            detail = optText(recording, "problem").value_or("this one could not be read");
        }
        rows.push_back({.id = textOr(recording, "id"), .title = textOr(recording, "name"), .detail = std::move(detail)});
    }
    return rows;
}

// The key is fixed, as this row comes from no listing. The link state is shown only beside an
// address; without one it is ignored.
UpdateItem accountRow(const std::optional<std::string>& boardAddress, std::string_view linkState) {
    return {.id = "__this-board",
            .title = "Account",
            .detail = boardAddress ? "Signed in to " + boardHostName(*boardAddress) + " · " + std::string(linkState)
                                   : std::string("Not signed in")};
}

std::vector<UpdateItem> machineRows(const std::vector<Json>& machines) {
    std::vector<UpdateItem> rows;
    for (const auto& machine : machines) {
        // An empty platform counts as missing here, so it too falls back to "a computer".
        const auto platform = nonEmptyText(machine, "platform");
        rows.push_back({.id = textOr(machine, "id"),
                        .title = textOr(machine, "name"),
                        .detail = platform.value_or("a computer") + " · let in " + dateOf(optText(machine, "at"))});
    }
    return rows;
}

std::string dateOf(const std::optional<std::string>& isoTime) {
    if (!isoTime) return "some time ago";
    const auto at = parseIso(*isoTime);
    if (!at) return "some time ago";
    // The conversion comes before the day is read, so a time near midnight can show a neighbouring
    // date: 23:30 UTC on May 3 is 5/4 in a zone two hours ahead.
    const LocalTime local = toLocal(*at);
    return std::to_string(local.month) + "/" + std::to_string(local.day) + "/" + std::to_string(local.year);
}

}  // namespace velka::app
