/*
 * Gives the dialogs what they need of the board as plain callables, so that a dialog needs neither
 * the scope nor the board client. Each callable asks a source for the client at the moment it is
 * called; without one it answers none and sends nothing, which a dialog can tell apart from a
 * request that was sent and failed. The list readers work differently: they swallow each failed
 * request and deliver what did load. The last two functions tie the script and workflow dialogs to
 * a scope through the same source.
 */
#include "flows/dialog_operations.hpp"

#include "api/board_api.hpp"
#include "api/board_ops.hpp"
#include "api/machine_ops.hpp"
#include "api/script_ops.hpp"
#include "state/connection.hpp"
#include "state/future_coroutine.hpp"
#include "state/scope.hpp"

#include <QPointer>

namespace velka::app {

// The source holds the scope weakly and reads the client anew at each call. A dialog that outlives
// the scope gets a null client instead of a dangling one, and one that stays open while the client
// is replaced uses the new one.
BoardApiSource boardApiOf(Scope& scope) {
    QPointer<Scope> held(&scope);
    return [held]() { return held ? held->read(boardApiProvider) : std::shared_ptr<BoardApi>(); };
}

ScriptOperations scriptOperations(BoardApiSource api) {
    // An empty source is treated like one that answers null, so the operations below have a single
    // case to check. The source is captured by value, as the operations are used after this
    // function has returned.
    auto board = [api] { return api ? api() : nullptr; };
    return {
        .load = [board](std::string id) -> std::optional<QFuture<std::optional<LoadedScript>>> {
            // The outer optional says whether a request was made at all; the inner one belongs to
            // the answer of the load.
            if (auto held = board()) return held->scripts().load(std::move(id));
            return std::nullopt;
        },
        .file = [board](std::string id, std::string file) -> std::optional<QFuture<Json>> {
            if (auto held = board()) return held->scripts().file(std::move(id), std::move(file));
            return std::nullopt;
        },
        .save = [board](std::string id, Json changes) -> std::optional<QFuture<Json>> {
            if (auto held = board()) return held->scripts().save(std::move(id), std::move(changes));
            return std::nullopt;
        },
        .run = [board](std::string id, std::string runId) -> std::optional<QFuture<Json>> {
            if (auto held = board()) return held->scripts().run(std::move(id), std::move(runId));
            return std::nullopt;
        },
    };
}

WorkflowOperations workflowOperations(BoardApiSource api) {
    auto board = [api] { return api ? api() : nullptr; };
    return {
        .list = [board]() -> std::optional<QFuture<std::vector<WorkflowRow>>> {
            if (auto held = board()) return held->workflows().list();
            return std::nullopt;
        },
        .bind = [board](std::string workflowId, std::string need, std::string pluginId) -> std::optional<QFuture<bool>> {
            if (auto held = board()) return held->workflows().bind(std::move(workflowId), std::move(need), std::move(pluginId));
            return std::nullopt;
        },
    };
}

VaultOperations vaultOperations(BoardApiSource api) {
    auto board = [api] { return api ? api() : nullptr; };
    // The dialog has its own yes or no for keeping the passphrase; it is turned into the API's
    // here, and any value but yes becomes no.
    auto remembering = [](KeepPassphrase keep) { return keep == KeepPassphrase::yes ? Remember::yes : Remember::no; };
    return {
        .setPassphrase = [board, remembering](std::string passphrase, KeepPassphrase keep) -> std::optional<QFuture<bool>> {
            if (auto held = board()) return held->vault().setPassphrase(std::move(passphrase), remembering(keep));
            return std::nullopt;
        },
        .unlock = [board, remembering](std::string passphrase, KeepPassphrase keep) -> std::optional<QFuture<bool>> {
            if (auto held = board()) return held->vault().unlock(std::move(passphrase), remembering(keep));
            return std::nullopt;
        },
    };
}

namespace {

// Each request has its own try, so one that fails leaves its list as it was made and the next is
// still asked. If the watchers fail, the clis and machines are still delivered, and the future
// itself does not fail for it. The requests run one after another. The client is taken by value so
// that the coroutine keeps it alive across its waits.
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

// Works as the reader above, with the board's own machine asked last in place of the watchers.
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

// Making the callable asks nothing: the client is looked up and the reading starts when the dialog
// calls it, and each call reads the lists again.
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

// The overloads differ only in their last argument. Passing operations instead of the scope picks
// the one that shows the dialog; passing the scope on would call this one again.
QFuture<void> showScriptDialog(QWidget* context, std::vector<Named> kinds, std::string id, Scope& scope) {
    return showScriptDialog(context, std::move(kinds), std::move(id), scriptOperations(boardApiOf(scope)));
}

QFuture<void> showWorkflowDialog(QWidget* context, std::string workflowId, Scope& scope) {
    return showWorkflowDialog(context, std::move(workflowId), workflowOperations(boardApiOf(scope)));
}

}  // namespace velka::app
