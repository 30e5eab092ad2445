#pragma once
// What the settings dialog calls to list, open, add, delete and reorder the items of each of
// its sections. The dialog and its rows are still to come; the service is the one place they
// will reach the board through.

#include "state/providers.hpp"

#include <memory>
#include <optional>
#include <string_view>

namespace velka::app {

// The sections of the settings dialog, in their order.
enum class UpdateKind { me, categories, roles, bots, board, tasks, plugins, skills, workflows, scripts, secrets, recordings, machines };

std::string_view nameOf(UpdateKind kind);
std::optional<UpdateKind> updateKindFromName(std::string_view name);

class SettingsFlows {
public:
    explicit SettingsFlows(Scope& scope) : _scope(scope) {}

    Scope& scope() const { return _scope; }

private:
    Scope& _scope;
};

// The application's one `SettingsFlows`.
extern const Provider<std::shared_ptr<SettingsFlows>> settingsFlowsProvider;

}  // namespace velka::app
