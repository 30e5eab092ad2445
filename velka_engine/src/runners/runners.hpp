#pragma once
// What every runner shares: the failure they raise, the switch that keeps the hosted-model
// path off, and the hooks through which the runners reach the parts of the engine that start
// plug-ins, list scripts and probe this machine.

#include "base/json.hpp"
#include "formats/script_format.hpp"

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velka {

class Store;

namespace plugin_client {
class PluginSessions;
}  // namespace plugin_client

// A runner's failure: one complete sentence for the person, shown unchanged (no prefix) as a
// task comment, a chat line or a request's error. Runner sentences may begin in lower case,
// because they are shown after "Run failed: " or "I could not reply: ".
class WorkError : public std::runtime_error {
public:
    explicit WorkError(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
};

namespace runners {

// Hosted model APIs are switched off at build time: everything runs through a command line
// or the local model server.
inline constexpr bool apiEnabled = false;

inline constexpr std::string_view kApiSwitchedOff =
    "API access is switched off for this board — everything runs through Claude Code. Turn it "
    "back on in velka_engine/src/runners/runners.hpp (apiEnabled) and rebuild.";
inline constexpr std::string_view kNothingToActOn = "The task has nothing to act on.";

// How to start a program: the program and its arguments, never a shell line.
struct LaunchCommand {
    std::string command;
    std::vector<std::string> args;
    bool operator==(const LaunchCommand&) const = default;
};

// The runners' view of the engine parts above and beside them. The engine's start, holding or
// joining, gives what it has to its runners (`Runners::hooks`); an empty function takes the
// default named beside it.
struct RunnerHooks {
    // How a plug-in starts on this machine; default: the plug-in client's launch command.
    std::function<std::optional<LaunchCommand>(std::string_view pluginId)> launchCommand;
    // The board's scripts; default: `listScripts`.
    std::function<std::vector<Script>()> loadScripts;
    // Each given script's id to its secrets map, for the scripts shim; default: the maps of
    // the scripts the shim can run (`shimScripts`), so it holds no other script's secrets.
    std::function<Json(const std::vector<Script>&)> scriptSecrets;
    // This machine's last probe of its own Claude Code sign-in; default: not probed (none).
    std::function<std::optional<bool>()> claudeSignedInHere;
};

class Runners;

// What a runner reaches of its engine, handed down by the part that starts the work (the run
// loop, the chat, the worker, the board's requests): the board's store (its data folder, its
// vault and its records), the engine's runners and its plug-in sessions. Each outlives the
// work it is handed to.
struct RunnerParts {
    Store& store;
    Runners& runners;
    plugin_client::PluginSessions& plugins;
};

// The engine's hooks, each falling back to its default.
std::optional<LaunchCommand> launchCommand(const RunnerParts& parts, std::string_view pluginId);
std::vector<Script> loadScripts(const RunnerParts& parts);
Json scriptSecrets(const RunnerParts& parts, const std::vector<Script>& scripts);
std::optional<bool> claudeSignedInHere(const RunnerParts& parts);

}  // namespace runners
}  // namespace velka
