#include "openers/settings_actions.hpp"

#include "api/board_api.hpp"
#include "api/board_ops.hpp"
#include "api/machine_ops.hpp"
#include "api/script_ops.hpp"
#include "base/failure.hpp"
#include "base/json.hpp"
#include "base/sentence.hpp"
#include "base/text.hpp"
#include "client/board_client.hpp"
#include "flows/board_flows.hpp"
#include "model/columns.hpp"
#include "openers/openers.hpp"
#include "state/board_state.hpp"
#include "state/future_coroutine.hpp"

#include <QPointer>
#include <QWidget>

#include <set>

namespace velka::app {

namespace {

using View = QPointer<QWidget>;

// What is taken off the front of a failure's message before it is told in the chat.
constexpr std::string_view kToldFailureKinds[] = {"Exception: ", "StateError: ", "Bad state: ", "BoardException: "};

// A line of its own in the chat, so it begins with a capital.
std::string toldFailure(std::exception_ptr failure) {
    return capitalFirst(withoutKind(failureText(failure), kToldFailureKinds));
}

// The services at the moment of the call; none once the scope is gone.
struct Services {
    std::shared_ptr<BoardFlows> flows;
    std::shared_ptr<Openers> openers;
    std::shared_ptr<BoardApi> api;
};

Services servicesOf(Scope& scope) {
    return {scope.read(boardFlowsProvider), scope.read(openersProvider), scope.read(boardApiProvider)};
}

template <typename T>
std::optional<T> byId(const std::vector<T>& list, const std::string& id) {
    for (const auto& item : list)
        if (item.id == id) return item;
    return std::nullopt;
}

template <typename T>
std::vector<T> without(std::vector<T> list, const std::string& id) {
    std::erase_if(list, [&id](const T& item) { return item.id == id; });
    return list;
}

void post(Scope* scope, std::string line) {
    if (scope) scope->read(boardFlowsProvider)->postSystem(std::move(line));
}

// Every name joined by " and ": "Scout and Quill".
std::string joinedByAnd(const std::vector<std::string>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) out += (i ? " and " : "") + names[i];
    return out;
}

// ---- opening ----

QFuture<void> openSecret(QPointer<Scope> scope, View context, std::shared_ptr<Openers> openers,
                         std::shared_ptr<BoardApi> api, std::string ref) {
    auto gate = openers->ensureVaultOpen(context);
    if (!co_await gate) co_return;
    if (!api) co_return;
    Json answer;
    try {
        auto asked = api->scripts().secrets();
        answer = co_await asked;
    } catch (...) {
        co_return;  // nothing opens
    }
    if (!answer.is_object()) answer = Json::object();
    std::optional<Json> found;
    for (const auto& entry : listOr(answer, "secrets"))
        if (entry.is_object() && textOr(entry, "ref") == ref) found = entry;  // the last one wins
    if (!found || !context || !scope) co_return;
    auto set = openers->setSecret(context, *found);
    co_await set;
}

// ---- deleting ----

// The save of a delete or a reorder; its failure is told in the chat, as the dialog shows none.
QFuture<bool> saved(QPointer<Scope> scope, QFuture<void> save) {
    try {
        co_await save;
    } catch (...) {
        post(scope, toldFailure(std::current_exception()));
        co_return false;
    }
    co_return true;
}

QFuture<bool> asked(std::shared_ptr<Openers> openers, View context, std::optional<std::string> extra, std::string what) {
    if (!context) return QtFuture::makeReadyFuture(false);
    return openers->confirmDelete(context, std::move(extra), std::move(what));
}

// "Work still has 2 bots and 4 tasks. Move or remove those first."
std::string stillHolds(const std::string& title, const std::string& holds) {
    return title + " still has " + holds + ". Move or remove " + (holds.find(" and ") != std::string::npos ? "those" : "that") +
           " first.";
}

constexpr std::string_view kOnlyCategory = "That is the only category. There has to be somewhere for work to go.";

// What a read of the board's lists gave, or none after its failure was told in the chat.
template <typename T>
QFuture<std::optional<T>> readOrTell(QPointer<Scope> scope, QFuture<T> reading) {
    try {
        T value = co_await reading;
        co_return value;
    } catch (...) {
        post(scope, toldFailure(std::current_exception()));
        co_return std::nullopt;
    }
}

QFuture<bool> deleteCategory(QPointer<Scope> scope, View context, Services services, std::string id, std::string title) {
    auto& flows = *services.flows;
    const auto categories = flows.categories();
    if (categories.size() <= 1) {
        flows.postSystem(std::string(kOnlyCategory));
        co_return false;
    }
    // Lists that have not loaded would pass the check as empty and lose what they hold.
    if (!scope->read(rolesProvider).hasValue() || !scope->read(botsProvider).hasValue() ||
        !scope->read(tasksProvider).hasValue()) {
        flows.postSystem(std::string(kListsNotLoaded));
        co_return false;
    }
    if (const std::string holds = flows.holdsFor(id); !holds.starts_with("Nothing")) {
        flows.postSystem(stillHolds(title, holds));
        co_return false;
    }
    auto yes = asked(services.openers, context, std::nullopt, inQuotes(title));
    if (!co_await yes || !scope) co_return false;
    // The question may have stood open while another window filed a task into the category,
    // gave it a bot or took the other categories away: both checks are made again on the
    // board as it stands, and the category goes from the list as the board holds it.
    auto reading = readOrTell(scope, flows.holdsNow(id));
    const std::optional<std::string> holdsNow = co_await reading;
    if (!holdsNow || !scope) co_return false;
    if (!holdsNow->starts_with("Nothing")) {
        post(scope, stillHolds(title, *holdsNow));
        co_return false;
    }
    auto done = saved(scope, flows.changeCategories([id](std::vector<Category> board) {
        if (board.size() <= 1) throw BoardException(std::string(kOnlyCategory));
        return without(std::move(board), id);
    }));
    co_return co_await done;
}

QFuture<bool> deleteRole(QPointer<Scope> scope, View context, Services services, std::string id, std::string title) {
    auto yes = asked(services.openers, context, std::nullopt, inQuotes(title));
    if (!co_await yes || !scope) co_return false;
    auto& flows = *services.flows;
    if (id == "chief-of-staff") {
        flows.postSystem("The chief of staff role cannot be removed.");
        co_return false;
    }
    // The holders as the board has them now: a bot given the role while the question was open
    // still holds it.
    auto readingRoles = readOrTell(scope, flows.rolesNow());
    const auto roles = co_await readingRoles;
    if (!roles || !scope) co_return false;
    auto readingBots = readOrTell(scope, flows.botsNow());
    const auto bots = co_await readingBots;
    if (!bots || !scope) co_return false;
    std::vector<std::string> holders;
    if (const auto role = byId(*roles, id))
        for (const auto& bot : *bots)
            if (bot.role == role->name) holders.push_back(bot.name);
    if (!holders.empty()) {
        const bool one = holders.size() == 1;
        post(scope, joinedByAnd(holders) + " still " + (one ? "holds" : "hold") + " that role. Change or remove " +
                        (one ? "it" : "them") + " first.");
        co_return false;
    }
    auto done = saved(scope, flows.changeRoles([id](std::vector<Role> board) { return without(std::move(board), id); }));
    co_return co_await done;
}

QFuture<bool> deleteBot(QPointer<Scope> scope, View context, Services services, std::string id, std::string title) {
    auto yes = asked(services.openers, context, std::nullopt, inQuotes(title));
    if (!co_await yes || !scope) co_return false;
    if (id == "velka") {
        services.flows->postSystem("Velka is the chief of staff and cannot be removed.");
        co_return false;
    }
    auto done = saved(scope, services.flows->removeBot(id));
    co_return co_await done;
}

QFuture<bool> deleteColumn(QPointer<Scope> scope, View context, Services services, std::string id, std::string title) {
    auto yes = asked(services.openers, context, std::string("Any tasks in it will need moving."), inQuotes(title));
    if (!co_await yes || !scope) co_return false;
    const auto [categoryId, columnId] = splitColumnRow(id);
    auto done = saved(scope, services.flows->changeColumns(categoryId, [columnId](std::vector<Column> board) {
        return without(std::move(board), columnId);
    }));
    co_return co_await done;
}

QFuture<bool> deleteTask(QPointer<Scope> scope, View context, Services services, std::string id, std::string title) {
    auto yes = asked(services.openers, context, std::nullopt, inQuotes(title));
    if (!co_await yes || !scope) co_return false;
    auto done = saved(scope, services.flows->removeTask(id));
    co_return co_await done;
}

QFuture<bool> deleteSkill(QPointer<Scope> scope, View context, Services services, std::string id, std::string title) {
    auto yes = asked(services.openers, context, std::nullopt, inQuotes(title));
    if (!co_await yes || !scope) co_return false;
    auto done =
        saved(scope, services.flows->changeSkills([id](std::vector<Skill> board) { return without(std::move(board), id); }));
    co_return co_await done;
}

QFuture<bool> deletePlugin(QPointer<Scope> scope, View context, Services services, std::string id, std::string title) {
    auto yes = asked(services.openers, context, std::string("Its stored credentials go with it."), inQuotes(title));
    if (!co_await yes || !scope || !services.api) co_return false;
    // The list saved is the board's own, read now: the loaded container may be empty or stale,
    // and saving that would drop every other plug-in and its credentials.
    std::vector<Plugin> plugins;
    try {
        auto loaded = services.api->plugins().load();
        plugins = co_await loaded;
    } catch (...) {
        post(scope, toldFailure(std::current_exception()));
        co_return false;
    }
    try {
        auto save = services.api->plugins().save(without(std::move(plugins), id));
        co_await save;
    } catch (...) {
        post(scope, toldFailure(std::current_exception()));
        co_return false;
    }
    co_return true;
}

// "scripts:remove" and "recordings:remove": a map whose "ok" is not true is a refusal, its
// "error" told after the words; `strict` also takes an answer that is no map as one.
QFuture<bool> removedOnBoard(QPointer<Scope> scope, QFuture<Json> request, std::string quoted, std::string words,
                             bool strict) {
    Json answer;
    try {
        answer = co_await request;
    } catch (...) {
        post(scope, quoted + words + toldFailure(std::current_exception()));
        co_return false;
    }
    if (!answer.is_object()) {
        if (!strict) co_return true;
        answer = Json::object();
    }
    if (isTrue(answer, "ok")) co_return true;
    post(scope, trimJs(quoted + words + textOr(answer, "error")));
    co_return false;
}

QFuture<bool> deleteScript(QPointer<Scope> scope, View context, Services services, std::string id, std::string title) {
    if (id == "__lib") co_return false;
    auto yes = asked(services.openers, context,
                     std::string("Bots can no longer call it. It is set aside on the board, not destroyed."), inQuotes(title));
    if (!co_await yes || !scope || !services.api) co_return false;
    auto done = removedOnBoard(scope, services.api->scripts().remove(id), inQuotes(title), " could not be removed. ", false);
    co_return co_await done;
}

QFuture<bool> deleteRecording(QPointer<Scope> scope, View context, Services services, std::string id, std::string title) {
    auto yes = asked(services.openers, context, std::nullopt, inQuotes(title));
    if (!co_await yes || !scope || !services.api) co_return false;
    auto done = removedOnBoard(scope, services.api->recordings().remove(id), inQuotes(title), " could not be deleted. ", true);
    co_return co_await done;
}

QFuture<bool> clearSecret(QPointer<Scope> scope, View context, Services services, std::string id, std::string title) {
    auto gate = services.openers->ensureVaultOpen(context);
    if (!co_await gate || !context || !scope) co_return false;
    auto yes = asked(services.openers, context,
                     std::string("The scripts that use it will stop running until it is set again."), "the saved " + title);
    if (!co_await yes || !scope || !services.api) co_return false;
    try {
        auto cleared = services.api->scripts().setSecret(id, "");
        co_await cleared;
    } catch (...) {
        // The row stays either way and shows the secret's state once the board reads again.
    }
    co_return false;
}

QFuture<bool> forgetMachine(QPointer<Scope> scope, View context, Services services, std::string id, std::string title) {
    if (id == "__this-board") co_return false;
    auto yes = asked(services.openers, context, std::string("It will have to ask again the next time it connects."),
                     inQuotes(title));
    if (!co_await yes || !scope || !services.api) co_return false;
    try {
        auto forgot = services.api->machines().forget(id);
        // The row goes only when the board says the machine is forgotten.
        co_return co_await forgot;
    } catch (...) {
        post(scope, toldFailure(std::current_exception()));
        co_return false;
    }
}

// ---- reordering ----

// The items named by the ids, each once, in the ids' order; none unless every item is named.
template <typename T>
std::optional<std::vector<T>> reordered(const std::vector<T>& items, const std::vector<std::string>& ids) {
    std::vector<T> out;
    std::set<std::string> taken;
    for (const auto& id : ids) {
        const auto item = byId(items, id);
        // An id that matches none (an item removed elsewhere) or comes twice: the order was
        // made from another list, and saving it could drop what it did not show.
        if (!item || !taken.insert(id).second) return std::nullopt;
        out.push_back(*item);
    }
    if (out.size() != items.size()) return std::nullopt;
    return out;
}

// The order dragged within each category's board, applied to the columns as the board holds
// them now; a board whose dragged order names other columns than it has keeps its own.
QFuture<void> saveBoardOrder(QPointer<Scope> scope, std::shared_ptr<BoardFlows> flows, std::shared_ptr<BoardApi> api,
                             std::vector<std::string> ids) {
    try {
        auto readingColumns = flows->columnsNow();
        const auto before = co_await readingColumns;
        auto readingCategories = flows->categoriesNow();
        const auto categories = co_await readingCategories;
        auto full = before;
        for (const auto& category : categories) {
            const auto board = columnsIn(before, category.id, categories);
            std::vector<std::string> mine;
            for (const auto& id : ids) {
                const auto [categoryId, columnId] = splitColumnRow(id);
                if (categoryId == category.id) mine.push_back(columnId);
            }
            if (auto order = reordered(board, mine)) full = replaceBoard(full, category.id, *order);
        }
        // Sent even when no board changed: the board's order is the one the dialog shows.
        auto save = api->board().save(full);
        co_await save;
    } catch (...) {
        post(scope, toldFailure(std::current_exception()));
    }
}

QFuture<void> saveCategoryOrder(QPointer<Scope> scope, QFuture<void> save) {
    auto done = saved(scope, std::move(save));
    co_await done;
}

QFuture<void> ended(QFuture<void> future) {
    try {
        co_await future;
    } catch (...) {
        // What an opened dialog does with its result is told by its opener.
    }
}

}  // namespace

QFuture<void> SettingsActions::openForUpdate(QWidget* context, UpdateKind kind, std::string id) const {
    const auto services = servicesOf(_scope);
    auto& flows = *services.flows;
    auto& openers = *services.openers;
    auto none = [] { return QtFuture::makeReadyFuture(); };
    switch (kind) {
        case UpdateKind::me: return ended(openers.openMe(context));
        case UpdateKind::categories:
            if (auto category = byId(flows.categories(), id)) return ended(openers.editCategory(context, std::move(category)));
            return none();
        case UpdateKind::roles:
            if (auto role = byId(flows.roles(), id)) return ended(openers.editRole(context, std::move(role)));
            return none();
        case UpdateKind::bots:
            if (auto bot = byId(flows.bots(), id)) return ended(openers.openBot(context, std::move(*bot)));
            return none();
        case UpdateKind::board: {
            const auto [categoryId, columnId] = splitColumnRow(id);
            if (auto column = byId(columnsIn(flows.allColumns(), categoryId, flows.categories()), columnId))
                return ended(openers.editColumn(context, std::move(column), categoryId));
            return none();
        }
        case UpdateKind::tasks:
            if (auto task = byId(flows.tasks(), id)) return ended(openers.openTask(context, std::move(*task)));
            return none();
        case UpdateKind::plugins: return ended(openers.openServerSettings(context, std::move(id)).then([](bool) {}));
        case UpdateKind::skills:
            if (auto skill = byId(flows.skills(), id)) return ended(openers.editSkill(context, std::move(skill)));
            return none();
        case UpdateKind::workflows: return ended(openers.openWorkflow(context, std::move(id)));
        case UpdateKind::scripts: return ended(openers.openScript(context, std::move(id)));
        case UpdateKind::secrets:
            return openSecret(QPointer<Scope>(&_scope), View(context), services.openers, services.api, std::move(id));
        case UpdateKind::recordings: return flows.postSystem("Recordings are reviewed in the desktop app for now.");
        case UpdateKind::machines:
            if (id == "__this-board") return ended(openers.openConnection(context));
            return none();
    }
    return none();
}

QFuture<void> SettingsActions::addForUpdate(QWidget* context, UpdateKind kind) const {
    const auto services = servicesOf(_scope);
    auto& flows = *services.flows;
    auto& openers = *services.openers;
    switch (kind) {
        case UpdateKind::categories: return ended(openers.editCategory(context, std::nullopt));
        case UpdateKind::roles: return ended(openers.editRole(context, std::nullopt));
        case UpdateKind::bots: return ended(openers.addBot(context));
        case UpdateKind::board: return ended(openers.editColumn(context, std::nullopt, flows.editCategory()));
        case UpdateKind::tasks: return ended(openers.newTask(context));
        case UpdateKind::plugins: return ended(openers.pickServer(context));
        case UpdateKind::skills: return ended(openers.editSkill(context, std::nullopt));
        case UpdateKind::scripts: return ended(openers.openScript(context, "new"));
        case UpdateKind::recordings:
            return flows.postSystem("Recording is not in this app yet. Use the desktop app to record a session.");
        case UpdateKind::me:
        case UpdateKind::workflows:
        case UpdateKind::secrets:
        case UpdateKind::machines: break;
    }
    return QtFuture::makeReadyFuture();
}

QFuture<bool> SettingsActions::deleteForUpdate(QWidget* context, UpdateKind kind, std::string id, std::string title) const {
    const auto services = servicesOf(_scope);
    const QPointer<Scope> scope(&_scope);
    const View view(context);
    switch (kind) {
        case UpdateKind::me: break;
        case UpdateKind::categories: return deleteCategory(scope, view, services, std::move(id), std::move(title));
        case UpdateKind::roles: return deleteRole(scope, view, services, std::move(id), std::move(title));
        case UpdateKind::bots: return deleteBot(scope, view, services, std::move(id), std::move(title));
        case UpdateKind::board: return deleteColumn(scope, view, services, std::move(id), std::move(title));
        case UpdateKind::tasks: return deleteTask(scope, view, services, std::move(id), std::move(title));
        case UpdateKind::plugins: return deletePlugin(scope, view, services, std::move(id), std::move(title));
        case UpdateKind::skills: return deleteSkill(scope, view, services, std::move(id), std::move(title));
        case UpdateKind::workflows:
            services.flows->postSystem("A workflow cannot be removed from here yet — remove its pieces instead.");
            break;
        case UpdateKind::scripts: return deleteScript(scope, view, services, std::move(id), std::move(title));
        case UpdateKind::secrets: return clearSecret(scope, view, services, std::move(id), std::move(title));
        case UpdateKind::recordings: return deleteRecording(scope, view, services, std::move(id), std::move(title));
        case UpdateKind::machines: return forgetMachine(scope, view, services, std::move(id), std::move(title));
    }
    return QtFuture::makeReadyFuture(false);
}

QFuture<void> SettingsActions::reorderForUpdate(UpdateKind kind, std::vector<std::string> ids) const {
    const auto services = servicesOf(_scope);
    const QPointer<Scope> scope(&_scope);
    if (kind == UpdateKind::categories) {
        // Applied to the categories as the board holds them: an order made from a list that
        // has since gained or lost a category is not saved.
        return saveCategoryOrder(scope, services.flows->changeCategories(
                                            [ids](std::vector<Category> board) { return reordered(board, ids); }));
    }
    if (kind != UpdateKind::board || !services.api) return QtFuture::makeReadyFuture();
    return saveBoardOrder(scope, services.flows, services.api, std::move(ids));
}

const Provider<std::shared_ptr<SettingsActions>> settingsActionsProvider(
    "settingsActions", Lifetime::keepAlive, [](Ref& ref) { return std::make_shared<SettingsActions>(ref.scope()); });

}  // namespace velka::app
