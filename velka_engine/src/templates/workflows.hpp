#pragma once
// Workflows: named bundles of the board's scripts, recordings, skills, bots, tasks and
// watchers, with the plug-ins and secrets they need and which board plug-in fills each
// plug-in role. One "workflow.json" per folder of "workflows"; the folder's name is the id.

#include "base/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velka {

// The kind of plug-in a role wants (a template id or a plug-in id) and how the role is shown.
struct PluginNeed {
    std::string kind;
    std::string label;
    bool operator==(const PluginNeed&) const = default;
};

struct WorkflowNeeds {
    // Role to need, in the file's order.
    std::vector<std::pair<std::string, PluginNeed>> plugins;
    // The vault references the workflow needs.
    std::vector<std::string> secrets;
    bool operator==(const WorkflowNeeds&) const = default;
};

struct Workflow {
    std::int64_t version = 1;
    // The folder's name; an "id" inside the file is written but not read.
    std::string id;
    std::string name;
    std::string description;
    std::vector<std::string> scripts;
    std::vector<std::string> recordings;
    std::vector<std::string> skills;
    std::vector<std::string> bots;
    std::vector<std::string> tasks;
    std::vector<std::string> watchers;
    WorkflowNeeds needs;
    // Role to the board plug-in that fills it, in the file's order; never an empty id.
    std::vector<std::pair<std::string, std::string>> bindings;

    // Lenient: a key of another kind reads as missing (see the implementation for each).
    static Workflow fromJson(std::string_view id, const Json& value);
    Json toJson() const;
    Workflow copyWith(std::vector<std::pair<std::string, std::string>> newBindings) const;
    // The binding of the role, or none.
    std::optional<std::string> bindingOf(std::string_view role) const;
    bool operator==(const Workflow&) const = default;
};

// One board plug-in with the id of the template it was built from, or none.
struct PluginKind {
    std::string id;
    std::optional<std::string> kind;
    bool operator==(const PluginKind&) const = default;
};

// The plug-in that fills a role, or the sentence that says why none does; exactly one is set.
struct PluginResolution {
    std::optional<std::string> plugin;
    std::optional<std::string> problem;
    bool operator==(const PluginResolution&) const = default;
};

// The board's workflows in folder order; folders whose file is missing or not JSON are
// skipped. Never fails.
std::vector<Workflow> loadWorkflows(const std::string& dataFolder);
// Writes the workflow's file (two-space JSON and one final line break) through a temporary
// file, making its folder first. Throws FileError.
void saveWorkflow(const std::string& dataFolder, const Workflow& workflow);

// Which board plug-in fills `role` for the script: the plug-in named by `wanted` itself, else
// the binding of the first workflow that holds the script, else the only plug-in of the
// wanted kind; otherwise a sentence saying why none does.
PluginResolution resolvePlugin(std::string_view scriptId, std::string_view role, std::string_view wanted,
                               const std::vector<Workflow>& workflows, const std::vector<PluginKind>& pluginKinds);

}  // namespace velka
