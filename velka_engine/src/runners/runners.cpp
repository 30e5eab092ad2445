#include "runners/runners.hpp"

#include "runners/engine_runners.hpp"
#include "runners/plugin_client.hpp"
#include "runners/scripts_tools.hpp"

namespace velka::runners {

namespace {

const RunnerHooks& hooks() { return engineRunners().hooks; }

}  // namespace

std::optional<LaunchCommand> launchCommand(std::string_view pluginId) {
    if (hooks().launchCommand) return hooks().launchCommand(pluginId);
    auto launch = plugin_client::launchCommand(pluginId);
    if (!launch) return std::nullopt;
    return LaunchCommand{launch->command, launch->args};
}

std::vector<Script> loadScripts() {
    if (!hooks().loadScripts) return listScripts();
    return hooks().loadScripts();
}

Json scriptSecrets(const std::vector<Script>& scripts) {
    if (!hooks().scriptSecrets) return scriptSecretsJson(shimScripts(scripts));
    return hooks().scriptSecrets(scripts);
}

std::optional<bool> claudeSignedInHere() {
    if (!hooks().claudeSignedInHere) return std::nullopt;
    return hooks().claudeSignedInHere();
}

}  // namespace velka::runners
