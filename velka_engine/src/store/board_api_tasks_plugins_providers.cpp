/*
 * Changes and reads the tasks, plug-ins and providers of the cached board, while secret values go
 * to the vault and the records carry references. A save builds its new records inside a mutation
 * callback, gathers the vault writes there, and hands them over once the mutation has returned, so
 * a callback that throws leaves the vault as it was. Changes to a single task go through
 * changeOneTask, which needs the task list, the TaskIndex and the TaskViews to move together.
 * Saves of a whole list replace it and name the section to write. An absent secret means "keep",
 * empty text means "remove".
 */
#include "store/board_api_tasks_plugins_providers.hpp"

#include "store/board_store.hpp"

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

// Called after the mutation has returned. With nothing gathered the vault is not called at all, so
// a change without secrets does not depend on its state.
void writeVault(Store& store, const VaultWrites& writes) {
    if (!writes.empty()) store.vault().setMany(writes);
}

// An empty reference counts as no value and is not looked up.
bool hasValue(Store& store, std::string_view ref) { return !ref.empty() && store.vault().get(ref).has_value(); }

// Folds empty text into "none", so a record holds one form of "not set"; savePlugins uses it to
// let empty text clear a label.
std::optional<std::string> noneWhenEmpty(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    return text;
}

// Whether the vault can tell which stored references still have values. While it is not
// open it cannot, and neither could the sender of a change: a task's secret names are listed
// only when their values can be read, so after a restart (the vault is locked until the
// passphrase is given again) every client sends a task without them.
bool vaultCanTell(Store& store) { return store.vault().isOpen(); }

// The task with the secret references its sent secrets make of those of the task it replaces
// (or of none), gathering the vault writes they need. While the vault cannot tell, every
// stored reference stays unless the sender removes it with empty text.
TaskRecord withSecrets(Store& store, TaskRecord task, const SecretValues& secrets, const TaskRecord* stored, VaultWrites& writes) {
    // Asked once, so that every secret of this task is judged by the same answer.
    const bool canTell = vaultCanTell(store);
    TextMap refs;
    // With a vault that cannot tell, the stored references are the starting point and the loop
    // only adds or removes. Otherwise the set starts empty and a secret the sender leaves out
    // loses its reference.
    if (!canTell && stored) refs = stored->secretRefs;
    // Say the task t1 has secrets A and B, and the sender gives A without a value and C with "x".
    // With an open vault the result is A (if it still has a value) and C, and B is dropped. With a
    // locked vault it is A, B and C, where C refers to "task.t1.C".
    for (const auto& [name, value] : secrets) {
        const std::string ref = taskRef(task.id, name);
        if (!value) {
            // A name without a value keeps the stored reference as it stands, not one built anew
            // from the id. A name the stored task does not have is passed over, since there is
            // nothing to keep.
            const std::string* kept = stored ? stored->secretRefs.find(name) : nullptr;
            if (canTell && kept && hasValue(store, *kept)) refs.set(name, *kept);
        } else if (value->empty()) {
            // The removal is queued even when the task had no such reference.
            writes.emplace_back(ref, "");
            refs.erase(name);
        } else {
            writes.emplace_back(ref, *value);
            refs.set(name, ref);
        }
    }
    // Whatever references came with the sent record are replaced here, so a sender cannot point a
    // task at another vault entry. This has to come before settled, which then works on the
    // complete record.
    task.secretRefs = std::move(refs);
    return TaskRecord::settled(std::move(task));
}

// Gives the first match in board order, or end() when there is none; callers must compare before
// they dereference.
std::vector<TaskRecord>::iterator findTask(std::vector<TaskRecord>& tasks, std::string_view id) {
    return std::find_if(tasks.begin(), tasks.end(), [&](const TaskRecord& t) { return t.id == id; });
}

// The cached board's model records, keeping those of the tasks in play: the run loop reads
// the tasks of the columns bots start work in (the chief's "todo" when it has none stored).
TaskViews& boardViews(Store& store, const Config& board) {
    std::vector<std::string> startColumns{"todo"};
    for (const auto& bot : board.bots) startColumns.push_back(bot.startColumnId);
    // unique only drops neighbours that are equal, so the sort has to come first.
    std::sort(startColumns.begin(), startColumns.end());
    startColumns.erase(std::unique(startColumns.begin(), startColumns.end()), startColumns.end());
    TaskViews& views = detail::_taskViews(store);
    views.keepIn(std::move(startColumns));
    return views;
}

// The position of the first task of the cached board with this id, found through its index.
std::optional<std::size_t> positionOf(Store& store, std::string_view id) {
    // The index speaks of positions in the cached task list, so both must come from the same store
    // and the position holds only until that list changes.
    const TaskIndex& index = detail::_taskIndex(store);
    return index.first(detail::_config(store).tasks, id);
}

std::vector<PluginRecord>::iterator findPlugin(std::vector<PluginRecord>& plugins, std::string_view id) {
    return std::find_if(plugins.begin(), plugins.end(), [&](const PluginRecord& p) { return p.id == id; });
}

// The secrets a patch sends; without "secrets", every secret the task has stays (when the
// vault still holds it).
SecretValues secretsOfPatch(const TaskRecord& stored, const Json& fields) {
    // A "secrets" field that is not an object is treated as if it had not been sent.
    if (fields.is_object())
        if (auto sent = fields.find("secrets"); sent != fields.end() && sent->is_object()) return secretValuesFrom(*sent);
    // Each name is listed without a value, which withSecrets reads as "keep". An empty list would
    // instead drop the references whenever the vault is open.
    SecretValues kept;
    for (const auto& [name, ref] : stored.secretRefs) kept.emplace_back(name, std::nullopt);
    return kept;
}

// The plug-in's envName after secrets were added: kept when it names one of them, else the
// first name just added, when there is one.
std::string envNameAfter(const PluginRecord& plugin, const TextMap& refs, const std::vector<std::string>& added) {
    // If envName is "A" and one call removes A and sets B, then A is no longer among the
    // references and the result is "B". If A is removed and nothing is added, "A" stays as the
    // name.
    if (!plugin.envName.empty() && refs.contains(plugin.envName)) return plugin.envName;
    if (!added.empty()) return added.front();
    return plugin.envName;
}

// Changes the one task of the cached board that `taskId` names: `change` says whether it
// changed anything, and gives the names the task's file could take before. Only the files
// the change can move are written after.
using OneTaskChange = std::function<bool(Config&, TaskIndex&, std::vector<std::string>& formerNames)>;
void changeOneTask(Store& store, std::string_view taskId, const OneTaskChange& change) {
    // Filled by the first callback and read by the second, so that the file step still knows the
    // names of a record that has been overwritten or erased.
    std::vector<std::string> formerNames;
    // Stays false when the id names no task, and then the second callback touches no file.
    bool changed = false;
    detail::_mutateRecords(store, 
        [&](Config& config) { changed = change(config, detail::_taskIndex(store), formerNames); },
        [&](Config& config) {
            if (changed) persistence::syncTaskFilesAround(store, config.tasks, detail::_taskIndex(store), taskId, formerNames);
        });
}

// The task at `at` becomes `record`, with what is kept beside the tasks in step.
void replaceTask(Store& store, Config& config, TaskIndex& index, std::size_t at, TaskRecord record,
                 std::vector<std::string>& formerNames) {
    // A reference into the list: it shows the old record up to the assignment below, and the new
    // one after it.
    TaskRecord& stored = config.tasks[at];
    // Has to be taken while the old record is still in place, because the file names are derived
    // from it.
    formerNames = persistence::taskFileCandidates(stored);
    // The index compares the old record with the new one, so this must run before the new one is
    // moved into the list.
    index.replaced(stored, record, at);
    stored = std::move(record);
    detail::_taskViews(store).replaced(at);
}

}  // namespace

std::string taskRef(std::string_view taskId, std::string_view name) {
    std::string ref = "task.";
    ref.append(taskId).append(".").append(name);
    return ref;
}

// ---- tasks ----

std::vector<TaskRecord> loadTasks(Store& store) { return detail::_config(store).tasks; }

// The vault is asked anew for each task, so the names listed follow its present state, not just
// the references on the record.
Json loadTasksJson(Store& store) {
    Json out = Json::array();
    for (const auto& task : detail::_config(store).tasks) out.push_back(task.outwardJson(secretNamesWithValues(store.vault(), task)));
    return out;
}

// The result is a copy, so it stays valid when the board changes later.
std::optional<TaskRecord> loadTask(Store& store, std::string_view taskId) {
    auto at = positionOf(store, taskId);
    if (!at) return std::nullopt;
    return detail::_config(store).tasks[*at];
}

// The filter sees the column id alone, and a task is copied only after it was accepted.
std::vector<TaskRecord> loadTasksIn(Store& store, const std::function<bool(std::string_view columnId)>& wanted) {
    std::vector<TaskRecord> out;
    for (const auto& task : detail::_config(store).tasks)
        if (wanted(task.columnId)) out.push_back(task);
    return out;
}

std::vector<std::string> taskIds(Store& store) {
    std::vector<std::string> out;
    out.reserve(detail::_config(store).tasks.size());
    for (const auto& task : detail::_config(store).tasks) out.push_back(task.id);
    return out;
}

bool hasTask(Store& store, std::string_view taskId) { return positionOf(store, taskId).has_value(); }

std::vector<std::string> taskSecretNames(Store& store, std::string_view taskId) {
    auto at = positionOf(store, taskId);
    if (!at) return {};
    return secretNamesWithValues(store.vault(), detail::_config(store).tasks[*at]);
}

// Goes through boardViews like the other lists, so the set of columns whose records are kept is
// renewed from the bots on each call and follows a change of their start columns.
TaskList taskList(Store& store, std::string_view fallbackCategory, const Clock& clock) {
    const Config& board = detail::_config(store);
    return boardViews(store, board).list(board.tasks, fallbackCategory, clock);
}

TaskList taskListWhere(Store& store, const std::function<bool(const TaskRecord&)>& wanted, std::string_view fallbackCategory,
                       const Clock& clock) {
    const Config& board = detail::_config(store);
    return boardViews(store, board).where(board.tasks, wanted, fallbackCategory, clock);
}

// Also hands the index to the views, unlike the two lists above, which work from the tasks alone.
TaskList scheduledTaskList(Store& store, std::string_view fallbackCategory, const Clock& clock) {
    const TaskIndex& index = detail::_taskIndex(store);
    const Config& board = detail::_config(store);
    return boardViews(store, board).scheduled(board.tasks, index, fallbackCategory, clock);
}

// Hands out the cached list itself, not a copy. The reference and anything pointing into it must
// not be used across a change: an append can move the records and saveTasks replaces them all.
const std::vector<TaskRecord>& taskRecords(Store& store) { return detail::_config(store).tasks; }

// An unknown id gives a null pointer, so callers have to test the result. The task is found
// through the index and only that position is asked of the views.
std::shared_ptr<const Task> taskView(Store& store, std::string_view taskId, std::string_view fallbackCategory, const Clock& clock) {
    auto at = positionOf(store, taskId);
    if (!at) return nullptr;
    const Config& board = detail::_config(store);
    return boardViews(store, board).at(board.tasks, *at, fallbackCategory, clock);
}

// Decides between replacing and appending by the first task with the id. The name check applies to
// a new task or a changed number; a task sent again with the same number is not checked, so it can
// still be saved under the name it has.
void createTask(Store& store, const SentTask& sent) {
    VaultWrites writes;
    changeOneTask(store, sent.task.id, [&](Config& config, TaskIndex& index, std::vector<std::string>& formerNames) {
        auto at = index.first(config.tasks, sent.task.id);
        // Refused before the board changes, so no later write of the tasks can fail on it.
        if (!at || config.tasks[*at].number != sent.task.number)
            name_limits::requireTaskFileName(sent.task.id, sent.task.number);
        if (at) {
            // The new record is complete before replaceTask starts, which matters because
            // withSecrets still reads the stored task that replaceTask overwrites.
            replaceTask(store, config, index, *at, withSecrets(store, sent.task, sent.secrets, &config.tasks[*at], writes), formerNames);
        } else {
            config.tasks.push_back(withSecrets(store, sent.task, sent.secrets, nullptr, writes));
            // The record must already stand at the end of the list, since the index is given that
            // stored element and not the sent one.
            index.appended(config.tasks.back());
            detail::_taskViews(store).appended();
        }
        return true;
    });
    writeVault(store, writes);
}

// Builds the whole patched record first and swaps it in last, so a refused field or file name
// leaves the stored task as it was.
void patchTask(Store& store, std::string_view taskId, const Json& fields) {
    VaultWrites writes;
    changeOneTask(store, taskId, [&](Config& config, TaskIndex& index, std::vector<std::string>& formerNames) {
        auto at = index.first(config.tasks, taskId);
        if (!at) return false;
        const TaskRecord& stored = config.tasks[*at];
        TaskRecord record = TaskRecord::patched(stored, fields, record_fields::References::ignored);
        // Undoes an id among the sent fields: the index, the file and the secret references all
        // hang on it.
        record.id = stored.id;
        if (record.number != stored.number) name_limits::requireTaskFileName(record.id, record.number);
        // The secrets are settled after the id was restored, because new references are built from
        // the record's id. Both secretsOfPatch and withSecrets read the stored task, which is
        // still unchanged here.
        record = withSecrets(store, std::move(record), secretsOfPatch(stored, fields), &stored, writes);
        replaceTask(store, config, index, *at, std::move(record), formerNames);
        return true;
    });
    writeVault(store, writes);
}

void removeTask(Store& store, std::string_view taskId) {
    changeOneTask(store, taskId, [&](Config& config, TaskIndex& index, std::vector<std::string>& formerNames) {
        auto at = index.first(config.tasks, taskId);
        if (!at) return false;
        // Taken before the erase; afterwards the names under which the task's file may lie could
        // no longer be worked out.
        formerNames = persistence::taskFileCandidates(config.tasks[*at]);
        // The index needs the record and its position, so it is told before the erase, while the
        // views are told after it.
        index.removed(config.tasks[*at], *at);
        config.tasks.erase(config.tasks.begin() + static_cast<std::ptrdiff_t>(*at));
        detail::_taskViews(store).removed(*at);
        return true;
    });
}

// Replaces the whole list in one mutation. Names are checked for all tasks before the first record
// is built, so one refused name leaves the list untouched.
void saveTasks(Store& store, const std::vector<SentTask>& sent) {
    VaultWrites writes;
    detail::_mutate(store, 
        [&](Config& config) {
            // Pairs of id and number already on the board; a sent task matching both is not
            // checked again. The set holds views into the stored tasks, so it is valid only while
            // config.tasks is unchanged.
            std::set<std::pair<std::string_view, std::string_view>> known;
            for (const auto& task : config.tasks) known.emplace(task.id, task.number);
            for (const auto& [task, secrets] : sent) {
                if (!known.contains({task.id, task.number})) name_limits::requireTaskFileName(task.id, task.number);
            }
            // Built beside the old list, which is still searched for stored secrets, and moved in
            // only when every task is done.
            std::vector<TaskRecord> next;
            next.reserve(sent.size());
            for (const SentTask& one : sent) {
                // The last stored task with the id is the one replaced.
                auto stored = std::find_if(config.tasks.rbegin(), config.tasks.rend(),
                                           [&](const TaskRecord& t) { return t.id == one.task.id; });
                next.push_back(
                    withSecrets(store, one.task, one.secrets, stored == config.tasks.rend() ? nullptr : &*stored, writes));
            }
            config.tasks = std::move(next);
        },
        {Section::tasks});
    writeVault(store, writes);
}

// Gives an empty list and changes no record when either id is unknown. The task keeps its own
// references and values; the plug-in gets copies under references of its own.
std::vector<std::string> adoptTaskSecrets(Store& store, std::string_view taskId, std::string_view pluginId) {
    VaultWrites writes;
    std::vector<std::string> adopted;
    detail::_mutate(store, 
        [&](Config& config) {
            auto task = findTask(config.tasks, taskId);
            auto plugin = findPlugin(config.plugins, pluginId);
            if (task == config.tasks.end() || plugin == config.plugins.end()) return;
            // Starts from the plug-in's present references, so variables the task does not have
            // stay. A variable with the same name is pointed at the copied value.
            TextMap refs = plugin->envRefs;
            for (const auto& [name, ref] : task->secretRefs) {
                // A secret whose value cannot be read is passed over and is not among the names
                // returned.
                auto value = ref.empty() ? std::nullopt : store.vault().get(ref);
                if (!value) continue;
                // Built from the plug-in's id, so that later changes to the task's secret do not
                // reach the plug-in.
                std::string target = credentials::pluginRef(plugin->id, name);
                writes.emplace_back(target, *value);
                refs.set(name, target);
                adopted.push_back(name);
            }
            std::string envName = envNameAfter(*plugin, refs, adopted);
            *plugin = plugin->copyWith({.envName = std::move(envName), .envRefs = std::move(refs)});
        },
        {Section::plugins});
    writeVault(store, writes);
    return adopted;
}

// ---- plug-ins ----

std::vector<PluginRecord> loadPlugins(Store& store) { return detail::_config(store).plugins; }

// Tells only whether the variable named by envName has a value. Other variables of the plug-in do
// not count, and without a reference for that name the answer is false.
Json loadPluginsJson(Store& store) {
    Json out = Json::array();
    for (const auto& plugin : detail::_config(store).plugins) {
        const std::string* ref = plugin.envRefs.find(plugin.envName);
        out.push_back(plugin.outwardJson(ref != nullptr && hasValue(store, *ref)));
    }
    return out;
}

void savePlugins(Store& store, const std::vector<SentPlugin>& sent) {
    // A plug-in's folder is its only home: two plug-ins in one folder would leave one of them.
    std::vector<std::string> ids;
    for (const auto& [plugin, envValue] : sent) {
        name_limits::requireFolderName(name_limits::Kind::plugin, plugin.id);
        ids.push_back(plugin.id);
    }
    // Looks at the whole list at once, after each id was checked by itself and before the mutation
    // starts, so a refused list changes nothing.
    name_limits::requireOwnFolders(name_limits::Kind::plugin, ids, std::vector<bool>(ids.size(), true));
    VaultWrites writes;
    detail::_mutate(store, 
        [&](Config& config) {
            std::vector<PluginRecord> next;
            next.reserve(sent.size());
            for (const auto& [update, envValue] : sent) {
                auto stored = findPlugin(config.plugins, update.id);
                const bool found = stored != config.plugins.end();
                // Starts from all stored references, because an update names a single variable and
                // the others must survive it.
                TextMap refs = found ? stored->envRefs : TextMap();
                // When envName changes from "OLD" to "NEW", the reference for OLD goes and its
                // value is queued for removal; it is not carried over to NEW. Clearing envName
                // does the same.
                if (found && !stored->envName.empty() && stored->envName != update.envName) {
                    if (const std::string* old = refs.find(stored->envName)) {
                        writes.emplace_back(*old, "");
                        refs.erase(stored->envName);
                    }
                }
                if (!update.envName.empty()) {
                    const std::string ref = credentials::pluginRef(update.id, update.envName);
                    if (!envValue) {
                        // An existing reference stays without asking the vault. Only when there is
                        // none is a value already lying under the derived reference taken up
                        // again.
                        if (!refs.contains(update.envName) && hasValue(store, ref)) refs.set(update.envName, ref);
                    } else if (envValue->empty()) {
                        refs.erase(update.envName);
                        writes.emplace_back(ref, "");
                    } else {
                        writes.emplace_back(ref, *envValue);
                        refs.set(update.envName, ref);
                    }
                }
                // No label sent keeps the stored one, while empty text replaces it and ends as
                // "none" through noneWhenEmpty.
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
            // Runs while config.plugins is still the old list, the only place that knows the
            // references of plug-ins left out.
            for (const auto& stored : config.plugins) {
                const bool kept = std::any_of(sent.begin(), sent.end(),
                                              [&](const SentPlugin& s) { return s.plugin.id == stored.id; });
                if (kept) continue;
                for (const auto& [name, ref] : stored.envRefs) writes.emplace_back(ref, "");
            }
            config.plugins = std::move(next);
        },
        {Section::plugins});
    writeVault(store, writes);
}

// Works on the variables given and leaves the others alone. An unknown plug-in gives an empty list
// and no vault writes.
std::vector<std::string> setPluginSecrets(Store& store, std::string_view pluginId, const EnvValues& values) {
    VaultWrites writes;
    std::vector<std::string> set;
    detail::_mutate(store, 
        [&](Config& config) {
            auto plugin = findPlugin(config.plugins, pluginId);
            if (plugin == config.plugins.end()) return;
            TextMap refs = plugin->envRefs;
            for (const auto& [name, value] : values) {
                // Only tests for a blank name; the name is then used as it was sent, surrounding
                // spaces included.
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
            // Needs the references as they are after the loop, since a removed variable must no
            // longer count as present.
            std::string envName = envNameAfter(*plugin, refs, set);
            *plugin = plugin->copyWith({.envName = std::move(envName), .envRefs = std::move(refs)});
        },
        {Section::plugins});
    writeVault(store, writes);
    return set;
}

// Returns the values themselves, unlike loadPluginsJson. Variables with an empty reference or no
// readable value are left out rather than given as empty text.
SecretMap revealPluginEnv(Store& store, std::string_view pluginId) {
    SecretMap env;
    auto& plugins = detail::_config(store).plugins;
    auto plugin = findPlugin(plugins, pluginId);
    if (plugin == plugins.end()) return env;
    for (const auto& [name, ref] : plugin->envRefs) {
        if (ref.empty()) continue;
        if (auto value = store.vault().get(ref)) env.emplace(name, *value);
    }
    return env;
}

// Gives references without asking the vault, so some of them may have no value.
std::vector<std::string> pluginSecretRefs(Store& store) {
    std::vector<std::string> refs;
    for (const auto& plugin : detail::_config(store).plugins)
        for (const auto& [name, ref] : plugin.envRefs)
            if (!ref.empty()) refs.push_back(ref);
    return refs;
}

// ---- providers ----

std::vector<ProviderRecord> loadProviders(Store& store) { return detail::_config(store).providers; }

Json loadProvidersJson(Store& store) {
    Json out = Json::array();
    for (const auto& provider : detail::_config(store).providers)
        out.push_back(provider.outwardJson(provider.credentialRef && hasValue(store, *provider.credentialRef)));
    return out;
}

// A provider has one credential, so each sent one ends with a single reference or none. Providers
// are stored in the core section, not in one of their own.
void saveProviders(Store& store, const std::vector<SentProvider>& sent) {
    VaultWrites writes;
    detail::_mutate(store, 
        [&](Config& config) {
            std::vector<ProviderRecord> next;
            next.reserve(sent.size());
            for (const auto& [provider, credential] : sent) {
                const std::string ref = credentials::providerRef(provider.id);
                ProviderRecord kept = provider;
                // Discards a reference that came with the sent record; it is set again below only
                // from the stored provider or from a new credential.
                kept.credentialRef.reset();
                if (!credential) {
                    // Kept while it has a value, or while the vault cannot tell.
                    auto stored = std::find_if(config.providers.begin(), config.providers.end(),
                                               [&](const ProviderRecord& p) { return p.id == provider.id; });
                    if (stored != config.providers.end() && stored->credentialRef &&
                        (!vaultCanTell(store) || hasValue(store, *stored->credentialRef)))
                        kept.credentialRef = stored->credentialRef;
                } else if (!credential->empty()) {
                    writes.emplace_back(ref, *credential);
                    kept.credentialRef = ref;
                } else {
                    // The reference was already reset above, so only the value remains to be
                    // removed.
                    writes.emplace_back(ref, "");
                }
                next.push_back(std::move(kept));
            }
            // The removal uses the reference derived from the id, so it is queued even for a
            // provider that had no credential.
            for (const auto& stored : config.providers) {
                const bool kept = std::any_of(sent.begin(), sent.end(),
                                              [&](const SentProvider& s) { return s.provider.id == stored.id; });
                if (!kept) writes.emplace_back(credentials::providerRef(stored.id), "");
            }
            config.providers = std::move(next);
        },
        {Section::core});
    writeVault(store, writes);
}

}  // namespace velka::board_api
