#pragma once
// What the rest of the engine needs of the board's scripts: the scripts themselves, the
// secrets map of each script (vault values and the settings of the plug-ins that fill its
// roles), the list of the scripts' own secrets as the settings show them, every vault
// reference the scripts name, and which template each board plug-in was built from.

#include "base/json.hpp"
#include "formats/script_format.hpp"
#include "templates/workflows.hpp"
#include "runners/runners.hpp"

#include <map>
#include <string>
#include <vector>

namespace velka {

// One of the scripts' own secrets as the settings list shows it.
struct ScriptSecret {
    std::string ref;
    std::string label;
    std::string hint;
    std::string help;
    std::string group;
    std::vector<std::string> usedBy;  // display names of the scripts naming it, each once
    bool set = false;

    Json toJson() const;
    bool operator==(const ScriptSecret&) const = default;
};

// A script's secrets map: variable to value, role + "__" + setting to a plug-in setting, and
// "__MISSING__" + role to why no plug-in fills the role.
using ScriptSecretMap = std::map<std::string, std::string>;

// The board's scripts (the store made ready first).
std::vector<Script> listScripts(const runners::RunnerParts& parts);
// Each given script's id to its secrets map, in the given order.
std::vector<std::pair<std::string, ScriptSecretMap>> scriptSecrets(const runners::RunnerParts& parts, const std::vector<Script>& scripts);
// The same as one JSON object, the form the scripts shim is handed.
Json scriptSecretsJson(const runners::RunnerParts& parts, const std::vector<Script>& scripts);
// The "script." references of the board's scripts, sorted by group, then label.
std::vector<ScriptSecret> scriptSecretList(const runners::RunnerParts& parts);
// Every vault reference the board's scripts name, each once, first occurrence kept.
std::vector<std::string> scriptRefs(const runners::RunnerParts& parts);
// One entry per board plug-in in board order, with the template it was built from.
std::vector<PluginKind> pluginKinds(const runners::RunnerParts& parts);

// The scripts the shim can run: it is never lent the board's browser, so a script that works
// in the browser is refused there and is given no secrets.
std::vector<Script> shimScripts(const std::vector<Script>& scripts);

// A variable name made readable: "API_KEY" gives "Api key".
std::string _readable(std::string_view variable);

}  // namespace velka
