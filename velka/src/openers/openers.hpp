#pragma once
// The one service through which a view opens a dialog on a board item and applies what the
// dialog returns. With no view to stand over (it closed meanwhile) an operation completes at
// once and shows nothing.

#include "dialogs/template_dialog.hpp"
#include "flows/settings_flows.hpp"
#include "model/bots.hpp"
#include "model/roles.hpp"
#include "model/types.hpp"
#include "state/chat_state.hpp"
#include "state/providers.hpp"

#include <QFuture>
#include <QPointer>

#include <memory>
#include <optional>
#include <string>

class QWidget;

namespace velka::app {

class Openers {
public:
    explicit Openers(Scope& scope) : _scope(scope) {}
    virtual ~Openers() = default;

    // The settings dialog on the section (its own default when none), with the settings flows
    // as its callbacks; completes when it closes.
    virtual QFuture<void> openSettings(QWidget* context, std::optional<UpdateKind> startOn = std::nullopt);
    // What a chat message points to: the task, bot or role with that id, a plug-in's settings,
    // or a template to build; completes when done.
    virtual QFuture<void> openTarget(QWidget* context, Opens target);
    // The task dialog on the task; a save is written through the board flows, and a save that
    // fails is told in the chat. Completes once the save is answered.
    virtual QFuture<void> openTask(QWidget* context, Task task);
    // The same for the task with that id on the board now; nothing when it is not there.
    QFuture<void> openTask(QWidget* context, std::string taskId);
    // The task dialog on a new task in the first column in view ("backlog" when there is none);
    // completes once the dialog closed and the new task went out, without waiting for its answer.
    virtual QFuture<void> newTask(QWidget* context);
    // The same, starting in the given column.
    QFuture<void> newTask(QWidget* context, std::string columnId);

    // True when the vault exists and is unlocked, when there is no board, or when its status
    // cannot be read; otherwise whether the vault dialog opened it (and then the vault status,
    // plug-ins, providers and tasks reload).
    virtual QFuture<bool> ensureVaultOpen(QWidget* context);

    // The dialogs on bots, roles, skills, columns and categories, the script dialog, the
    // person's details and the connection dialog; each completes after its dialog closed and
    // its write, if any, was answered. Absent items open the dialog on a new one.
    virtual QFuture<void> openBot(QWidget* context, Bot bot);
    virtual QFuture<void> addBot(QWidget* context);
    virtual QFuture<void> editRole(QWidget* context, std::optional<Role> role);
    virtual QFuture<void> editSkill(QWidget* context, std::optional<Skill> skill);
    virtual QFuture<void> editColumn(QWidget* context, std::optional<Column> column,
                                     std::optional<std::string> categoryId = std::nullopt);
    virtual QFuture<void> editCategory(QWidget* context, std::optional<Category> category);
    virtual QFuture<void> openScript(QWidget* context, std::string id);
    virtual QFuture<void> openMe(QWidget* context);
    virtual QFuture<void> openConnection(QWidget* context);

    // Plug-ins
    // The board's templates as it answers them now; those already held (or none) when it
    // cannot answer.
    virtual QFuture<std::vector<TemplateDefinition>> freshTemplates();
    // The server picker over the templates; the chosen one's form opens behind the vault gate.
    virtual QFuture<void> pickServer(QWidget* context);
    // The template dialog on the request, whose Save builds the plug-in; completes when the
    // dialog has closed.
    virtual QFuture<void> buildTemplate(QWidget* context, TemplateRequest request);
    // Builds the plug-in from the form's answers and tells it in the chat: an error text for
    // the form, or none on success.
    QFuture<std::optional<std::string>> build(TemplateRequest request, std::string nickname, TemplateValues values);
    // The form of the board's plug-in with that id or name, behind the vault gate; false when
    // the plug-in, its settings or its template cannot be found.
    virtual QFuture<bool> openServerSettings(QWidget* context, std::string idOrName);
    // Asks for one script secret of the settings' secrets list ("ref", "label", "hint",
    // "help") and stores it; a value not stored is told in the chat.
    virtual QFuture<void> setSecret(QWidget* context, Json row);
    // Settings: what the settings dialog's rows open beside the dialogs above.
    virtual QFuture<void> openWorkflow(QWidget* context, std::string workflowId);
    // "Are you sure you want to delete " + what + "?", with the extra sentence when given;
    // true only for "Yes", false when the view is gone.
    virtual QFuture<bool> confirmDelete(QWidget* context, std::optional<std::string> extra, std::string what);

protected:
    Scope& scope() const { return _scope; }
    // The task dialog on a column, for a new task or the one being edited, and what its result
    // writes.
    QFuture<void> taskDialog(QWidget* context, std::string columnId, std::optional<Task> editing);

private:
    Scope& _scope;
};

// The form of the board's template with that id, with the values already known, behind the
// vault gate; nothing when the board has no such template or the view went away. The templates
// are read afresh, as every opener reads them.
QFuture<void> buildFromTemplateId(QPointer<Scope> scope, QPointer<QWidget> view, std::string templateId,
                                  TemplateValues known = {});

// The application's one `Openers`.
extern const Provider<std::shared_ptr<Openers>> openersProvider;

}  // namespace velka::app
