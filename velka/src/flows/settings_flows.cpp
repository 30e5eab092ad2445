#include "flows/settings_flows.hpp"

#include <iterator>

namespace velka::app {

namespace {

constexpr std::string_view kUpdateKindNames[] = {"me",      "categories", "roles",   "bots",    "board",
                                                  "tasks",   "plugins",    "skills",  "workflows", "scripts",
                                                  "secrets", "recordings", "machines"};

}  // namespace

std::string_view nameOf(UpdateKind kind) { return kUpdateKindNames[static_cast<int>(kind)]; }

std::optional<UpdateKind> updateKindFromName(std::string_view name) {
    for (std::size_t i = 0; i < std::size(kUpdateKindNames); ++i)
        if (kUpdateKindNames[i] == name) return static_cast<UpdateKind>(i);
    return std::nullopt;
}

const Provider<std::shared_ptr<SettingsFlows>> settingsFlowsProvider(
    "settingsFlows", Lifetime::keepAlive, [](Ref& ref) { return std::make_shared<SettingsFlows>(ref.scope()); });

}  // namespace velka::app
