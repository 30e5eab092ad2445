/*
 * Lets the engine replace four answers the runners need: each function calls its hook when one is
 * set and otherwise takes its default. The hook is looked up at every call, so a change to it
 * counts from the next call.
 */
#include "runners/runners.hpp"

#include "runners/engine_runners.hpp"
#include "runners/plugin_client.hpp"
#include "runners/scripts_tools.hpp"

namespace velka::runners {

std::optional<LaunchCommand> launchCommand(const RunnerParts& parts, std::string_view pluginId) {
    if (parts.runners.hooks.launchCommand) return parts.runners.hooks.launchCommand(pluginId);
    auto launch = plugin_client::launchCommand(parts.store, pluginId);
    if (!launch) return std::nullopt;
    // `throughShell` is dropped: where the interpreter is needed, it already is the command.
    return LaunchCommand{launch->command, launch->args};
}

std::vector<Script> loadScripts(const runners::RunnerParts& parts) {
    if (!parts.runners.hooks.loadScripts) return listScripts(parts);
    return parts.runners.hooks.loadScripts();
}

Json scriptSecrets(const runners::RunnerParts& parts, const std::vector<Script>& scripts) {
    // The hook receives the scripts unfiltered; `shimScripts` narrows them for the default alone.
    if (!parts.runners.hooks.scriptSecrets) return scriptSecretsJson(parts, shimScripts(scripts));
    return parts.runners.hooks.scriptSecrets(scripts);
}

std::optional<bool> claudeSignedInHere(const runners::RunnerParts& parts) {
    if (!parts.runners.hooks.claudeSignedInHere) return std::nullopt;
    return parts.runners.hooks.claudeSignedInHere();
}

}  // namespace velka::runners
