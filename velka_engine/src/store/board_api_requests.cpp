#include "store/board_api_requests.hpp"

#include "store/board_api.hpp"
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
template <Json (*Fn)(const Json&)>
asio::awaitable<Json> handle(const Json& args, const Session&) {
    co_return co_await committed([&args] { return Fn(args); });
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
void requireOpenVault(bool bringsSecrets) {
    if (!bringsSecrets) return;
    persistence::ready();
    if (!vault().isOpen()) throw std::runtime_error("the credential vault is locked; unlock it to save secrets");
}

bool bringsSecrets(const SecretValues& secrets) {
    for (const auto& [name, value] : secrets)
        if (value && !value->empty()) return true;
    return false;
}

bool bringsSecrets(const SentPlugin& sent) {
    return !sent.plugin.envName.empty() && sent.envValue && !sent.envValue->empty();
}

bool bringsSecrets(const ProviderUpdate& update) { return update.credential && !update.credential->empty(); }

// ---- board ----

Json boardLoad(const Json&) { return listJson(loadBoard()); }

Json boardSave(const Json& args) {
    saveBoard(wholeList<StoredColumn>(args, StoredColumn::fromJson, "columns"));
    return nullptr;
}

Json corePath(const Json&) {
    persistence::ready();
    return layout::configPath();
}

Json boardUserName(const Json&) { return loadUserName(); }

Json boardSetUserName(const Json& args) {
    saveUserName(textOrEmpty(args, 0));
    return nullptr;
}

// The photo can be megabytes: while the engine serves, the writer reads it (after any photo
// write before it) so the loop does not wait for the disk.
asio::awaitable<Json> boardMe(const Json&, const Session&) {
    Json out = Json::object();
    out["name"] = loadUserName();
    out["avatar"] = loadUserAvatar();
    // The data folder was made known above (the board's access runs first), so the writer's
    // thread only reads it.
    std::function<std::string()> photo = loadUserPhoto;
    out["photo"] = co_await readOffTheLoop(std::move(photo));
    co_return out;
}

std::optional<std::string> textField(const Json& map, const char* key) {
    auto it = map.find(key);
    if (it == map.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Each step is its own change: a map without "name" clears the stored name.
Json boardSaveMe(const Json& args) {
    const Json me = handlers::mapArg(args, 0);
    saveUserName(textField(me, "name").value_or(""));
    saveUserAvatar(textField(me, "avatar").value_or(""));
    if (me.contains("lastName") || me.contains("email")) saveUserDetails(textField(me, "email"), textField(me, "lastName"));
    return nullptr;
}

Json boardSetUserPhoto(const Json& args) { return saveUserPhoto(textOrEmpty(args, 0)); }

Json boardClearUserPhoto(const Json&) {
    clearUserPhoto();
    return nullptr;
}

// ---- roles, categories ----

Json rolesLoad(const Json&) { return listJson(loadRoles()); }

Json rolesSave(const Json& args) {
    saveRoles(wholeList<StoredRole>(args, storedRoleFromJson, "roles"));
    return nullptr;
}

Json categoriesLoad(const Json&) { return listJson(loadCategories()); }

Json categoriesSave(const Json& args) {
    saveCategories(wholeList<Category>(args, Category::fromJson, "categories"));
    return nullptr;
}

// ---- bots ----

Json botsLoad(const Json&) { return listJson(loadBots()); }

Json botsSave(const Json& args) {
    saveBots(wholeList<StoredBot>(args, StoredBot::fromJson, "bots"));
    return nullptr;
}

Json botsCreate(const Json& args) {
    createBot(StoredBot::fromJson(handlers::mapArg(args, 0)));
    return nullptr;
}

Json botsPatch(const Json& args) {
    patchBot(textOrEmpty(args, 0), handlers::mapArg(args, 1));
    return nullptr;
}

Json botsRemove(const Json& args) { return removeBot(textOrEmpty(args, 0)); }

// ---- tasks ----

Json tasksAdoptSecrets(const Json& args) {
    return toJsonList(adoptTaskSecrets(textOrEmpty(args, 0), textOrEmpty(args, 1)));
}

// With a task's id, that task alone, in a list (empty when the board holds none): what a window
// reads when an announced change names the one task it changed, so a change costs what changed
// and not the whole board. A client that names none gets every task, as before.
Json tasksLoad(const Json& args) {
    const auto id = handlers::textArg(args, 0);
    if (!id) return loadTasksJson();
    Json out = Json::array();
    if (auto task = loadTask(*id)) out.push_back(task->outwardJson(taskSecretNames(*id)));
    return out;
}

Json tasksSave(const Json& args) {
    auto tasks = wholeList<SentTask>(args, SentTask::fromJson, "tasks");
    bool secrets = false;
    for (const auto& task : tasks) secrets = secrets || bringsSecrets(task.secrets);
    requireOpenVault(secrets);
    saveTasks(tasks);
    return nullptr;
}

// A client's new task never takes the place of one on the board: its number was read from a
// list that may be stale, and replacing would lose that task's body, comments and secrets.
// The client takes the next number and sends it again. The engine's own callers of the store
// (the run loop, the chat) still replace a task with the same id.
Json tasksCreate(const Json& args) {
    auto task = SentTask::fromJson(handlers::mapArg(args, 0));
    if (auto taken = loadTask(task.task.id))
        throw std::invalid_argument("the board already holds " + (taken->number.empty() ? task.task.id : taken->number) +
                                    " under the id " + task.task.id +
                                    "; a new task takes a number the board has not given, so nothing was changed");
    requireOpenVault(bringsSecrets(task.secrets));
    createTask(task);
    return nullptr;
}

Json tasksPatch(const Json& args) {
    const Json fields = handlers::mapArg(args, 1);
    auto secrets = fields.find("secrets");
    if (secrets != fields.end() && secrets->is_object()) {
        bool brings = false;
        for (const auto& value : *secrets) brings = brings || (value.is_string() && !value.get<std::string>().empty());
        requireOpenVault(brings);
    }
    patchTask(textOrEmpty(args, 0), fields);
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

void replaceComments(std::string_view taskId, const std::vector<StoredComment>& comments) {
    Json fields = Json::object();
    fields["comments"] = commentsJson(comments);
    patchTask(taskId, fields);
}

// Appends the comment; one whose id the task already has is not added again, so a client that
// sends it again after a lost answer adds it once.
Json tasksAddComment(const Json& args) {
    const std::string taskId = textOrEmpty(args, 0);
    const StoredComment comment = StoredComment::fromJson(handlers::mapArg(args, 1));
    if (comment.id.empty()) throw std::invalid_argument("a comment to add needs an id; nothing was changed");
    auto task = loadTask(taskId);
    if (!task) throw std::invalid_argument("there is no task " + taskId + " on the board, so the comment was not added");
    auto comments = task->comments;
    for (const auto& held : comments)
        if (held.id == comment.id) return false;
    comments.push_back(comment);
    replaceComments(taskId, comments);
    return true;
}

// The comments with that id take the new text; true when there was one.
Json tasksEditComment(const Json& args) {
    const std::string taskId = textOrEmpty(args, 0);
    const std::string commentId = textOrEmpty(args, 1);
    auto task = loadTask(taskId);
    if (!task) return false;
    auto comments = task->comments;
    bool found = false;
    for (auto& comment : comments) {
        if (comment.id != commentId) continue;
        comment = StoredComment{.id = comment.id, .author = comment.author, .authorType = comment.authorType,
                                .text = textOrEmpty(args, 2), .at = comment.at};
        found = true;
    }
    if (found) replaceComments(taskId, comments);
    return found;
}

// True when a comment with that id was there.
Json tasksRemoveComment(const Json& args) {
    const std::string taskId = textOrEmpty(args, 0);
    const std::string commentId = textOrEmpty(args, 1);
    auto task = loadTask(taskId);
    if (!task) return false;
    auto comments = task->comments;
    if (std::erase_if(comments, [&commentId](const StoredComment& comment) { return comment.id == commentId; }) == 0)
        return false;
    replaceComments(taskId, comments);
    return true;
}

Json tasksRemove(const Json& args) {
    removeTask(textOrEmpty(args, 0));
    return nullptr;
}

// ---- plug-ins ----

Json pluginsLoad(const Json&) { return loadPluginsJson(); }

Json pluginsSave(const Json& args) {
    auto plugins = wholeList<SentPlugin>(args, SentPlugin::fromJson, "plug-ins");
    bool secrets = false;
    for (const auto& plugin : plugins) secrets = secrets || bringsSecrets(plugin);
    requireOpenVault(secrets);
    savePlugins(plugins);
    return nullptr;
}

// Only the entries whose value is text.
Json pluginsSetSecrets(const Json& args) {
    const Json map = handlers::mapArg(args, 1);
    EnvValues values;
    bool secrets = false;
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (!it->is_string()) continue;
        values.emplace_back(it.key(), it->get<std::string>());
        if (!trimJs(it.key()).empty() && !values.back().second.empty()) secrets = true;
    }
    requireOpenVault(secrets);
    return toJsonList(setPluginSecrets(textOrEmpty(args, 0), values));
}

// ---- skills ----

Json skillsLoad(const Json&) { return listJson(loadSkills()); }

Json skillsSave(const Json& args) {
    saveSkills(wholeList<StoredSkill>(args, StoredSkill::fromJson, "skills"));
    return nullptr;
}

// ---- providers ----

Json providersLoad(const Json&) { return listJson(loadProviders()); }

Json providersSave(const Json& args) {
    auto providers = wholeList<ProviderUpdate>(args, ProviderUpdate::fromJson, "providers");
    bool secrets = false;
    for (const auto& provider : providers) secrets = secrets || bringsSecrets(provider);
    requireOpenVault(secrets);
    saveProviders(providers);
    return nullptr;
}

// Secrets are kept in the vault; the board's files are never encrypted themselves.
Json providersEncryption(const Json&) { return false; }

// ---- vault ----

Json vaultStatus(const Json&) {
    persistence::ready();
    return vault().status().toJson();
}

// After a successful opening the board is read again, now with the vault open.
Json openedVault(bool opened, bool remember) {
    if (!opened) return false;
    if (remember) vault().remember();
    invalidate();
    return true;
}

Json vaultUnlock(const Json& args) {
    persistence::ready();
    const bool opened = vault().unlock(textOrEmpty(args, 0));
    return openedVault(opened, flagOrFalse(args, 1));
}

Json vaultSetPassphrase(const Json& args) {
    persistence::ready();
    const bool opened = vault().setPassphrase(textOrEmpty(args, 0));
    return openedVault(opened, flagOrFalse(args, 1));
}

// The vault's file is read, and the board read again, only once every earlier change is on
// disk: reading a file a change is still on its way to would bring back what it replaced.
template <Json (*Fn)(const Json&)>
asio::awaitable<Json> handleSettled(const Json& args, const Session& session) {
    co_await writesSettled();
    co_return co_await handle<Fn>(args, session);
}

// Closes the vault; the cached board stays.
Json vaultLock(const Json&) {
    persistence::ready();
    vault().forget();
    vault()._clearSession();
    return nullptr;
}


}  // namespace

void registerApiHandlers() {
    handlers::register_("board:load", handle<boardLoad>);
    handlers::register_("board:save", handle<boardSave>);
    handlers::register_("board:path", handle<corePath>);
    handlers::register_("board:user-name", handle<boardUserName>);
    handlers::register_("board:set-user-name", handle<boardSetUserName>);
    handlers::register_("board:me", boardMe);
    handlers::register_("board:save-me", handle<boardSaveMe>);
    handlers::register_("board:set-user-photo", handle<boardSetUserPhoto>);
    handlers::register_("board:clear-user-photo", handle<boardClearUserPhoto>);
    handlers::register_("roles:load", handle<rolesLoad>);
    handlers::register_("roles:save", handle<rolesSave>);
    handlers::register_("categories:load", handle<categoriesLoad>);
    handlers::register_("categories:save", handle<categoriesSave>);
    handlers::register_("bots:load", handle<botsLoad>);
    handlers::register_("bots:save", handle<botsSave>);
    handlers::register_("bots:create", handle<botsCreate>);
    handlers::register_("bots:patch", handle<botsPatch>);
    handlers::register_("bots:remove", handle<botsRemove>);
    handlers::register_("bots:path", handle<corePath>);
    handlers::register_("tasks:adopt-secrets", handle<tasksAdoptSecrets>);
    handlers::register_("tasks:load", handle<tasksLoad>);
    handlers::register_("tasks:save", handle<tasksSave>);
    handlers::register_("tasks:create", handle<tasksCreate>, handlers::ChangedRecord::idOfFirstArgument);
    handlers::register_("tasks:patch", handle<tasksPatch>, handlers::ChangedRecord::firstArgument);
    handlers::register_("tasks:remove", handle<tasksRemove>, handlers::ChangedRecord::firstArgument);
    handlers::register_("tasks:add-comment", handle<tasksAddComment>, handlers::ChangedRecord::firstArgument);
    handlers::register_("tasks:edit-comment", handle<tasksEditComment>, handlers::ChangedRecord::firstArgument);
    handlers::register_("tasks:remove-comment", handle<tasksRemoveComment>, handlers::ChangedRecord::firstArgument);
    handlers::register_("plugins:load", handle<pluginsLoad>);
    handlers::register_("plugins:save", handle<pluginsSave>);
    handlers::register_("plugins:set-secrets", handle<pluginsSetSecrets>);
    handlers::register_("plugins:path", handle<corePath>);
    handlers::register_("skills:load", handle<skillsLoad>);
    handlers::register_("skills:save", handle<skillsSave>);
    handlers::register_("skills:path", handle<corePath>);
    handlers::register_("providers:load", handle<providersLoad>);
    handlers::register_("providers:save", handle<providersSave>);
    handlers::register_("providers:path", handle<corePath>);
    handlers::register_("providers:encryption", handle<providersEncryption>);
    handlers::register_("vault:status", handle<vaultStatus>);
    handlers::register_("vault:unlock", handleSettled<vaultUnlock>);
    handlers::register_("vault:set-passphrase", handleSettled<vaultSetPassphrase>);
    handlers::register_("vault:lock", handle<vaultLock>);
}

}  // namespace velka
