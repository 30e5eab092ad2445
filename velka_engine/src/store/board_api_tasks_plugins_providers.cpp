#include "store/board_api_tasks_plugins_providers.hpp"

#include "store/board_api.hpp"
#include "store/board_tasks.hpp"
#include "store/name_limits.hpp"
#include "store/persistence.hpp"
#include "store/store.hpp"
#include "store/task_files.hpp"
#include "store/task_index.hpp"
#include "store/task_views.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <optional>
#include <set>

namespace velka::board_api {

namespace {

// Reference to value, gathered while the board changes; an empty value removes the
// reference. Handed to the vault in one call once the board was written.
using VaultWrites = SecretList;

void writeVault(const VaultWrites& writes) {
    if (!writes.empty()) vault().setMany(writes);
}

bool hasValue(std::string_view ref) { return !ref.empty() && vault().get(ref).has_value(); }

std::optional<std::string> noneWhenEmpty(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    return text;
}

// Whether the vault can tell which stored references still have values. While it is not
// open it cannot, and neither could the sender of a change: a task's secret names are listed
// only when their values can be read, so after a restart (the vault is locked until the
// passphrase is given again) every client sends a task without them.
bool vaultCanTell() { return vault().isOpen(); }

// The task with the secret references its sent secrets make of those of the task it replaces
// (or of none), gathering the vault writes they need. While the vault cannot tell, every
// stored reference stays unless the sender removes it with empty text.
TaskRecord withSecrets(TaskRecord task, const SecretValues& secrets, const TaskRecord* stored, VaultWrites& writes) {
    const bool canTell = vaultCanTell();
    TextMap refs;
    if (!canTell && stored) refs = stored->secretRefs;
    for (const auto& [name, value] : secrets) {
        const std::string ref = taskRef(task.id, name);
        if (!value) {
            const std::string* kept = stored ? stored->secretRefs.find(name) : nullptr;
            if (canTell && kept && hasValue(*kept)) refs.set(name, *kept);
        } else if (value->empty()) {
            writes.emplace_back(ref, "");
            refs.erase(name);
        } else {
            writes.emplace_back(ref, *value);
            refs.set(name, ref);
        }
    }
    task.secretRefs = std::move(refs);
    return TaskRecord::settled(std::move(task));
}

std::vector<TaskRecord>::iterator findTask(std::vector<TaskRecord>& tasks, std::string_view id) {
    return std::find_if(tasks.begin(), tasks.end(), [&](const TaskRecord& t) { return t.id == id; });
}

// The cached board's model records, keeping those of the tasks in play: the run loop reads
// the tasks of the columns bots start work in (the chief's "todo" when it has none stored).
TaskViews& boardViews(const Config& board) {
    std::vector<std::string> startColumns{"todo"};
    for (const auto& bot : board.bots) startColumns.push_back(bot.startColumnId);
    std::sort(startColumns.begin(), startColumns.end());
    startColumns.erase(std::unique(startColumns.begin(), startColumns.end()), startColumns.end());
    TaskViews& views = detail::_taskViews();
    views.keepIn(std::move(startColumns));
    return views;
}

// The position of the first task of the cached board with this id, found through its index.
std::optional<std::size_t> positionOf(std::string_view id) {
    const TaskIndex& index = detail::_taskIndex();
    return index.first(detail::_config().tasks, id);
}

std::vector<PluginRecord>::iterator findPlugin(std::vector<PluginRecord>& plugins, std::string_view id) {
    return std::find_if(plugins.begin(), plugins.end(), [&](const PluginRecord& p) { return p.id == id; });
}

// The secrets a patch sends; without "secrets", every secret the task has stays (when the
// vault still holds it).
SecretValues secretsOfPatch(const TaskRecord& stored, const Json& fields) {
    if (fields.is_object())
        if (auto sent = fields.find("secrets"); sent != fields.end() && sent->is_object()) return secretValuesFrom(*sent);
    SecretValues kept;
    for (const auto& [name, ref] : stored.secretRefs) kept.emplace_back(name, std::nullopt);
    return kept;
}

// The plug-in's envName after secrets were added: kept when it names one of them, else the
// first name just added, when there is one.
std::string envNameAfter(const PluginRecord& plugin, const TextMap& refs, const std::vector<std::string>& added) {
    if (!plugin.envName.empty() && refs.contains(plugin.envName)) return plugin.envName;
    if (!added.empty()) return added.front();
    return plugin.envName;
}

// Changes the one task of the cached board that `taskId` names: `change` says whether it
// changed anything, and gives the names the task's file could take before. Only the files
// the change can move are written after.
using OneTaskChange = std::function<bool(Config&, TaskIndex&, std::vector<std::string>& formerNames)>;
void changeOneTask(std::string_view taskId, const OneTaskChange& change) {
    std::vector<std::string> formerNames;
    bool changed = false;
    detail::_mutateRecords(
        [&](Config& config) { changed = change(config, detail::_taskIndex(), formerNames); },
        [&](Config& config) {
            if (changed) persistence::syncTaskFilesAround(config.tasks, detail::_taskIndex(), taskId, formerNames);
        });
}

// The task at `at` becomes `record`, with what is kept beside the tasks in step.
void replaceTask(Config& config, TaskIndex& index, std::size_t at, TaskRecord record,
                 std::vector<std::string>& formerNames) {
    TaskRecord& stored = config.tasks[at];
    formerNames = persistence::taskFileCandidates(stored);
    index.replaced(stored, record, at);
    stored = std::move(record);
    detail::_taskViews().replaced(at);
}

}  // namespace

std::string taskRef(std::string_view taskId, std::string_view name) {
    std::string ref = "task.";
    ref.append(taskId).append(".").append(name);
    return ref;
}

// ---- tasks ----

std::vector<TaskRecord> loadTasks() { return detail::_config().tasks; }

Json loadTasksJson() {
    Json out = Json::array();
    for (const auto& task : detail::_config().tasks) out.push_back(task.outwardJson(secretNamesWithValues(task)));
    return out;
}

std::optional<TaskRecord> loadTask(std::string_view taskId) {
    auto at = positionOf(taskId);
    if (!at) return std::nullopt;
    return detail::_config().tasks[*at];
}

std::vector<TaskRecord> loadTasksIn(const std::function<bool(std::string_view columnId)>& wanted) {
    std::vector<TaskRecord> out;
    for (const auto& task : detail::_config().tasks)
        if (wanted(task.columnId)) out.push_back(task);
    return out;
}

std::vector<std::string> taskIds() {
    std::vector<std::string> out;
    out.reserve(detail::_config().tasks.size());
    for (const auto& task : detail::_config().tasks) out.push_back(task.id);
    return out;
}

bool hasTask(std::string_view taskId) { return positionOf(taskId).has_value(); }

std::vector<std::string> taskSecretNames(std::string_view taskId) {
    auto at = positionOf(taskId);
    if (!at) return {};
    return secretNamesWithValues(detail::_config().tasks[*at]);
}

TaskList taskList(std::string_view fallbackCategory, const Clock& clock) {
    const Config& board = detail::_config();
    return boardViews(board).list(board.tasks, fallbackCategory, clock);
}

TaskList taskListWhere(const std::function<bool(const TaskRecord&)>& wanted, std::string_view fallbackCategory,
                       const Clock& clock) {
    const Config& board = detail::_config();
    return boardViews(board).where(board.tasks, wanted, fallbackCategory, clock);
}

TaskList scheduledTaskList(std::string_view fallbackCategory, const Clock& clock) {
    const TaskIndex& index = detail::_taskIndex();
    const Config& board = detail::_config();
    return boardViews(board).scheduled(board.tasks, index, fallbackCategory, clock);
}

const std::vector<TaskRecord>& taskRecords() { return detail::_config().tasks; }

std::shared_ptr<const Task> taskView(std::string_view taskId, std::string_view fallbackCategory, const Clock& clock) {
    auto at = positionOf(taskId);
    if (!at) return nullptr;
    const Config& board = detail::_config();
    return boardViews(board).at(board.tasks, *at, fallbackCategory, clock);
}

void createTask(const SentTask& sent) {
    VaultWrites writes;
    changeOneTask(sent.task.id, [&](Config& config, TaskIndex& index, std::vector<std::string>& formerNames) {
        auto at = index.first(config.tasks, sent.task.id);
        // Refused before the board changes, so no later write of the tasks can fail on it.
        if (!at || config.tasks[*at].number != sent.task.number)
            name_limits::requireTaskFileName(sent.task.id, sent.task.number);
        if (at) {
            replaceTask(config, index, *at, withSecrets(sent.task, sent.secrets, &config.tasks[*at], writes), formerNames);
        } else {
            config.tasks.push_back(withSecrets(sent.task, sent.secrets, nullptr, writes));
            index.appended(config.tasks.back());
            detail::_taskViews().appended();
        }
        return true;
    });
    writeVault(writes);
}

void patchTask(std::string_view taskId, const Json& fields) {
    VaultWrites writes;
    changeOneTask(taskId, [&](Config& config, TaskIndex& index, std::vector<std::string>& formerNames) {
        auto at = index.first(config.tasks, taskId);
        if (!at) return false;
        const TaskRecord& stored = config.tasks[*at];
        TaskRecord record = TaskRecord::patched(stored, fields, record_fields::References::ignored);
        record.id = stored.id;
        if (record.number != stored.number) name_limits::requireTaskFileName(record.id, record.number);
        record = withSecrets(std::move(record), secretsOfPatch(stored, fields), &stored, writes);
        replaceTask(config, index, *at, std::move(record), formerNames);
        return true;
    });
    writeVault(writes);
}

void removeTask(std::string_view taskId) {
    changeOneTask(taskId, [&](Config& config, TaskIndex& index, std::vector<std::string>& formerNames) {
        auto at = index.first(config.tasks, taskId);
        if (!at) return false;
        formerNames = persistence::taskFileCandidates(config.tasks[*at]);
        index.removed(config.tasks[*at], *at);
        config.tasks.erase(config.tasks.begin() + static_cast<std::ptrdiff_t>(*at));
        detail::_taskViews().removed(*at);
        return true;
    });
}

void saveTasks(const std::vector<SentTask>& sent) {
    VaultWrites writes;
    detail::_mutate(
        [&](Config& config) {
            std::set<std::pair<std::string_view, std::string_view>> known;
            for (const auto& task : config.tasks) known.emplace(task.id, task.number);
            for (const auto& [task, secrets] : sent) {
                if (!known.contains({task.id, task.number})) name_limits::requireTaskFileName(task.id, task.number);
            }
            std::vector<TaskRecord> next;
            next.reserve(sent.size());
            for (const SentTask& one : sent) {
                // The last stored task with the id is the one replaced.
                auto stored = std::find_if(config.tasks.rbegin(), config.tasks.rend(),
                                           [&](const TaskRecord& t) { return t.id == one.task.id; });
                next.push_back(
                    withSecrets(one.task, one.secrets, stored == config.tasks.rend() ? nullptr : &*stored, writes));
            }
            config.tasks = std::move(next);
        },
        {Section::tasks});
    writeVault(writes);
}

std::vector<std::string> adoptTaskSecrets(std::string_view taskId, std::string_view pluginId) {
    VaultWrites writes;
    std::vector<std::string> adopted;
    detail::_mutate(
        [&](Config& config) {
            auto task = findTask(config.tasks, taskId);
            auto plugin = findPlugin(config.plugins, pluginId);
            if (task == config.tasks.end() || plugin == config.plugins.end()) return;
            TextMap refs = plugin->envRefs;
            for (const auto& [name, ref] : task->secretRefs) {
                auto value = ref.empty() ? std::nullopt : vault().get(ref);
                if (!value) continue;
                std::string target = credentials::pluginRef(plugin->id, name);
                writes.emplace_back(target, *value);
                refs.set(name, target);
                adopted.push_back(name);
            }
            std::string envName = envNameAfter(*plugin, refs, adopted);
            *plugin = plugin->copyWith({.envName = std::move(envName), .envRefs = std::move(refs)});
        },
        {Section::plugins});
    writeVault(writes);
    return adopted;
}

// ---- plug-ins ----

std::vector<PluginRecord> loadPlugins() { return detail::_config().plugins; }

Json loadPluginsJson() {
    Json out = Json::array();
    for (const auto& plugin : detail::_config().plugins) {
        const std::string* ref = plugin.envRefs.find(plugin.envName);
        out.push_back(plugin.outwardJson(ref != nullptr && hasValue(*ref)));
    }
    return out;
}

void savePlugins(const std::vector<SentPlugin>& sent) {
    // A plug-in's folder is its only home: two plug-ins in one folder would leave one of them.
    std::vector<std::string> ids;
    for (const auto& [plugin, envValue] : sent) {
        name_limits::requireFolderName(name_limits::Kind::plugin, plugin.id);
        ids.push_back(plugin.id);
    }
    name_limits::requireOwnFolders(name_limits::Kind::plugin, ids, std::vector<bool>(ids.size(), true));
    VaultWrites writes;
    detail::_mutate(
        [&](Config& config) {
            std::vector<PluginRecord> next;
            next.reserve(sent.size());
            for (const auto& [update, envValue] : sent) {
                auto stored = findPlugin(config.plugins, update.id);
                const bool found = stored != config.plugins.end();
                TextMap refs = found ? stored->envRefs : TextMap();
                if (found && !stored->envName.empty() && stored->envName != update.envName) {
                    if (const std::string* old = refs.find(stored->envName)) {
                        writes.emplace_back(*old, "");
                        refs.erase(stored->envName);
                    }
                }
                if (!update.envName.empty()) {
                    const std::string ref = credentials::pluginRef(update.id, update.envName);
                    if (!envValue) {
                        if (!refs.contains(update.envName) && hasValue(ref)) refs.set(update.envName, ref);
                    } else if (envValue->empty()) {
                        refs.erase(update.envName);
                        writes.emplace_back(ref, "");
                    } else {
                        writes.emplace_back(ref, *envValue);
                        refs.set(update.envName, ref);
                    }
                }
                std::optional<std::string> label = update.label;
                if (!label && found) label = stored->label;
                next.push_back(PluginRecord{
                    .id = update.id,
                    .name = update.name,
                    .transport = update.transport == "http" ? "http" : "stdio",
                    .command = update.command,
                    .url = update.url,
                    .envName = update.envName,
                    .envRefs = std::move(refs),
                    .label = noneWhenEmpty(label),
                });
            }
            for (const auto& stored : config.plugins) {
                const bool kept = std::any_of(sent.begin(), sent.end(),
                                              [&](const SentPlugin& s) { return s.plugin.id == stored.id; });
                if (kept) continue;
                for (const auto& [name, ref] : stored.envRefs) writes.emplace_back(ref, "");
            }
            config.plugins = std::move(next);
        },
        {Section::plugins});
    writeVault(writes);
}

std::vector<std::string> setPluginSecrets(std::string_view pluginId, const EnvValues& values) {
    VaultWrites writes;
    std::vector<std::string> set;
    detail::_mutate(
        [&](Config& config) {
            auto plugin = findPlugin(config.plugins, pluginId);
            if (plugin == config.plugins.end()) return;
            TextMap refs = plugin->envRefs;
            for (const auto& [name, value] : values) {
                if (trimJs(name).empty()) continue;
                const std::string ref = credentials::pluginRef(plugin->id, name);
                if (!value.empty()) {
                    writes.emplace_back(ref, value);
                    refs.set(name, ref);
                    set.push_back(name);
                } else {
                    refs.erase(name);
                    writes.emplace_back(ref, "");
                }
            }
            std::string envName = envNameAfter(*plugin, refs, set);
            *plugin = plugin->copyWith({.envName = std::move(envName), .envRefs = std::move(refs)});
        },
        {Section::plugins});
    writeVault(writes);
    return set;
}

SecretMap revealPluginEnv(std::string_view pluginId) {
    SecretMap env;
    auto& plugins = detail::_config().plugins;
    auto plugin = findPlugin(plugins, pluginId);
    if (plugin == plugins.end()) return env;
    for (const auto& [name, ref] : plugin->envRefs) {
        if (ref.empty()) continue;
        if (auto value = vault().get(ref)) env.emplace(name, *value);
    }
    return env;
}

std::vector<std::string> pluginSecretRefs() {
    std::vector<std::string> refs;
    for (const auto& plugin : detail::_config().plugins)
        for (const auto& [name, ref] : plugin.envRefs)
            if (!ref.empty()) refs.push_back(ref);
    return refs;
}

// ---- providers ----

std::vector<StoredProvider> loadProviders() {
    std::vector<StoredProvider> out;
    for (const auto& provider : detail::_config().providers) {
        out.push_back(StoredProvider{
            .id = provider.id,
            .baseUrl = provider.baseUrl,
            .hasCredential = provider.credentialRef && hasValue(*provider.credentialRef),
        });
    }
    return out;
}

void saveProviders(const std::vector<ProviderUpdate>& updates) {
    VaultWrites writes;
    detail::_mutate(
        [&](Config& config) {
            std::vector<ProviderRecord> next;
            next.reserve(updates.size());
            for (const auto& update : updates) {
                const std::string ref = credentials::providerRef(update.id);
                std::optional<std::string> credentialRef;
                if (!update.credential) {
                    // Kept while it has a value, or while the vault cannot tell.
                    auto stored = std::find_if(config.providers.begin(), config.providers.end(),
                                               [&](const ProviderRecord& p) { return p.id == update.id; });
                    if (stored != config.providers.end() && stored->credentialRef &&
                        (!vaultCanTell() || hasValue(*stored->credentialRef)))
                        credentialRef = stored->credentialRef;
                } else if (!update.credential->empty()) {
                    writes.emplace_back(ref, *update.credential);
                    credentialRef = ref;
                } else {
                    writes.emplace_back(ref, "");
                }
                next.push_back(ProviderRecord{.id = update.id, .baseUrl = update.baseUrl, .credentialRef = credentialRef});
            }
            for (const auto& stored : config.providers) {
                const bool kept = std::any_of(updates.begin(), updates.end(),
                                              [&](const ProviderUpdate& u) { return u.id == stored.id; });
                if (!kept) writes.emplace_back(credentials::providerRef(stored.id), "");
            }
            config.providers = std::move(next);
        },
        {Section::core});
    writeVault(writes);
}

}  // namespace velka::board_api
