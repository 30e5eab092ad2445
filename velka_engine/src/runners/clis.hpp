#pragma once
// The coding-assistant command lines a bot's work can run through: what each one is called,
// where its executable may be, the models it offers, how its output is read, how the prompt
// and the system prompt reach it, and how its argument list is built. The table is fixed at
// build time. Also finds a tool's executable on this machine and lists the tools.

#include "base/json.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velka::clis {

// How the tool's standard output is read: one JSON event per line, or the whole text.
enum class Reads { streamJson, text };
// How the task prompt reaches the tool: written to its standard input, or in its arguments.
enum class PromptVia { stdin_, argv };
// How the system prompt reaches the tool: a file named on the command line, or in its arguments.
enum class SystemVia { file, argv };

// A model a tool offers; an empty id means the tool's own default.
struct CliModel {
    std::string id;
    std::string name;

    // Lenient: a missing field or one of the wrong JSON type reads as empty.
    static CliModel fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const CliModel&) const = default;
};

// What an argument builder is given.
struct CliArgs {
    std::string prompt;
    // Empty for the tool's own default.
    std::string model;
    std::string system;
    // The written "system-prompt.txt", only for a tool that reads its system prompt from a file.
    std::optional<std::string> systemFile;
    // The run's "plugin.json", only when the run has plug-in servers.
    std::optional<std::string> mcpConfig;
    std::vector<std::string> allow;
    std::vector<std::string> deny;
    // Folders the run may read and write beyond its run folder.
    std::vector<std::string> reach;
    // The answer's JSON Schema, without its "$schema" key.
    Json schema = Json::object();
    // Look but change nothing.
    bool plan = false;

    bool operator==(const CliArgs&) const = default;
};

// One row of the table.
struct CliTool {
    std::string id;
    std::string label;
    // Where to look for the executable, in order; computed at each call from the environment.
    std::function<std::vector<std::string>()> candidates;
    std::vector<CliModel> models;
    // Whether this system has been tried against the tool; the others show as untested.
    bool verified = false;
    Reads reads = Reads::text;
    PromptVia promptVia = PromptVia::argv;
    SystemVia systemVia = SystemVia::argv;
    // The argument list, without the executable.
    std::function<std::vector<std::string>(const CliArgs&)> args;
};

// A tool as the application lists it.
struct CliListing {
    std::string id;
    std::string label;
    std::vector<CliModel> models;
    bool verified = false;
    bool installed = false;

    // Lenient like `CliModel::fromJson`; booleans are true only when exactly true.
    static CliListing fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const CliListing&) const = default;
};

// The table: exactly five rows, built once on first use.
const std::vector<CliTool>& clis();
// The row with exactly this id; the first row ("claude-code") for any other id.
const CliTool& cliById(std::string_view id);
// The full path of the tool's executable on this machine, asked afresh at every call.
std::optional<std::string> binaryFor(std::string_view id);
// One listing per row, in table order.
std::vector<CliListing> listClis();

// "HOME", else "USERPROFILE", else the current working folder.
std::string _homeFolder();
// The names to try for one path: the path alone when it already ends with one of the
// executable endings, else the path, the path with ".exe", then with each other ending.
std::vector<std::string> _namesToTry(const std::string& path);

}  // namespace velka::clis
