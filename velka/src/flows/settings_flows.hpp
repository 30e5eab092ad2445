#pragma once
// What the settings dialog calls to list the items of each of its sections. It keeps nothing
// of its own: every call reads the state containers and asks the board afresh. Opening, adding,
// deleting and reordering them open the board's dialogs, so they stand above the dialogs, in
// `openers/settings_actions.hpp`.

#include "base/clock.hpp"
#include "base/json.hpp"
#include "base/patch.hpp"
#include "state/providers.hpp"

#include <QFuture>

class QWidget;

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velka::app {

// The sections of the settings dialog, in the order of its strip.
enum class UpdateKind { me, categories, roles, bots, board, tasks, plugins, skills, workflows, scripts, secrets, recordings, machines };

// Every section, in declaration order.
const std::vector<UpdateKind>& allUpdateKinds();
// The value's name: "roles".
std::string_view nameOf(UpdateKind kind);
// What the strip shows: "Roles"; the board's categories are "Category".
std::string_view labelOf(UpdateKind kind);
// The value whose name is exactly the text, or none.
std::optional<UpdateKind> tryParseUpdateKind(std::string_view name);
// The same, under the name the composer's first callers used.
inline std::optional<UpdateKind> updateKindFromName(std::string_view name) { return tryParseUpdateKind(name); }

// The sections whose rows show the board's family: a family a "board:changed" event names, or
// that of a list the application keeps ("board" for the columns). The settings read a section
// again only when a family it shows changes.
std::vector<UpdateKind> sectionsShowing(std::string_view family);

struct UpdateItemChanges;

// One row of the settings dialog.
struct UpdateItem {
    // The key handed back to open or delete the item behind the row.
    std::string id;
    // Also the name the delete confirmation quotes.
    std::string title;
    // The second line; empty shows none.
    std::string detail;
    // A picture as a data URL (plug-ins only).
    std::optional<std::string> icon;
    // When not empty the row is fixed and shows this as its second line.
    std::optional<std::string> note;
    // The heading of the run of rows it belongs to.
    std::optional<std::string> group;

    // Missing texts read as empty, missing options as none.
    static UpdateItem fromJson(const Json& json);
    Json toJson() const;
    UpdateItem copyWith(const UpdateItemChanges& changes) const;
    bool operator==(const UpdateItem&) const = default;
};

struct UpdateItemChanges {
    std::optional<std::string> id;
    std::optional<std::string> title;
    std::optional<std::string> detail;
    Patch<std::string> icon;
    Patch<std::string> note;
    Patch<std::string> group;
};

class SettingsFlows {
public:
    explicit SettingsFlows(Scope& scope, const Clock& clock = systemClock()) : _scope(scope), _clock(clock) {}

    Scope& scope() const { return _scope; }

    // The rows of one section in the order to show. Never fails: a list request that fails
    // or cannot go out gives no rows (the machines keep the account row).
    QFuture<std::vector<UpdateItem>> listForUpdate(UpdateKind kind) const;

private:
    Scope& _scope;
    const Clock& _clock;
};

// The application's one `SettingsFlows`.
extern const Provider<std::shared_ptr<SettingsFlows>> settingsFlowsProvider;

}  // namespace velka::app
