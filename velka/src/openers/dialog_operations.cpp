/*
 * Builds the sets of callbacks through which dialogs reach the board and the application's state,
 * so a dialog needs neither the scope nor the board's API. Callbacks that call the board look it
 * up at each use, through a BoardApiSource, and answer nullopt when there is none. Those that read
 * or watch state hold the scope weakly and answer empty once it is gone. The dialog functions at
 * the end take a scope, build the matching set and pass it to the overload that shows the dialog.
 */
#include "openers/dialog_operations.hpp"

#include "api/board_api.hpp"
#include "api/board_ops.hpp"
#include "api/machine_ops.hpp"
#include "api/script_ops.hpp"
#include "state/board_state.hpp"
#include "state/connection.hpp"
#include "state/future_coroutine.hpp"
#include "state/scope.hpp"
#include "store/board_api.hpp"

#include <QPointer>

namespace velka::app {

BoardApiSource boardApiOf(Scope& scope) {
    // A dialog may keep the source longer than the scope lives; the weak pointer then makes it
    // answer a null board instead of reading a destroyed scope.
    QPointer<Scope> held(&scope);
    return [held]() { return held ? held->read(boardApiProvider) : std::shared_ptr<BoardApi>(); };
}

namespace {

// The call made on the board as it stands when the dialog asks; none without a board.
template <typename Call>
auto onBoard(const BoardApiSource& api, Call&& call) -> std::optional<decltype(call(std::declval<BoardApi&>()))> {
    // Both an empty source and a source that answers null count as no board. The shared pointer
    // holds the board only until `call` returns, so `call` may start work but must not keep the
    // reference for later.
    if (auto held = api ? api() : nullptr) return call(*held);
    return std::nullopt;
}

}  // namespace

// Each callback owns its copy of the source and its arguments. The inner lambdas capture by
// reference and move from those arguments, which is sound because onBoard runs them at once, at
// most one time, before the callback returns.
ScriptOperations scriptOperations(BoardApiSource api) {
    return {
        .load = [api](std::string id) { return onBoard(api, [&](BoardApi& b) { return b.scripts().load(std::move(id)); }); },
        .file = [api](std::string id, std::string file) {
            return onBoard(api, [&](BoardApi& b) { return b.scripts().file(std::move(id), std::move(file)); });
        },
        .save = [api](std::string id, Json changes) {
            return onBoard(api, [&](BoardApi& b) { return b.scripts().save(std::move(id), std::move(changes)); });
        },
        .run = [api](std::string id, std::string runId) {
            return onBoard(api, [&](BoardApi& b) { return b.scripts().run(std::move(id), std::move(runId)); });
        },
    };
}

WorkflowOperations workflowOperations(BoardApiSource api) {
    return {
        .list = [api] { return onBoard(api, [](BoardApi& b) { return b.workflows().list(); }); },
        .bind = [api](std::string workflowId, std::string need, std::string pluginId) {
            return onBoard(api, [&](BoardApi& b) {
                return b.workflows().bind(std::move(workflowId), std::move(need), std::move(pluginId));
            });
        },
    };
}

VaultOperations vaultOperations(BoardApiSource api) {
    const auto remembering = [](KeepPassphrase keep) { return keep == KeepPassphrase::yes ? Remember::yes : Remember::no; };
    return {
        .setPassphrase = [api, remembering](std::string passphrase, KeepPassphrase keep) {
            return onBoard(api, [&](BoardApi& b) { return b.vault().setPassphrase(std::move(passphrase), remembering(keep)); });
        },
        .unlock = [api, remembering](std::string passphrase, KeepPassphrase keep) {
            return onBoard(api, [&](BoardApi& b) { return b.vault().unlock(std::move(passphrase), remembering(keep)); });
        },
    };
}

namespace {

// The board is taken by value so that the coroutine's frame owns it across every wait. Each list
// has its own try block: if reading the watchers throws, `watchers` stays as it was constructed,
// and the clis and machines are still delivered. The reads run one after another, so the dialog's
// lists arrive together after the last one.
QFuture<TaskDialogLists> readTaskDialogLists(std::shared_ptr<BoardApi> api) {
    TaskDialogLists lists;
    try {
        lists.clis = co_await api->clis().list();
    } catch (...) {
    }
    try {
        lists.watchers = co_await api->watchers().list();
    } catch (...) {
    }
    try {
        lists.machines = co_await api->board().machines();
    } catch (...) {
    }
    co_return lists;
}

// Follows readTaskDialogLists, with the board's own machine as the third read. A read that throws
// leaves its member at its default and does not fail the returned future.
QFuture<BotDialogLists> readBotDialogLists(std::shared_ptr<BoardApi> api) {
    BotDialogLists lists;
    try {
        QFuture<std::vector<Json>> asked = api->clis().list();
        lists.clis = co_await asked;
    } catch (...) {
    }
    try {
        QFuture<std::vector<Json>> asked = api->board().machines();
        lists.machines = co_await asked;
    } catch (...) {
    }
    try {
        QFuture<Json> asked = api->board().machine();
        lists.board = co_await asked;
    } catch (...) {
    }
    co_return lists;
}

}  // namespace

// Does not go through onBoard, which lends the board only for the length of the call: this
// coroutine outlives the call and needs a share of its own.
std::function<std::optional<QFuture<TaskDialogLists>>()> taskDialogLists(BoardApiSource api) {
    return [api]() -> std::optional<QFuture<TaskDialogLists>> {
        if (auto held = api ? api() : nullptr) return readTaskDialogLists(std::move(held));
        return std::nullopt;
    };
}

std::function<std::optional<QFuture<BotDialogLists>>()> botDialogLists(BoardApiSource api) {
    return [api]() -> std::optional<QFuture<BotDialogLists>> {
        if (auto held = api ? api() : nullptr) return readBotDialogLists(std::move(held));
        return std::nullopt;
    };
}

const Provider<std::shared_ptr<PicturePicker>> picturePickerProvider(
    "picturePicker", Lifetime::keepAlive, [](Ref&) { return systemPicturePicker(); });

const Provider<SaveTimerMaker> nameSaveTimerProvider("nameSaveTimer", Lifetime::keepAlive,
                                                     [](Ref&) { return SaveTimerMaker(qtSaveTimer); });

// Arguments are taken by value because the coroutine still uses them after its waits. Without a
// board it finishes at once, having saved nothing.
QFuture<void> saveMe(std::shared_ptr<BoardApi> api, Me me, std::string previousPhoto) {
    if (!api) co_return;
    std::string avatar = me.avatar;
    // Only a new photo is sent. With avatar "photo", going from no photo to "A" uploads it; from
    // "A" to "A" neither branch runs; from "A" to an empty photo the branch below clears it on the
    // board.
    if (me.avatar == "photo" && !me.photo.empty() && me.photo != previousPhoto) {
        QFuture<bool> sending = api->board().setUserPhoto(me.photo);
        const bool kept = co_await sending;
        // A photo the board would not keep leaves the plain tile.
        if (!kept) avatar.clear();
    } else if (!previousPhoto.empty() && me.photo.empty()) {
        QFuture<Json> clearing = api->board().clearUserPhoto();
        co_await clearing;
    }
    // Built key by key: g++ 12 cannot keep a braced list of literals across a suspension.
    Json details = Json::object();
    // The details go last because the avatar depends on the upload's outcome: a refused photo is
    // saved as an empty avatar, not as "photo".
    details["name"] = me.name;
    details["avatar"] = avatar;
    QFuture<Json> saving = api->board().saveMe(std::move(details));
    co_await saving;
}

// The picker and the save timer are read once, here, while the profile and the board are looked up
// at each call. So the scope must be alive when this runs, but may go before the callbacks do.
MeOperations meOperations(Scope& scope) {
    QPointer<Scope> held(&scope);
    const BoardApiSource api = boardApiOf(scope);
    return {
        .current = [held]() -> std::optional<Me> { return held ? held->read(meProvider).value : std::nullopt; },
        .follow = [held](QObject* watcher, std::function<void(std::optional<Me>)> changed) {
            if (!held) return Subscription();
            return held->watch(meProvider, watcher, [changed](const AsyncValue<Me>& now) { changed(now.value); });
        },
        .save = [api](Me me, std::string previousPhoto) -> std::optional<QFuture<void>> {
            if (auto held = api ? api() : nullptr)
                return saveMe(std::move(held), std::move(me), std::move(previousPhoto));
            return std::nullopt;
        },
        .photoBytes = qint64(board_api::kPhotoLimit),
        .picker = scope.read(picturePickerProvider),
        .saveTimer = scope.read(nameSaveTimerProvider),
    };
}

InstallOperations installOperations(Scope& scope) {
    QPointer<Scope> held(&scope);
    const BoardApiSource api = boardApiOf(scope);
    return {
        .follow = [held](QObject* watcher, std::function<void(std::optional<std::vector<Json>>)> heard) {
            if (!held) return Subscription();
            // The list is there only once loaded, and not after it failed.
            return held->watch(
                installsProvider, watcher,
                [heard](const AsyncValue<std::vector<Json>>& installs) {
                    // A reload or an error is told as nullopt even if an earlier list is still
                    // held, so a listener can tell "not known" from a loaded, empty list.
                    if (installs.isLoading() || installs.hasError()) return heard(std::nullopt);
                    heard(installs.value);
                },
                Fire::nowAndOnChange);
        },
        .install = [api](std::string machineId, std::string ai) {
            return onBoard(api, [&](BoardApi& b) { return b.machines().install(std::move(machineId), std::move(ai)); });
        },
    };
}

ConnectionOperations connectionOperations(Scope& scope) {
    QPointer<Scope> held(&scope);
    const auto services = scope.read(connectionServicesProvider);
    // Each change is one of the board address's own operations.
    const auto onAddress = [held](auto&& change) -> std::optional<QFuture<void>> {
        // The notifier is fetched for each change and used at once, so the callbacks below may
        // capture their arguments by reference.
        if (!held) return std::nullopt;
        return change(held->notifier(boardAddressProvider));
    };
    ConnectionOperations operations{
        .cloudBase = scope.read(cloudBaseProvider),
        .address = [held]() -> std::optional<BoardAddress> {
            if (!held) return std::nullopt;
            const auto address = held->read(boardAddressProvider);
            // Two levels of optional: the outer is empty when the provider holds no value, the
            // inner when its value is that no address is set. Both are told as nullopt, and the
            // double dereference needs both checks first.
            if (!address.value || !*address.value) return std::nullopt;
            return **address.value;
        },
        .refusal = [held] { return held ? held->read(connectionStatusProvider).message : std::string(); },
        .follow = [held](QObject* watcher, std::function<void()> changed) {
            // Two watches feed the one callback, which gets no value and has to read the address
            // or refusal again. The caller must keep the whole vector to go on hearing both.
            std::vector<Subscription> watches;
            if (!held) return watches;
            watches.push_back(held->watch(boardAddressProvider, watcher, [changed](const auto&) { changed(); }));
            watches.push_back(held->watch(connectionStatusProvider, watcher, [changed](const auto&) { changed(); }));
            return watches;
        },
        .becomeBotClient = [onAddress](std::string base, std::string username, std::string password) {
            return onAddress([&](BoardAddressNotifier& addresses) {
                return addresses.becomeBotClient(std::move(base), std::move(username), std::move(password));
            });
        },
        .stopWorking = [onAddress] {
            return onAddress([](BoardAddressNotifier& addresses) { return addresses.stopWorkingForCloud(); });
        },
        .signOut = [onAddress] {
            return onAddress([](BoardAddressNotifier& addresses) { return addresses.signOutCloud(); });
        },
    };
    // Without connection services these two members keep their defaults, so whoever uses them must
    // allow for that.
    if (services) {
        operations.savedChoice = services->savedChoice;
        operations.workerRunning = services->workerRunning;
    }
    return operations;
}

BoardTasks boardTasksOf(Scope& scope) {
    QPointer<Scope> held(&scope);
    return {
        .find = [held](const std::string& taskId) -> std::optional<Task> {
            if (!held) return std::nullopt;
            // Kept in a local because `onBoard` points into it during the search. The first task
            // with the id is returned as a copy, so it stays valid when the board's list changes.
            const auto tasks = held->read(tasksProvider);
            if (const auto* onBoard = tasks.valueOrNull())
                for (const auto& task : *onBoard)
                    if (task.id == taskId) return task;
            return std::nullopt;
        },
        .follow = [held](QObject* watcher, std::function<void()> changed) {
            if (!held) return Subscription();
            return held->watch(tasksProvider, watcher, [changed](const auto&) { changed(); });
        },
    };
}

QFuture<void> showScriptDialog(QWidget* context, std::vector<Named> kinds, std::string id, Scope& scope) {
    return showScriptDialog(context, std::move(kinds), std::move(id), scriptOperations(boardApiOf(scope)));
}

QFuture<void> showWorkflowDialog(QWidget* context, std::string workflowId, Scope& scope) {
    return showWorkflowDialog(context, std::move(workflowId), workflowOperations(boardApiOf(scope)));
}

QFuture<std::optional<Me>> showMePanel(QWidget* context, Scope& scope, std::optional<Me> me) {
    return showMePanel(context, meOperations(scope), std::move(me));
}

QFuture<std::optional<BoardAddress>> showConnectionDialog(QWidget* context, Scope& scope) {
    return showConnectionDialog(context, connectionOperations(scope));
}

}  // namespace velka::app
