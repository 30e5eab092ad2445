#include "store/board_api_requests.hpp"

#include "store/board_api.hpp"
#include "store/board_store.hpp"
#include "store/board_api_tasks_plugins_providers.hpp"
#include "store/credentials.hpp"
#include "store/file_writer.hpp"
#include "requests/handlers.hpp"
#include "store/layout.hpp"
#include "store/persistence.hpp"
#include "store/store.hpp"
#include "base/text.hpp"

#include <boost/asio/awaitable.hpp>

#include <stdexcept>
#include <string>
#include <vector>

namespace velka {

namespace {

namespace asio = boost::asio;
using namespace board_api;

// Every board request changes the board in one go, before the next handler runs; while the
// engine serves, the files it changed are written off the event loop and the request is
// answered once they are on disk.
using Change = Json (*)(Store& store, const Json& args);

asio::awaitable<Json> handle(Store& store, Change change, const Json& args) {
    co_return co_await committed(store.writer(), [&store, change, &args] { return change(store, args); });
}

// ---- unpacking ----

std::string textOrEmpty(const Json& args, std::size_t index) { return handlers::textArg(args, index).value_or(""); }

bool flagOrFalse(const Json& args, std::size_t index) {
    auto flag = handlers::arg(args, index, handlers::ArgKind::boolean);
    return flag && flag->get<bool>();
}

// The list a whole-list save replaces a part of the board with. A request without a list is
// refused: reading it as empty would wipe that part of the board on a malformed request.
// An empty list is a valid save.
template <class T, class Reader>
std::vector<T> wholeList(const Json& args, Reader reader, const char* what) {
    auto list = handlers::arg(args, 0, handlers::ArgKind::list);
    if (!list) throw std::invalid_argument(std::string("the ") + what + " to save must be given as a list; nothing was changed");
    std::vector<T> out;
    for (const auto& item : *list)
        if (item.is_object()) out.push_back(reader(item));
    return out;
}

// A save that brings new secret values while the vault cannot take them is refused before
// anything is written: answering success would silently lose the secrets.
void requireOpenVault(Store& store, bool bringsSecrets) {
    if (!bringsSecrets) return;
    persistence::ready(store);
    if (!store.vault().isOpen()) throw std::runtime_error("the credential vault is locked; unlock it to save secrets");
}

bool bringsSecrets(const SecretValues& secrets) {
    for (const auto& [name, value] : secrets)
        if (value && !value->empty()) return true;
    return false;
}

bool bringsSecrets(const SentPlugin& sent) {
    return !sent.plugin.envName.empty() && sent.envValue && !sent.envValue->empty();
}

bool bringsSecrets(const SentProvider& sent) { return sent.credential && !sent.credential->empty(); }

// ---- board ----

Json boardLoad(Store& store, const Json&) { return listJson(loadBoard(store)); }

Json boardSave(Store& store, const Json& args) {
    saveBoard(store, wholeList<StoredColumn>(args, StoredColumn::fromJson, "columns"));
    return nullptr;
}

Json corePath(Store& store, const Json&) {
    persistence::ready(store);
    return layout::configPath(store.dataRoot());
}

Json boardUserName(Store& store, const Json&) { return loadUserName(store); }

Json boardSetUserName(Store& store, const Json& args) {
    saveUserName(store, textOrEmpty(args, 0));
    return nullptr;
}

// The photo can be megabytes: while the engine serves, the writer reads it (after any photo
// write before it) so the loop does not wait for the disk.
asio::awaitable<Json> boardMe(Store& store, const Json&) {
    Json out = Json::object();
    out["name"] = loadUserName(store);
    out["avatar"] = loadUserAvatar(store);
    // The data folder was made known above (the board's access runs first), so the writer's
    // thread only reads it.
    std::function<std::string()> photo = [&store] { return loadUserPhoto(store); };
    out["photo"] = co_await readOffTheLoop(store.writer(), std::move(photo));
    co_return out;
}

std::optional<std::string> textField(const Json& map, const char* key) {
    auto it = map.find(key);
    if (it == map.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Each step is its own change: a map without "name" clears the stored name.
Json boardSaveMe(Store& store, const Json& args) {
    const Json me = handlers::mapArg(args, 0);
    saveUserName(store, textField(me, "name").value_or(""));
    saveUserAvatar(store, textField(me, "avatar").value_or(""));
    if (me.contains("lastName") || me.contains("email")) saveUserDetails(store, textField(me, "email"), textField(me, "lastName"));
    return nullptr;
}

Json boardSetUserPhoto(Store& store, const Json& args) { return saveUserPhoto(store, textOrEmpty(args, 0)); }

Json boardClearUserPhoto(Store& store, const Json&) {
    clearUserPhoto(store);
    return nullptr;
}

// ---- roles, categories ----

Json rolesLoad(Store& store, const Json&) { return listJson(loadRoles(store)); }

Json rolesSave(Store& store, const Json& args) {
    saveRoles(store, wholeList<StoredRole>(args, storedRoleFromJson, "roles"));
    return nullptr;
}

Json categoriesLoad(Store& store, const Json&) { return listJson(loadCategories(store)); }

Json categoriesSave(Store& store, const Json& args) {
    saveCategories(store, wholeList<Category>(args, Category::fromJson, "categories"));
    return nullptr;
}

// ---- bots ----

Json botsLoad(Store& store, const Json&) { return listJson(loadBots(store)); }

Json botsSave(Store& store, const Json& args) {
    saveBots(store, wholeList<StoredBot>(args, StoredBot::fromJson, "bots"));
    return nullptr;
}

Json botsCreate(Store& store, const Json& args) {
    createBot(store, StoredBot::fromJson(handlers::mapArg(args, 0)));
    return nullptr;
}

Json botsPatch(Store& store, const Json& args) {
    patchBot(store, textOrEmpty(args, 0), handlers::mapArg(args, 1));
    return nullptr;
}

Json botsRemove(Store& store, const Json& args) { return removeBot(store, textOrEmpty(args, 0)); }

// ---- tasks ----

Json tasksAdoptSecrets(Store& store, const Json& args) {
    return toJsonList(adoptTaskSecrets(store, textOrEmpty(args, 0), textOrEmpty(args, 1)));
}

// With a task's id, that task alone, in a list (empty when the board holds none): what a window
// reads when an announced change names the one task it changed, so a change costs what changed
// and not the whole board. A client that names none gets every task, as before.
Json tasksLoad(Store& store, const Json& args) {
    const auto id = handlers::textArg(args, 0);
    if (!id) return loadTasksJson(store);
    Json out = Json::array();
    if (auto task = loadTask(store, *id)) out.push_back(task->outwardJson(taskSecretNames(store, *id)));
    return out;
}

Json tasksSave(Store& store, const Json& args) {
    auto tasks = wholeList<SentTask>(args, SentTask::fromJson, "tasks");
    bool secrets = false;
    for (const auto& task : tasks) secrets = secrets || bringsSecrets(task.secrets);
    requireOpenVault(store, secrets);
    saveTasks(store, tasks);
    return nullptr;
}

// A client's new task never takes the place of one on the board: its number was read from a
// list that may be stale, and replacing would lose that task's body, comments and secrets.
// The client takes the next number and sends it again. The engine's own callers of the store
// (the run loop, the chat) still replace a task with the same id.
Json tasksCreate(Store& store, const Json& args) {
    auto task = SentTask::fromJson(handlers::mapArg(args, 0));
    if (auto taken = loadTask(store, task.task.id))
        throw std::invalid_argument("the board already holds " + (taken->number.empty() ? task.task.id : taken->number) +
                                    " under the id " + task.task.id +
                                    "; a new task takes a number the board has not given, so nothing was changed");
    requireOpenVault(store, bringsSecrets(task.secrets));
    createTask(store, task);
    return nullptr;
}

Json tasksPatch(Store& store, const Json& args) {
    const Json fields = handlers::mapArg(args, 1);
    auto secrets = fields.find("secrets");
    if (secrets != fields.end() && secrets->is_object()) {
        bool brings = false;
        for (const auto& value : *secrets) brings = brings || (value.is_string() && !value.get<std::string>().empty());
        requireOpenVault(store, brings);
    }
    patchTask(store, textOrEmpty(args, 0), fields);
    return nullptr;
}

// ---- a task's comments ----
// Each changes the comments the board holds when the request arrives, never a list a client
// read earlier: a bot's or another window's comment made meanwhile stays.

Json commentsJson(const std::vector<StoredComment>& comments) {
    Json list = Json::array();
    for (const auto& comment : comments) list.push_back(comment.toJson());
    return list;
}

void replaceComments(Store& store, std::string_view taskId, const std::vector<StoredComment>& comments) {
    Json fields = Json::object();
    fields["comments"] = commentsJson(comments);
    patchTask(store, taskId, fields);
}

// Appends the comment; one whose id the task already has is not added again, so a client that
// sends it again after a lost answer adds it once.
Json tasksAddComment(Store& store, const Json& args) {
    const std::string taskId = textOrEmpty(args, 0);
    const StoredComment comment = StoredComment::fromJson(handlers::mapArg(args, 1));
    if (comment.id.empty()) throw std::invalid_argument("a comment to add needs an id; nothing was changed");
    auto task = loadTask(store, taskId);
    if (!task) throw std::invalid_argument("there is no task " + taskId + " on the board, so the comment was not added");
    auto comments = task->comments;
    for (const auto& held : comments)
        if (held.id == comment.id) return false;
    comments.push_back(comment);
    replaceComments(store, taskId, comments);
    return true;
}

// The comments with that id take the new text; true when there was one.
Json tasksEditComment(Store& store, const Json& args) {
    const std::string taskId = textOrEmpty(args, 0);
    const std::string commentId = textOrEmpty(args, 1);
    auto task = loadTask(store, taskId);
    if (!task) return false;
    auto comments = task->comments;
    bool found = false;
    for (auto& comment : comments) {
        if (comment.id != commentId) continue;
        comment = StoredComment{.id = comment.id, .author = comment.author, .authorType = comment.authorType,
                                .text = textOrEmpty(args, 2), .at = comment.at};
        found = true;
    }
    if (found) replaceComments(store, taskId, comments);
    return found;
}

// True when a comment with that id was there.
Json tasksRemoveComment(Store& store, const Json& args) {
    const std::string taskId = textOrEmpty(args, 0);
    const std::string commentId = textOrEmpty(args, 1);
    auto task = loadTask(store, taskId);
    if (!task) return false;
    auto comments = task->comments;
    if (std::erase_if(comments, [&commentId](const StoredComment& comment) { return comment.id == commentId; }) == 0)
        return false;
    replaceComments(store, taskId, comments);
    return true;
}

Json tasksRemove(Store& store, const Json& args) {
    removeTask(store, textOrEmpty(args, 0));
    return nullptr;
}

// ---- plug-ins ----

Json pluginsLoad(Store& store, const Json&) { return loadPluginsJson(store); }

Json pluginsSave(Store& store, const Json& args) {
    auto plugins = wholeList<SentPlugin>(args, SentPlugin::fromJson, "plug-ins");
    bool secrets = false;
    for (const auto& plugin : plugins) secrets = secrets || bringsSecrets(plugin);
    requireOpenVault(store, secrets);
    savePlugins(store, plugins);
    return nullptr;
}

// Only the entries whose value is text.
Json pluginsSetSecrets(Store& store, const Json& args) {
    const Json map = handlers::mapArg(args, 1);
    EnvValues values;
    bool secrets = false;
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (!it->is_string()) continue;
        values.emplace_back(it.key(), it->get<std::string>());
        if (!trimJs(it.key()).empty() && !values.back().second.empty()) secrets = true;
    }
    requireOpenVault(store, secrets);
    return toJsonList(setPluginSecrets(store, textOrEmpty(args, 0), values));
}

// ---- skills ----

Json skillsLoad(Store& store, const Json&) { return listJson(loadSkills(store)); }

Json skillsSave(Store& store, const Json& args) {
    saveSkills(store, wholeList<StoredSkill>(args, StoredSkill::fromJson, "skills"));
    return nullptr;
}

// ---- providers ----

Json providersLoad(Store& store, const Json&) { return loadProvidersJson(store); }

Json providersSave(Store& store, const Json& args) {
    auto providers = wholeList<SentProvider>(args, SentProvider::fromJson, "providers");
    bool secrets = false;
    for (const auto& provider : providers) secrets = secrets || bringsSecrets(provider);
    requireOpenVault(store, secrets);
    saveProviders(store, providers);
    return nullptr;
}

// Secrets are kept in the vault; the board's files are never encrypted themselves.
Json providersEncryption(Store&, const Json&) { return false; }

// ---- vault ----

Json vaultStatus(Store& store, const Json&) {
    persistence::ready(store);
    return store.vault().status().toJson();
}

// After a successful opening the board is read again, now with the vault open.
Json openedVault(Store& store, bool opened, bool remember) {
    if (!opened) return false;
    if (remember) store.vault().remember();
    invalidate(store);
    return true;
}

Json vaultUnlock(Store& store, const Json& args) {
    persistence::ready(store);
    const bool opened = store.vault().unlock(textOrEmpty(args, 0));
    return openedVault(store, opened, flagOrFalse(args, 1));
}

Json vaultSetPassphrase(Store& store, const Json& args) {
    persistence::ready(store);
    const bool opened = store.vault().setPassphrase(textOrEmpty(args, 0));
    return openedVault(store, opened, flagOrFalse(args, 1));
}

// The vault's file is read, and the board read again, only once every earlier change is on
// disk: reading a file a change is still on its way to would bring back what it replaced.
asio::awaitable<Json> handleSettled(Store& store, Change change, const Json& args) {
    co_await writesSettled(store.writer());
    co_return co_await handle(store, change, args);
}

// Closes the vault; the cached board stays.
Json vaultLock(Store& store, const Json&) {
    persistence::ready(store);
    store.vault().forget();
    store.vault().clearSession();
    return nullptr;
}


}  // namespace

void registerApiHandlers(handlers::RequestTable& table, Store& store) {
    auto change = [&table, &store](std::string name, Change fn,
                                   handlers::ChangedRecord changed = handlers::ChangedRecord::none) {
        table.register_(
            std::move(name), [&store, fn](const Json& args, const Session&) { return handle(store, fn, args); },
            changed);
    };
    auto settled = [&table, &store](std::string name, Change fn) {
        table.register_(std::move(name),
                        [&store, fn](const Json& args, const Session&) { return handleSettled(store, fn, args); });
    };
    change("board:load", boardLoad);
    change("board:save", boardSave);
    change("board:path", corePath);
    change("board:user-name", boardUserName);
    change("board:set-user-name", boardSetUserName);
    table.register_("board:me", [&store](const Json& args, const Session&) { return boardMe(store, args); });
    change("board:save-me", boardSaveMe);
    change("board:set-user-photo", boardSetUserPhoto);
    change("board:clear-user-photo", boardClearUserPhoto);
    change("roles:load", rolesLoad);
    change("roles:save", rolesSave);
    change("categories:load", categoriesLoad);
    change("categories:save", categoriesSave);
    change("bots:load", botsLoad);
    change("bots:save", botsSave);
    change("bots:create", botsCreate);
    change("bots:patch", botsPatch);
    change("bots:remove", botsRemove);
    change("bots:path", corePath);
    change("tasks:adopt-secrets", tasksAdoptSecrets);
    change("tasks:load", tasksLoad);
    change("tasks:save", tasksSave);
    change("tasks:create", tasksCreate, handlers::ChangedRecord::idOfFirstArgument);
    change("tasks:patch", tasksPatch, handlers::ChangedRecord::firstArgument);
    change("tasks:remove", tasksRemove, handlers::ChangedRecord::firstArgument);
    change("tasks:add-comment", tasksAddComment, handlers::ChangedRecord::firstArgument);
    change("tasks:edit-comment", tasksEditComment, handlers::ChangedRecord::firstArgument);
    change("tasks:remove-comment", tasksRemoveComment, handlers::ChangedRecord::firstArgument);
    change("plugins:load", pluginsLoad);
    change("plugins:save", pluginsSave);
    change("plugins:set-secrets", pluginsSetSecrets);
    change("plugins:path", corePath);
    change("skills:load", skillsLoad);
    change("skills:save", skillsSave);
    change("skills:path", corePath);
    change("providers:load", providersLoad);
    change("providers:save", providersSave);
    change("providers:path", corePath);
    change("providers:encryption", providersEncryption);
    change("vault:status", vaultStatus);
    settled("vault:unlock", vaultUnlock);
    settled("vault:set-passphrase", vaultSetPassphrase);
    change("vault:lock", vaultLock);
}

}  // namespace velka
