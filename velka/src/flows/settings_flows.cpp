/*
 * Gives the settings dialog the rows of each section. Sections whose data the board flows hold are
 * built at once and returned as a finished future; plug-ins, workflows, scripts, secrets,
 * recordings and machines are asked of the board in coroutines. A request that fails costs its
 * rows, not the future: the section comes back empty, or with what is known without the answer.
 * Two tables lie beneath: one gives each kind its name and label, the other tells which families
 * of change touch which sections.
 */
#include "flows/settings_flows.hpp"

#include "api/board_api.hpp"
#include "api/board_ops.hpp"
#include "api/machine_ops.hpp"
#include "api/script_ops.hpp"
#include "client/board_client.hpp"
#include "flows/board_flows.hpp"
#include "flows/settings_rows.hpp"
#include "state/board_state.hpp"
#include "state/connection.hpp"
#include "state/future_coroutine.hpp"

#include <algorithm>
#include <iterator>

namespace velka::app {

namespace {

// The texts of one section: `name` is what `tryParseUpdateKind` matches, `label` what `labelOf`
// gives. They can differ in more than the capital, as "categories" and "Category" do.
struct KindText {
    UpdateKind kind;
    std::string_view name;
    std::string_view label;
};

// The strip's order; the board's categories take the singular.
constexpr KindText kKinds[] = {
    {UpdateKind::me, "me", "Me"},
    {UpdateKind::categories, "categories", "Category"},
    {UpdateKind::roles, "roles", "Roles"},
    {UpdateKind::bots, "bots", "Bots"},
    {UpdateKind::board, "board", "Board"},
    {UpdateKind::tasks, "tasks", "Tasks"},
    {UpdateKind::plugins, "plugins", "Plugins"},
    {UpdateKind::skills, "skills", "Skills"},
    {UpdateKind::workflows, "workflows", "Workflows"},
    {UpdateKind::scripts, "scripts", "Scripts"},
    {UpdateKind::secrets, "secrets", "Secrets"},
    {UpdateKind::recordings, "recordings", "Recordings"},
    {UpdateKind::machines, "machines", "Machines"},
};

// The kind's number is the index, so the table must hold one entry for each kind, in the order the
// enum declares them. An entry out of place would give another section's texts, and a missing one
// would let the last kind read past the end.
const KindText& textOf(UpdateKind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

// What each section's rows are made of, by family. A change of any other family leaves its
// rows as they are; the person's own form ("me") follows the board by itself.
struct SectionFamilies {
    UpdateKind kind;
    std::vector<std::string_view> families;
};

// Built at the first call and kept from then on, so the reference stays valid. Families are
// compared as exact text: a misspelt one raises no error, its section just stops being found.
const std::vector<SectionFamilies>& sectionFamilies() {
    static const std::vector<SectionFamilies> table = {
        {UpdateKind::me, {}},
        // Each category says what it holds: its roles, bots and tasks.
        {UpdateKind::categories, {"categories", "roles", "bots", "tasks", "runs", "ai"}},
        // A role names its columns and counts its bots.
        {UpdateKind::roles, {"roles", "bots", "categories", "board"}},
        {UpdateKind::bots, {"bots", "roles", "categories"}},
        // The columns of every board, each with its tasks counted.
        {UpdateKind::board, {"board", "categories", "tasks", "runs", "ai"}},
        {UpdateKind::tasks, {"tasks", "runs", "ai", "bots", "board", "categories"}},
        // A plug-in is named by its settings and shown by its template.
        {UpdateKind::plugins, {"plugins", "templates", "ai"}},
        {UpdateKind::skills, {"skills"}},
        // A workflow counts its settings and the pieces it misses.
        {UpdateKind::workflows,
         {"workflows", "scripts", "recordings", "skills", "bots", "tasks", "plugins", "templates", "vault"}},
        {UpdateKind::scripts, {"scripts", "workflows", "vault"}},
        {UpdateKind::secrets, {"scripts", "vault", "workflows"}},
        {UpdateKind::recordings, {"recordings"}},
        {UpdateKind::machines, {"machines"}},
    };
    return table;
}

using Rows = std::vector<UpdateItem>;

// Wraps rows that are already known, so the caller handles every section as a future, whether or
// not a request was needed.
QFuture<Rows> ready(Rows rows) { return QtFuture::makeReadyFuture(std::move(rows)); }

// Each section's request reads what it needs before it sends, and touches nothing of the
// service after: the answer may come after the dialog and the service are gone.

QFuture<Rows> pluginSection(std::shared_ptr<BoardApi> api, std::vector<TemplateDefinition> templates) {
    std::vector<Plugin> plugins;
    // Without the list there is no plug-in to ask settings for, so a failure here ends with an
    // empty section.
    try {
        auto loaded = api->plugins().load();
        plugins = co_await loaded;
    } catch (...) {
        co_return Rows{};
    }
    // All settings requests go out before the first answer is awaited.
    std::vector<QFuture<std::optional<Json>>> asked;
    // `asked[i]` belongs to `plugins[i]`. The answers are awaited in that order too, so the rows
    // follow the plug-in list whichever answer arrives first.
    for (const auto& plugin : plugins) asked.push_back(api->templates().settings(plugin.id));
    Rows rows;
    for (std::size_t i = 0; i < plugins.size(); ++i) {
        std::optional<Json> settings;
        // Caught inside the loop, so a failure costs one plug-in its settings and not its row: of
        // three plug-ins with the second failing, three rows still come out.
        try {
            auto answer = asked[i];
            settings = co_await answer;
        } catch (...) {
            settings.reset();  // no settings: the row is the fixed one
        }
        rows.push_back(pluginRow(plugins[i], settings, templates));
    }
    co_return rows;
}

QFuture<Rows> workflowSection(std::shared_ptr<BoardApi> api) {
    try {
        auto listed = api->workflows().list();
        const auto workflows = co_await listed;
        // The rows are made inside the try, so an answer that cannot be turned into rows also
        // gives an empty section.
        co_return workflowRows(workflows);
    } catch (...) {
        co_return Rows{};
    }
}

QFuture<Rows> scriptSection(std::shared_ptr<BoardApi> api, const Clock* clock) {
    Json answer;
    try {
        // Called by method name instead of through a typed group, so the answer stays raw JSON and
        // `scriptRows` does the reading.
        auto listed = api->call("scripts:list");
        answer = co_await listed;
    } catch (...) {
        co_return Rows{};
    }
    co_return scriptRows(answer, *clock);
}

QFuture<Rows> secretSection(std::shared_ptr<BoardApi> api) {
    Json answer;
    try {
        auto listed = api->scripts().secrets();
        answer = co_await listed;
    } catch (...) {
        co_return Rows{};
    }
    co_return secretRows(answer);
}

QFuture<Rows> recordingSection(std::shared_ptr<BoardApi> api) {
    try {
        auto listed = api->recordings().list();
        const auto recordings = co_await listed;
        co_return recordingRows(recordings);
    } catch (...) {
        co_return Rows{};
    }
}

// The account row is made by the caller and goes first, so this section is not empty even with no
// board, when `api` is null, or after a failed request.
QFuture<Rows> machineSection(std::shared_ptr<BoardApi> api, UpdateItem account) {
    Rows rows = {std::move(account)};
    if (!api) co_return rows;
    try {
        auto listed = api->machines().known();
        const auto machines = co_await listed;
        for (auto& row : machineRows(machines)) rows.push_back(std::move(row));
    } catch (...) {
        // The account row stands alone.
    }
    co_return rows;
}

}  // namespace

// Derived from `kKinds` at the first call, so the order of the strip is set in one place.
const std::vector<UpdateKind>& allUpdateKinds() {
    static const std::vector<UpdateKind> kinds = [] {
        std::vector<UpdateKind> out;
        for (const auto& each : kKinds) out.push_back(each.kind);
        return out;
    }();
    return kinds;
}

std::string_view nameOf(UpdateKind kind) { return textOf(kind).name; }

// Tells which sections to read again after a change of the family, in the table's order: "vault"
// gives workflows, scripts and secrets. A family that no section names gives an empty list.
std::vector<UpdateKind> sectionsShowing(std::string_view family) {
    std::vector<UpdateKind> sections;
    for (const auto& [kind, families] : sectionFamilies())
        if (std::find(families.begin(), families.end(), family) != families.end()) sections.push_back(kind);
    return sections;
}

std::string_view labelOf(UpdateKind kind) { return textOf(kind).label; }

// Matches the name and not the label, case included: "board" is found, "Board" gives nothing.
std::optional<UpdateKind> tryParseUpdateKind(std::string_view name) {
    for (const auto& each : kKinds)
        if (each.name == name) return each.kind;
    return std::nullopt;
}

UpdateItem UpdateItem::fromJson(const Json& json) {
    return {.id = textOr(json, "id"),
            .title = textOr(json, "title"),
            .detail = textOr(json, "detail"),
            .icon = optText(json, "icon"),
            .note = optText(json, "note"),
            .group = optText(json, "group")};
}

// The three optional texts are left out when unset rather than written as null or "", which keeps
// an absent one apart from an empty one.
Json UpdateItem::toJson() const {
    Json out = Json::object();
    out["id"] = id;
    out["title"] = title;
    out["detail"] = detail;
    if (icon) out["icon"] = *icon;
    if (note) out["note"] = *note;
    if (group) out["group"] = *group;
    return out;
}

// For the id, title and detail an unset change keeps the present text. The other three may
// themselves be absent, which `value_or` could not express since it yields a plain text, so their
// changes are applied to the present optional.
UpdateItem UpdateItem::copyWith(const UpdateItemChanges& changes) const {
    return {.id = changes.id.value_or(id),
            .title = changes.title.value_or(title),
            .detail = changes.detail.value_or(detail),
            .icon = changes.icon.apply(icon),
            .note = changes.note.apply(note),
            .group = changes.group.apply(group)};
}

// The scope is read here, before any answer is awaited. With no board API the sections that need a
// request return an empty list at once; only machines passes the null on, for its account row.
QFuture<std::vector<UpdateItem>> SettingsFlows::listForUpdate(UpdateKind kind) const {
    const auto flows = _scope.read(boardFlowsProvider);
    auto api = _scope.read(boardApiProvider);
    auto columnName = [&flows](const std::string& columnId) { return flows->columnName(columnId); };
    switch (kind) {
        case UpdateKind::me:
            // The person's own section is a form and not a list, so it has no rows to offer.
            return ready({});
        case UpdateKind::categories: {
            Rows rows;
            for (const auto& category : flows->categories())
                rows.push_back({.id = category.id, .title = category.name, .detail = flows->holdsFor(category.id)});
            return ready(std::move(rows));
        }
        case UpdateKind::roles:
            return ready(roleRows(flows->roles(), flows->bots(), flows->categories(), columnName));
        case UpdateKind::bots:
            return ready(botRows(flows->bots()));
        case UpdateKind::board:
            return ready(boardRows(flows->allColumns(), flows->categories(), flows->tasks()));
        case UpdateKind::tasks:
            return ready(taskRows(flows->tasks(), flows->bots(), columnName));
        case UpdateKind::skills:
            return ready(skillRows(flows->skills()));
        case UpdateKind::plugins:
            if (!api) return ready({});
            // Templates that are not loaded yet count as none, so the section does not wait for
            // them.
            return pluginSection(std::move(api), _scope.read(templatesProvider).valueOr({}));
        case UpdateKind::workflows:
            if (!api) return ready({});
            return workflowSection(std::move(api));
        case UpdateKind::scripts:
            if (!api) return ready({});
            return scriptSection(std::move(api), &_clock);
        case UpdateKind::secrets:
            if (!api) return ready({});
            return secretSection(std::move(api));
        case UpdateKind::recordings:
            if (!api) return ready({});
            return recordingSection(std::move(api));
        case UpdateKind::machines: {
            const auto address = _scope.read(boardAddressProvider);
            std::optional<std::string> where;
            // Tested twice because the provider may have no value yet, and a loaded value may
            // itself hold no address; in both cases `where` stays unset.
            if (address.value && *address.value) where = (*address.value)->address;
            // The link's state at this moment goes into the row as text; a later change shows only
            // when the section is listed again.
            const auto link = _scope.read(connectionStatusProvider);
            return machineSection(std::move(api), accountRow(where, connectionStateName(link.state)));
        }
    }
    // Each case above returns, so this is reached only by a value that matches none of them.
    return ready({});
}

// The service keeps the scope and not the data, so each listing reads the providers afresh and one
// shared instance can serve board after board.
const Provider<std::shared_ptr<SettingsFlows>> settingsFlowsProvider(
    "settingsFlows", Lifetime::keepAlive, [](Ref& ref) { return std::make_shared<SettingsFlows>(ref.scope()); });

}  // namespace velka::app
