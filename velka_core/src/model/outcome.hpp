#pragma once
// The structured answer of one task run, and the strict JSON Schemas that make a model
// answer in that shape (the task outcome, one memory note, a drafted plug-in server).

#include "base/json.hpp"
#include "base/patch.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velka {

// What kind of result a run produced.
enum class Kind { plugin, skill, work, bot, tasks };

std::string_view nameOf(Kind kind);
// Lenient: trimmed, lower-cased, runs of blanks and "-" made "_"; anything unknown is work.
Kind readKind(std::string_view text);

// One follow-up task the model proposes.
struct ProposedTask {
    std::string title;
    std::string body;
    std::string assignTo;  // a bot's id or name, or empty
    bool testingRequired = false;

    static ProposedTask fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const ProposedTask&) const = default;
};

// One note a bot keeps for next time.
struct Memory {
    std::string id;
    std::string about;
    std::string kind = "work";  // "work" or "user"
    std::string body;

    static Memory fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const Memory&) const = default;
};

// One environment variable a drafted server reads.
struct EnvNameDraft {
    std::string name;
    std::string label;
    bool secret = false;

    static EnvNameDraft fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const EnvNameDraft&) const = default;
};

// A plug-in server drafted by a model.
struct PluginDraft {
    std::string name;
    std::string id;
    std::string envName;
    std::vector<EnvNameDraft> envNames;
    std::string command;
    std::string code;
    std::vector<std::string> notes;
    std::string filePath;
    std::vector<std::string> dependencies;
    std::string tests;

    static PluginDraft fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const PluginDraft&) const = default;
};

struct SkillOutcome {
    std::string id;
    std::string name;
    std::string description;
    std::string body;

    static SkillOutcome fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const SkillOutcome&) const = default;
};

struct BotOutcome {
    std::string name;
    std::string role;

    static BotOutcome fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const BotOutcome&) const = default;
};

// One tool call of a run, as the runner saw it.
struct ToolUse {
    std::string name;
    Json input;
    Json output;

    static ToolUse fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const ToolUse&) const = default;
};

struct TaskOutcome;

// The fields a copy changes; a field left out keeps its value.
struct TaskOutcomeChanges {
    std::optional<Kind> kind;
    std::optional<std::string> summary;
    std::optional<bool> failed;
    std::optional<std::string> error;
    Patch<PluginDraft> server;
    Patch<SkillOutcome> skill;
    Patch<BotOutcome> bot;
    Patch<std::vector<ProposedTask>> tasks;
    std::optional<std::vector<Memory>> remember;
    Patch<std::vector<ToolUse>> used;
};

// The structured answer of one task run.
struct TaskOutcome {
    Kind kind = Kind::work;
    std::string summary;
    bool failed = false;
    std::string error;
    std::optional<PluginDraft> server;
    std::optional<SkillOutcome> skill;
    std::optional<BotOutcome> bot;
    // An absent list and an empty list are different answers.
    std::optional<std::vector<ProposedTask>> tasks;
    std::vector<Memory> remember;
    // Filled in by the runner, never by the model.
    std::optional<std::vector<ToolUse>> used;

    // Throws TypeError for a text or list key of the wrong JSON type.
    static TaskOutcome fromJson(const Json& json);
    Json toJson() const;
    TaskOutcome copyWith(const TaskOutcomeChanges& changes) const;
    bool operator==(const TaskOutcome&) const = default;
};

namespace detail {
// Schema builders shared with the chat's own answer schema. Every object node requires all
// its properties and allows no others; a value that may be missing is required-but-nullable.
Json _string(std::string_view description);
Json _boolean(std::string_view description);
Json _array(Json items, std::string_view description);
// `properties` is an object of property name to node, in the order they are to stand; every
// property is required except those named in `optional`.
Json _object(Json properties, const std::vector<std::string>& optional = {});
Json _nullable(Json node, std::string_view description);
}  // namespace detail

// The three answer schemas, built at first use and shared afterwards.
const Json& outcomeSchema();
const Json& memorySchema();
const Json& draftSchema();

}  // namespace velka
