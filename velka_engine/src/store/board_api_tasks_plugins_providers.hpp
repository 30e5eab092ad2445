#pragma once
// The board's operations on tasks, plug-ins and model providers. Their records keep only
// references into the vault: every save turns the secret values it is given into references
// and hands the values to the vault in one call after the board was written, and every load
// tells only which secrets have a value. They work on the cached board and publish nothing;
// callers outside a request announce their own changes.

#include "store/api_forms.hpp"
#include "store/store.hpp"
#include "store/credentials.hpp"
#include "base/json.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velka {
class Store;
}  // namespace velka

namespace velka::board_api {

// "task.<task id>.<secret name>"
std::string taskRef(std::string_view taskId, std::string_view name);

// ---- tasks ----

// Every task in board order.
std::vector<TaskRecord> loadTasks(Store& store);
// Every task as the board hands it out, in board order: a task's secret names (those whose
// reference holds a value) stand in place of its references.
Json loadTasksJson(Store& store);
// The first task with this id, or none; reads only that task.
std::optional<TaskRecord> loadTask(Store& store, std::string_view taskId);
// The tasks standing in a column `wanted` accepts, in board order; reads only those, so a
// caller after a few columns of a large board does not pay for the rest.
std::vector<TaskRecord> loadTasksIn(Store& store, const std::function<bool(std::string_view columnId)>& wanted);
// Every task's id, in board order.
std::vector<std::string> taskIds(Store& store);
// The secret names of the first task with this id that have a value; empty when none.
std::vector<std::string> taskSecretNames(Store& store, std::string_view taskId);

// Replaces the task with the update's id where it stands, or appends it; writes only its file.
void createTask(Store& store, const SentTask& sent);
// Lays the fields the map sends over the task (see record_fields::Reader; its id stays, and
// without "secrets" every secret it has stays); an id no task has changes and writes nothing.
void patchTask(Store& store, std::string_view taskId, const Json& fields);
// Removes the first task with this id and deletes its file; its secrets stay in the vault.
void removeTask(Store& store, std::string_view taskId);
// The board's tasks become the given ones, in order; the tasks left out lose their files.
void saveTasks(Store& store, const std::vector<SentTask>& sent);
// Copies the task's secrets that have values into the plug-in; gives the names adopted.
std::vector<std::string> adoptTaskSecrets(Store& store, std::string_view taskId, std::string_view pluginId);

// ---- plug-ins ----

// Every plug-in in board order.
std::vector<PluginRecord> loadPlugins(Store& store);
// Every plug-in as the board hands it out, in board order.
Json loadPluginsJson(Store& store);
// The board's plug-ins become the given ones, in order; the secrets of plug-ins left out
// are removed from the vault.
void savePlugins(Store& store, const std::vector<SentPlugin>& sent);
// Variable name to value, in order: a value sets the variable, empty text removes it.
using EnvValues = std::vector<std::pair<std::string, std::string>>;
// Gives the names set (empty values not included).
std::vector<std::string> setPluginSecrets(Store& store, std::string_view pluginId, const EnvValues& values);
// The plug-in's variables that have values, in clear, for a run; empty when no plug-in has
// the id.
SecretMap revealPluginEnv(Store& store, std::string_view pluginId);
// Every vault reference the board's plug-ins hold, in the board's order.
std::vector<std::string> pluginSecretRefs(Store& store);

// ---- providers ----

// Every provider in board order.
std::vector<ProviderRecord> loadProviders(Store& store);
// Every provider as the board hands it out, in board order.
Json loadProvidersJson(Store& store);
// The board's providers become the given ones; the credentials of providers left out are
// removed from the vault.
void saveProviders(Store& store, const std::vector<SentProvider>& sent);

}  // namespace velka::board_api
