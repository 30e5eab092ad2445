#pragma once
// The operations the dialogs and controls that read and write the board for themselves are
// given, made here from the board API and the state; they know only the few calls they need.
// Each call reads the board API at the moment it is made and answers none when there is no
// board.

#include "components/install_ai.hpp"
#include "dialogs/add_bot_dialog.hpp"
#include "dialogs/connection_dialog.hpp"
#include "dialogs/me_panel.hpp"
#include "dialogs/script_dialog.hpp"
#include "dialogs/task_dialog_state.hpp"
#include "dialogs/vault_dialog.hpp"
#include "dialogs/workflow_dialog.hpp"

#include "state/providers.hpp"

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

// The file picker the person's details ask for a photo.
extern const Provider<std::shared_ptr<PicturePicker>> picturePickerProvider;
// How the person's details make their name-save timer.
extern const Provider<SaveTimerMaker> nameSaveTimerProvider;

// Sends the person's record to the board (see `MeOperations::save`); nothing without a board.
QFuture<void> saveMe(std::shared_ptr<BoardApi> api, Me me, std::string previousPhoto);

// The operations over the scope's state, each reading it at the moment it is asked; once the
// scope is gone they read nothing and send nothing.
MeOperations meOperations(Scope& scope);
InstallOperations installOperations(Scope& scope);
ConnectionOperations connectionOperations(Scope& scope);
// The board's tasks as the task dialog follows them.
BoardTasks boardTasksOf(Scope& scope);

// The dialogs over the scope's board.
QFuture<void> showScriptDialog(QWidget* context, std::vector<Named> kinds, std::string id, Scope& scope);
QFuture<void> showWorkflowDialog(QWidget* context, std::string workflowId, Scope& scope);
QFuture<std::optional<Me>> showMePanel(QWidget* context, Scope& scope, std::optional<Me> me = std::nullopt);
QFuture<std::optional<BoardAddress>> showConnectionDialog(QWidget* context, Scope& scope);

}  // namespace velka::app
