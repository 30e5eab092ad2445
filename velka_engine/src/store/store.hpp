#pragma once
// The board in memory: `Config`, the one mutable aggregate of the engine, and the records
// that exist only inside the engine because they carry vault references in place of secrets.
// No record here ever holds a secret value.
//
// Every reader here is lenient: a value of the wrong JSON type counts as missing.

#include "store/api_forms.hpp"
#include "store/record_fields.hpp"
#include "base/json.hpp"
#include "base/patch.hpp"
#include "model/roles.hpp"
#include "model/types.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velka {

// A small map of text to text that keeps the order its entries were added in (the order of
// the JSON object it was read from), as secret name to vault reference.
class TextMap {
public:
    using Entry = std::pair<std::string, std::string>;

    TextMap() = default;
    TextMap(std::initializer_list<Entry> entries);

    // The value under `key`, or nullptr.
    const std::string* find(std::string_view key) const;
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    // Replaces the value where the key stands, or appends the entry.
    void set(std::string key, std::string value);
    // Whether the key was there.
    bool erase(std::string_view key);
    std::vector<std::string> keys() const;

    bool empty() const { return _entries.empty(); }
    std::size_t size() const { return _entries.size(); }
    auto begin() const { return _entries.begin(); }
    auto end() const { return _entries.end(); }

    // An object whose values are all texts; anything else, or one value that is not a text,
    // reads as empty.
    static TextMap fromJson(const Json& value);
    Json toJson() const;
    bool operator==(const TextMap&) const = default;

private:
    std::vector<Entry> _entries;
};

// ---- task ----

struct TaskRecordChanges;

// A task as the engine keeps it; its file is one of the task files of the data folder. It is
// the task's one form: the board hands it out and takes it in through its field list.
struct TaskRecord {
    std::string id;
    // "TASK-" and a counter.
    std::string number;
    std::string categoryId;
    std::string title;
    std::string body;
    std::string implementation;
    std::string acceptance;
    bool testingRequired = true;
    // The last failure, empty when none.
    std::string error;
    OptionalText botId;
    std::string columnId = "backlog";
    // Secret name to vault reference ("task.", the task id, "." and the name).
    TextMap secretRefs;
    // Oldest first.
    std::vector<StoredComment> comments;
    // Kept exactly as read; null when none.
    Json recurrence;
    Json dependency;
    // ISO-8601 time of the last run.
    OptionalText lastRunAt;
    // None or never empty text.
    OptionalText watch;
    OptionalText model;
    OptionalText machineId;

    // The fields in the order of the form (see record_fields); the file puts "testingRequired"
    // and "error" after "dependency".
    template <class Self, class Visit>
    static void visitFields(Self& task, record_fields::Form form, Visit&& visit) {
        using record_fields::Form;
        using record_fields::WhenNone;
        visit("id", task.id);
        visit("number", task.number);
        visit("categoryId", task.categoryId);
        visit("title", task.title);
        visit("body", task.body);
        visit("implementation", task.implementation);
        visit("acceptance", task.acceptance);
        if (form == Form::outward) {
            visit("testingRequired", task.testingRequired);
            visit("error", task.error);
        }
        visit("botId", task.botId, WhenNone::null);
        visit("columnId", task.columnId);
        visit("secretRefs", task.secretRefs);
        visit("comments", task.comments);
        visit("recurrence", task.recurrence);
        visit("dependency", task.dependency);
        if (form == Form::file) {
            visit("testingRequired", task.testingRequired);
            visit("error", task.error);
        }
        visit("lastRunAt", task.lastRunAt, WhenNone::null);
        visit("watch", task.watch, WhenNone::omitted);
        visit("model", task.model, WhenNone::omitted);
        visit("machineId", task.machineId, WhenNone::omitted);
    }

    static TaskRecord fromJson(const Json& json);
    // The task with a watch, model or machine of empty text made none.
    static TaskRecord settled(TaskRecord task);
    // `base` with the fields sent laid over it (see record_fields::Reader); a watch, model or
    // machine sent as empty text becomes none. Every change of a task is read by this.
    static TaskRecord patched(TaskRecord base, const Json& fields, record_fields::References references);
    // The task file's object.
    Json toJson() const;
    // The task file's text: `dumpFile(toJson())`, written straight from the fields.
    std::string fileText() const;
    // The task as the board hands it out: `secretNames` (those of its secrets that have a
    // value) stand in place of its references.
    Json outwardJson(const std::vector<std::string>& secretNames) const;
    TaskRecord copyWith(const TaskRecordChanges& changes) const;
    bool operator==(const TaskRecord&) const = default;
};

// A task sent to be created or saved: its fields, and new values for its secrets in the
// order sent (none keeps the stored value, empty text removes it). Its `secretRefs` are not
// read: the task operations make them from `secrets`.
struct SentTask {
    TaskRecord task;
    SecretValues secrets;

    // A missing column is empty text here, not the file's "backlog".
    static SentTask fromJson(const Json& json);
    bool operator==(const SentTask&) const = default;
};

// Secret names with a text value or null, in order; entries of any other type are dropped.
SecretValues secretValuesFrom(const Json& value);

// What TaskRecord::copyWith may change, in the record's field order. `botId` can be given
// as `none` to unassign the task.
struct TaskRecordChanges {
    std::optional<std::string> categoryId;
    Patch<std::string> botId;
};

// ---- plug-in ----

struct PluginRecordChanges;

// A plug-in as the engine keeps it, in its folder's "server.json"; its one form.
struct PluginRecord {
    std::string id;
    std::string name;
    // "stdio" or "http".
    std::string transport = "stdio";
    // The command line of a "stdio" server.
    std::string command;
    // The address of an "http" server.
    std::string url;
    // The environment variable that carries the plug-in's secret, empty when none.
    std::string envName;
    // Environment variable name to vault reference ("mcp.", the plug-in id, "." and the name).
    TextMap envRefs;
    // None or never empty text.
    std::optional<std::string> label;

    // The fields in the order of every form (see record_fields).
    template <class Self, class Visit>
    static void visitFields(Self& plugin, record_fields::Form, Visit&& visit) {
        visit("id", plugin.id);
        visit("name", plugin.name);
        visit("transport", plugin.transport);
        visit("command", plugin.command);
        visit("url", plugin.url);
        visit("envName", plugin.envName);
        visit("envRefs", plugin.envRefs);
        visit("label", plugin.label, record_fields::WhenNone::omitted);
    }

    // `fallbackId` (the folder's name) stands in for a missing "id" or "name".
    static PluginRecord fromJson(const Json& json, std::string_view fallbackId);
    Json toJson() const;
    // The plug-in as the board hands it out: whether the vault holds a value for its variable
    // stands in place of its references.
    Json outwardJson(bool hasEnvValue) const;
    PluginRecord copyWith(const PluginRecordChanges& changes) const;
    bool operator==(const PluginRecord&) const = default;
};

// A plug-in sent to be saved: its fields (its `envRefs` are not read: the plug-in operations
// keep the stored ones), and a new value for its variable (none keeps the stored value,
// empty text removes it). Its transport is checked by the operations, and its label is kept
// as sent: empty text clears the stored label, none keeps it.
struct SentPlugin {
    PluginRecord plugin;
    std::optional<std::string> envValue;

    static SentPlugin fromJson(const Json& json);
    bool operator==(const SentPlugin&) const = default;
};

// What PluginRecord::copyWith may change.
struct PluginRecordChanges {
    std::optional<std::string> command;
    std::optional<std::string> envName;
    std::optional<TextMap> envRefs;
};

// ---- provider ----

struct ProviderRecord {
    std::string id;
    std::string baseUrl;
    // The vault reference of the credential ("provider." and the id).
    std::optional<std::string> credentialRef;

    // The fields in the order of every form (see record_fields).
    template <class Self, class Visit>
    static void visitFields(Self& provider, record_fields::Form, Visit&& visit) {
        visit("id", provider.id);
        visit("baseUrl", provider.baseUrl);
        visit("credentialRef", record_fields::vaultRef(provider.credentialRef));
    }

    static ProviderRecord fromJson(const Json& json);
    Json toJson() const;
    // The provider as the board hands it out: whether the vault holds its credential stands in
    // place of its reference.
    Json outwardJson(bool hasCredential) const;
    bool operator==(const ProviderRecord&) const = default;
};

// A provider sent to be saved: its fields (its reference is not read: the provider operations
// keep or make it), and a new credential (none keeps the stored one while the vault holds it,
// empty text removes it).
struct SentProvider {
    ProviderRecord provider;
    std::optional<std::string> credential;

    static SentProvider fromJson(const Json& json);
    // As a client sends it: the credential, null when none, where the reference would stand.
    Json toJson() const;
    bool operator==(const SentProvider&) const = default;
};

// ---- the board ----

// A role as kept in the core file and taken by "roles:save": each field text, a missing or
// non-text value giving empty text, but "start" "todo" and "done" "done".
StoredRole storedRoleFromJson(const Json& json);

// The whole board of one data folder. Its fields are reassigned and its lists changed in
// place by the board operations; nothing else is mutable in the store.
struct Config {
    std::optional<std::string> userName;
    std::optional<std::string> userAvatar;
    std::optional<std::string> userLastName;
    std::optional<std::string> userEmail;
    // Every column of every category's board.
    std::vector<StoredColumn> columns;
    // The chief of staff first.
    std::vector<StoredBot> bots;
    std::vector<TaskRecord> tasks;
    std::vector<ProviderRecord> providers;
    std::vector<PluginRecord> plugins;
    std::vector<StoredSkill> skills;
    // The board's own role table; none when it has none of its own.
    std::optional<std::vector<StoredRole>> roles;
    // None when they have not been set.
    std::optional<std::vector<Category>> categories;

    // The core file's object: "version" 5, the person's details, columns, bots, providers,
    // roles and categories. Tasks, plug-ins and skills have files of their own.
    Json coreJson() const;
    // The board from a core file's object; its tasks, plug-ins and skills are empty.
    static Config fromCoreJson(const Json& json);
    // The core object followed by "tasks", "plugins" and "skills": the whole board in one
    // object, which no file of the data folder has.
    Json toJson() const;
    bool operator==(const Config&) const = default;
};

}  // namespace velka
