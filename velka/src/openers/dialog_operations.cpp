#include "openers/dialog_operations.hpp"

#include "api/board_api.hpp"
#include "api/board_ops.hpp"
#include "api/machine_ops.hpp"
#include "api/script_ops.hpp"
#include "state/connection.hpp"
#include "state/future_coroutine.hpp"
#include "state/scope.hpp"

#include <QPointer>

namespace velka::app {

BoardApiSource boardApiOf(Scope& scope) {
    QPointer<Scope> held(&scope);
    return [held]() { return held ? held->read(boardApiProvider) : std::shared_ptr<BoardApi>(); };
}

namespace {

// The call made on the board as it stands when the dialog asks; none without a board.
template <typename Call>
auto onBoard(const BoardApiSource& api, Call&& call) -> std::optional<decltype(call(std::declval<BoardApi&>()))> {
    if (auto held = api ? api() : nullptr) return call(*held);
    return std::nullopt;
}

}  // namespace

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

QFuture<void> showScriptDialog(QWidget* context, std::vector<Named> kinds, std::string id, Scope& scope) {
    return showScriptDialog(context, std::move(kinds), std::move(id), scriptOperations(boardApiOf(scope)));
}

QFuture<void> showWorkflowDialog(QWidget* context, std::string workflowId, Scope& scope) {
    return showWorkflowDialog(context, std::move(workflowId), workflowOperations(boardApiOf(scope)));
}

}  // namespace velka::app
