#pragma once
// Running a board script once: vetting, the script's lock, the run folder, the child's
// environment and standard input, the time limit, the browser hand-over, the run record and
// the reply a bot or a watcher reads. Also the list of a scripts folder's scripts.

#include "base/json.hpp"
#include "formats/script_format.hpp"
#include "platform/platform.hpp"
#include "scripts/hand_over.hpp"
#include "scripts/script_lock.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velka {

// One run request.
struct ExecOptions {
    std::string data;    // the board's data folder; scripts live in its "scripts" folder
    std::string python;  // the interpreter: a command name or a path
    Script script;
    Json arguments = Json::object();  // the call's parameters
    // Manifest variables to secret values, role + "__" + setting to plug-in settings, and
    // "__MISSING__" + role to why no plug-in fills the role.
    std::map<std::string, std::string> secrets;
    std::optional<std::string> cdpUrl;  // the lent browser's debugging address
    std::shared_ptr<LentBrowser> lent;  // given with `cdpUrl` by the desktop host
};

struct ExecOutcome {
    std::string text;
    bool isError = false;
    std::optional<ScriptResult> result;
    bool operator==(const ExecOutcome&) const = default;
};

// Runs board scripts, each once per request, and keeps what its runs share: the stops of
// their children in progress, so that a stop ends them all, and the script locks they hold.
// One per engine; it must outlive its runs.
class ScriptRunner {
public:
    ScriptRunner() = default;
    ScriptRunner(const ScriptRunner&) = delete;
    ScriptRunner& operator=(const ScriptRunner&) = delete;

    // Runs the script and gives its outcome. Refusals, start failures, time-outs and missing
    // results are outcomes; only a folder or run record that cannot be written throws
    // FileError.
    boost::asio::awaitable<ExecOutcome> exec(ExecOptions options);
    // Ends the process tree of every run in progress, without waiting.
    void killAll();

    ScriptLocks& locks() { return _locks; }

private:
    std::map<std::uint64_t, std::function<void()>> _children;
    std::uint64_t _childCounter = 0;
    ScriptLocks _locks;
};

// The scripts of a scripts root, in order of folder name ("lib", hidden and set-aside
// folders, and folders without a readable "script.json", left out).
std::vector<Script> loadScripts(const std::string& scriptsRoot);

// The entry file of a script, when `entry` names a path that stays inside the script folder
// once links are resolved; none otherwise. Saving a manifest checks its entry with this too.
std::optional<std::string> entryFile(const std::string& scriptFolder, const std::string& entry);

// The child's whole environment (later rules win): the engine's environment without
// "VELKA_SCRIPT_SECRETS", the manifest's "setEnv", the secrets map without its
// "__MISSING__" keys, then the run's own variables.
platform::Environment scriptEnvironment(const ExecOptions& options, const std::string& runFolder,
                                        platform::Environment engine);

// The time limit of a manifest in its decimal text ("10", "0.5").
std::string minutesText(const Number& minutes);

}  // namespace velka
