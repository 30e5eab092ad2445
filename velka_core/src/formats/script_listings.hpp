#pragma once
// The application's records of the engine's script and workflow listings ("scripts:load",
// "scripts:list", "workflows:list"), and how long ago a run was.
//
// Readers: a missing key or null takes the default; a text, number or list of the wrong JSON
// type throws TypeError (and with it the whole listing); lists of texts fail on an element
// that is not a text; lists of records skip elements that are not objects; keys holding an
// object are lenient, except a workflow row's "missing".

#include "base/clock.hpp"
#include "base/json.hpp"
#include "formats/script_format.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velka {

// One run of a script as listed.
struct ScriptRun {
    std::string runId;
    std::string at;  // when it started, ISO-8601
    Verdict verdict = Verdict::failed;
    std::string summary;

    static ScriptRun fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const ScriptRun&) const = default;
};

// One script as "scripts:load" answers it.
struct LoadedScript {
    std::string id;
    bool readOnly = false;     // the shared library of script code
    std::optional<Json> json;  // the manifest as stored
    std::vector<std::string> files;
    std::vector<ScriptRun> runs;

    static LoadedScript fromJson(const Json& json);
    bool operator==(const LoadedScript&) const = default;
};

struct Named {
    std::string id;
    std::string name;

    static Named fromJson(const Json& json);
    bool operator==(const Named&) const = default;
};

// One plug-in role of a script; `problem` says why it cannot be filled, empty when it can.
struct ScriptUse {
    std::string problem;

    static ScriptUse fromJson(const Json& json);
    bool operator==(const ScriptUse&) const = default;
};

// How many of the script's secrets the vault holds, of how many it names.
struct SecretCount {
    std::int64_t set = 0;
    std::int64_t total = 0;

    static SecretCount fromJson(const Json& json);
    bool operator==(const SecretCount&) const = default;
};

// One row of "scripts:list".
struct ScriptRow {
    std::string id;
    std::string name;
    std::optional<Named> workflow;
    std::vector<ScriptUse> uses;
    SecretCount secrets;
    std::optional<ScriptRun> lastRun;

    static ScriptRow fromJson(const Json& json);
    bool operator==(const ScriptRow&) const = default;
};

// The ids of a workflow's parts that the board does not have.
struct WorkflowMissing {
    std::vector<std::string> scripts;
    std::vector<std::string> recordings;
    std::vector<std::string> skills;
    std::vector<std::string> bots;
    std::vector<std::string> tasks;
    std::vector<std::string> watchers;

    static WorkflowMissing fromJson(const Json& json);
    bool operator==(const WorkflowMissing&) const = default;
};

// One plug-in role a workflow needs.
struct WorkflowPlugin {
    std::string role;
    std::string kind;
    std::string label;
    std::string chosen;  // the plug-in the workflow is bound to, "" when none
    std::string using_;  // the plug-in the role resolves to now ("using")
    std::string problem;
    std::vector<std::string> candidates;

    static WorkflowPlugin fromJson(const Json& json);
    bool operator==(const WorkflowPlugin&) const = default;
};

// One secret a workflow needs.
struct WorkflowSecret {
    std::string ref;
    bool set = false;

    static WorkflowSecret fromJson(const Json& json);
    bool operator==(const WorkflowSecret&) const = default;
};

// One element of "workflows:list".
struct WorkflowRow {
    std::string id;
    std::string name;
    std::string description;
    std::vector<std::string> scripts;
    std::vector<std::string> recordings;
    std::vector<std::string> skills;
    std::vector<std::string> bots;
    std::vector<std::string> tasks;
    std::vector<std::string> watchers;
    WorkflowMissing missing;
    std::vector<WorkflowPlugin> plugins;
    std::vector<WorkflowSecret> secrets;

    static WorkflowRow fromJson(const Json& json);
    bool operator==(const WorkflowRow&) const = default;
};

// A short text of how long ago a time was ("just now", "5 min ago", "2 h ago", "3 d ago");
// "" for a text that is no date and time.
std::string ago(std::string_view isoTime, const Clock& clock = systemClock());

}  // namespace velka
