#pragma once
// The operations the dialogs that read and write the board for themselves are given, made here
// from the board API; the dialogs know only the few calls they need. Each call reads the board
// API at the moment it is made and answers none when there is no board.

#include "dialogs/add_bot_dialog.hpp"
#include "dialogs/script_dialog.hpp"
#include "dialogs/task_dialog_state.hpp"
#include "dialogs/vault_dialog.hpp"
#include "dialogs/workflow_dialog.hpp"

#include <QFuture>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace velka {
class BoardApi;
}  // namespace velka

namespace velka::app {

class Scope;

// The board API at the moment it is needed, or none without a board.
using BoardApiSource = std::function<std::shared_ptr<BoardApi>()>;

// The board API of the scope's board at the moment of each request; none once the scope is gone.
BoardApiSource boardApiOf(Scope& scope);

ScriptOperations scriptOperations(BoardApiSource api);
WorkflowOperations workflowOperations(BoardApiSource api);
VaultOperations vaultOperations(BoardApiSource api);
// The task and bot dialogs' lists, asked one after the other; a list that fails to come is empty.
std::function<std::optional<QFuture<TaskDialogLists>>()> taskDialogLists(BoardApiSource api);
std::function<std::optional<QFuture<BotDialogLists>>()> botDialogLists(BoardApiSource api);

// The dialogs over the scope's board.
QFuture<void> showScriptDialog(QWidget* context, std::vector<Named> kinds, std::string id, Scope& scope);
QFuture<void> showWorkflowDialog(QWidget* context, std::string workflowId, Scope& scope);

}  // namespace velka::app
