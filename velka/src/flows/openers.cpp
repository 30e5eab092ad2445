/*
 * Opens the dialogs for tasks, settings, the vault and confirmations, and carries what they answer
 * back to the board or the preferences. A task dialog is given a snapshot of the board's lists,
 * and its answer is written by a coroutine that starts waiting as soon as the dialog is shown. The
 * settings dialog works through callbacks into the settings flows and is told when the board's
 * lists change. Since a view or the scope may go away while a dialog is open, the settings and
 * vault paths hold them weakly and check them again after each wait.
 */
#include "flows/openers.hpp"

#include "api/board_api.hpp"
#include "api/machine_ops.hpp"
#include "base/failure.hpp"
#include "base/json.hpp"
#include "api/secure_token_store.hpp"
#include "dialogs/confirm_dialog.hpp"
#include "dialogs/me_panel.hpp"
#include "dialogs/task_dialog.hpp"
#include "dialogs/update_dialog.hpp"
#include "flows/board_flows.hpp"
#include "dialogs/vault_dialog.hpp"
#include "flows/settings_flows.hpp"
#include "state/board_state.hpp"
#include "state/chat_state.hpp"
#include "state/connection.hpp"
#include "state/future_coroutine.hpp"

#include <QPointer>
#include <QSettings>
#include <QWidget>

namespace velka::app {

namespace {

// What is taken off the front of a failure's message before the person reads it.
constexpr std::string_view kShownFailureKinds[] = {"Exception: ", "StateError: ", "Bad state: ", "BoardException: "};

// A write made after its dialog closed has no view left to show its failure in: it is told as
// a chat system line, as silence would read as success.
void tellFailure(Scope* scope, std::exception_ptr failure) {
    const std::string sentence = withoutKind(failureText(failure), kShownFailureKinds);
    scope->notifier(chatProvider).system(sentence);
}

// Copied field by field, so a field added to both types must be added here too: left out, it still
// compiles and the draft goes out with that field's default.
TaskDraft draftOf(const TaskInput& input) {
    return TaskDraft{.title = input.title,
                     .botId = input.botId,
                     .columnId = input.columnId,
                     .categoryId = input.categoryId,
                     .body = input.body,
                     .testingRequired = input.testingRequired,
                     .secrets = input.secrets,
                     .recurrence = input.recurrence,
                     .dependency = input.dependency,
                     .comments = input.comments,
                     .model = input.model,
                     .machineId = input.machineId,
                     .watch = input.watch};
}

// A saved task that moved to another column gets the bot that works it there, or keeps its
// own when none does; otherwise it goes out as the dialog returned it.
Task withWorker(const BoardFlows& flows, Task task) {
    for (const auto& onBoard : flows.tasks()) {
        if (onBoard.id != task.id) continue;
        if (onBoard.columnId == task.columnId) return task;
        if (auto worker = flows.workerFor(task, task.columnId)) return task.copyWith({.botId = worker->id});
        return task;
    }
    return task;
}

// Where the settings dialog keeps the section it showed last.
const QString kUpdateKindKey = QStringLiteral("velka.update-kind");

// Null when the scope is gone, when there are no connection services or when they have no token
// store. The settings belong to that store: callers must not delete them, and fetch them again for
// each use.
QSettings* settingsStoreOf(const QPointer<Scope>& scope) {
    if (!scope) return nullptr;
    const auto services = scope->read(connectionServicesProvider);
    return services && services->tokens ? &services->tokens->preferences() : nullptr;
}

// Waits for the dialog and then takes one of three ways: closed without an answer writes nothing,
// a new task is filed without waiting, and a saved task is written and waited for. The flows are
// held by shared pointer across the waits, while the scope is a plain pointer and must outlive
// them.
QFuture<void> writeTaskResult(Scope* scope, std::shared_ptr<BoardFlows> flows,
                              QFuture<std::optional<TaskDialogResult>> closed) {
    const std::optional<TaskDialogResult> result = co_await closed;
    if (!result) co_return;
    if (const auto* created = std::get_if<TaskCreated>(&*result)) {
        // Not waited for: the task shows when the board announces it.
        auto answered = flows->createTaskAnswered(draftOf(created->input)).second;
        answered.then(scope, [scope](QFuture<void> done) {
            try {
                // The future has already finished here, so this does not block; it is called
                // because it throws again the failure the future carries.
                done.waitForFinished();
            } catch (...) {
                tellFailure(scope, std::current_exception());
            }
        });
        co_return;
    }
    const Task task = withWorker(*flows, std::get<TaskSaved>(*result).task);
    try {
        co_await flows->saveTask(task);
    } catch (...) {
        tellFailure(scope, std::current_exception());
        // Thrown on after it was told, so the future the opener returned fails as well and its
        // caller does not take the save for done.
        throw;
    }
}

}  // namespace

QFuture<void> Openers::openTask(QWidget* context, Task task) {
    // Copied out first: the order in which arguments are evaluated is not fixed, so reading the
    // column in the same call that moves the task could read it from an emptied one.
    std::string column = task.columnId;
    return taskDialog(context, std::move(column), std::move(task));
}

QFuture<void> Openers::openTask(QWidget* context, std::string taskId) {
    // The flows return the list by value, so moving a task out of it leaves the board's state
    // untouched. An id that is not in the loaded list opens nothing and gives a finished future.
    for (auto& task : _scope.read(boardFlowsProvider)->tasks())
        if (task.id == taskId) return openTask(context, std::move(task));
    return QtFuture::makeReadyFuture();
}

QFuture<void> Openers::newTask(QWidget* context) {
    const auto inView = _scope.read(boardFlowsProvider)->columns();
    // The first column of the category shown, or "backlog" when it has none, so the dialog always
    // has a column to start on.
    return newTask(context, inView.empty() ? std::string("backlog") : inView.front().id);
}

QFuture<void> Openers::newTask(QWidget* context, std::string columnId) {
    return taskDialog(context, std::move(columnId), std::nullopt);
}

// Serves both new and existing tasks: without a task in `editing` the dialog makes a new one. The
// lists are copied as they stand now and do not follow the board while the dialog is open. Comment
// changes are the exception to writing on close: they go to the board at once through the flows,
// which the callbacks keep alive.
QFuture<void> Openers::taskDialog(QWidget* context, std::string columnId, std::optional<Task> editing) {
    if (!context) return QtFuture::makeReadyFuture();
    auto flows = _scope.read(boardFlowsProvider);
    const auto me = _scope.read(meProvider);
    // "all" is a view over the categories and not one a task can be filed in, so it leaves the
    // dialog without a default category.
    const std::string shown = flows->board();
    TaskDialogInputs inputs{
        .bots = flows->bots(),
        .categories = flows->categories(),
        .columns = flows->allColumns(),
        .defaultCategory = shown == "all" ? std::string() : shown,
        .defaultColumn = std::move(columnId),
        .editing = std::move(editing),
        .onAddComment = [flows](std::string taskId, std::string text) { flows->addComment(taskId, text); },
        .onDeleteComment = [flows](std::string taskId, std::string commentId) { flows->removeComment(taskId, commentId); },
        .onEditComment = [flows](std::string taskId, std::string commentId,
                                 std::string text) { flows->editComment(taskId, commentId, text); },
        .tasks = flows->tasks(),
        .userAvatar = me.value ? me.value->avatar : std::string(),
        .userName = flows->userName(),
        .userPhoto = me.value ? me.value->photo : std::string(),
        .scope = &_scope,
    };
    // The dialog is shown while this call's arguments are evaluated; the coroutine gets the future
    // of its answer.
    return writeTaskResult(&_scope, flows, showTaskDialog(context, std::move(inputs)));
}

QFuture<void> Openers::openSettings(QWidget* context, std::optional<UpdateKind> startOn) {
    if (!context) return QtFuture::makeReadyFuture();
    auto settings = _scope.read(settingsFlowsProvider);
    // The callbacks live as long as the dialog, which may be longer than the scope, so those that
    // need the scope check this pointer at each call.
    QPointer<Scope> scope(&_scope);
    // The flows' dialogs open over the view the settings were opened from.
    QPointer<QWidget> view(context);
    UpdateDialogInputs inputs{
        .startOn = startOn,
        .meForm = [scope](QWidget* parent) -> QWidget* { return scope ? new MeForm(*scope, parent) : nullptr; },
        .list = [settings](UpdateKind kind) { return settings->listForUpdate(kind); },
        .open = [settings, view](UpdateKind kind, std::string id) { return settings->openForUpdate(view, kind, std::move(id)); },
        .add = [settings, view](UpdateKind kind) { return settings->addForUpdate(view, kind); },
        .remove = [settings, view](UpdateKind kind, std::string id,
                                   std::string title) { return settings->deleteForUpdate(view, kind, std::move(id), std::move(title)); },
        .reorder = [settings](UpdateKind kind, std::vector<std::string> ids) { settings->reorderForUpdate(kind, std::move(ids)); },
        .savedKind = [scope]() -> std::optional<std::string> {
            QSettings* preferences = settingsStoreOf(scope);
            // Unreadable preferences throw, while a section that was never saved answers none
            // below, so the dialog can tell the two apart.
            if (!preferences || preferences->status() != QSettings::NoError)
                throw std::runtime_error("The preferences cannot be read.");
            const QVariant saved = preferences->value(kUpdateKindKey);
            if (!saved.isValid()) return std::nullopt;
            return saved.toString().toStdString();
        },
        .saveKind = [scope](std::string name) {
            // Without a store the section is not kept, and nothing is reported.
            if (QSettings* preferences = settingsStoreOf(scope)) preferences->setValue(kUpdateKindKey, QString::fromStdString(name));
        },
        .boardChanges = [scope](QObject* watcher, std::function<void()> changed) {
            std::vector<Subscription> watching;
            if (!scope) return watching;
            // One change on the board can call `changed` several times: once for the announcement
            // and again for each of the six lists that reloads. A change that reloads tasks and
            // bots, for example, can give three calls, so the callback must bear being repeated.
            watching.push_back(scope->watch(boardChangesProvider, watcher, [changed](const auto&) { changed(); }));
            // The lists reload after the change is announced: each reload is read again, so the
            // dialog ends on what the board holds.
            watching.push_back(scope->watch(categoriesProvider, watcher, [changed](const auto&) { changed(); }));
            watching.push_back(scope->watch(columnsProvider, watcher, [changed](const auto&) { changed(); }));
            watching.push_back(scope->watch(rolesProvider, watcher, [changed](const auto&) { changed(); }));
            watching.push_back(scope->watch(botsProvider, watcher, [changed](const auto&) { changed(); }));
            watching.push_back(scope->watch(tasksProvider, watcher, [changed](const auto&) { changed(); }));
            watching.push_back(scope->watch(skillsProvider, watcher, [changed](const auto&) { changed(); }));
            return watching;
        },
    };
    return showUpdateDialog(context, std::move(inputs));
}

QFuture<void> Openers::openTarget(QWidget* context, Opens target) {
    (void)context;
    (void)target;
    return QtFuture::makeReadyFuture();
}

namespace {

// The vault gate's steps after the board API was found; the view and the scope may go away
// while the status or the dialog is awaited.
QFuture<bool> openVaultThroughDialog(std::shared_ptr<BoardApi> api, QPointer<QWidget> view, QPointer<Scope> scope) {
    // The client is a parameter held by value, which keeps it alive through both waits even if the
    // scope drops it meanwhile.
    Json status;
    try {
        QFuture<Json> asked = api->vault().status();
        status = co_await asked;
    } catch (...) {
        // A status that cannot be read does not stand in the way.
        co_return true;
    }
    // Only a vault that exists and is not locked passes without a dialog. One that is locked, and
    // one that does not exist yet, both go on to the dialog, which is given the status to tell
    // them apart.
    if (isTrue(status, "exists") && !isTrue(status, "locked")) co_return true;
    // The view may have gone while the status was awaited. With nowhere to ask, the answer is no,
    // unlike a status that could not be read.
    if (!view) co_return false;
    // The dialog gets a source instead of the client held here, so it uses the scope's client at
    // the time it asks, and null once the scope is gone.
    QFuture<std::optional<bool>> shown = showVaultDialog(view, VaultStatus::fromJson(status), [scope] {
        return scope ? scope->read(boardApiProvider) : std::shared_ptr<BoardApi>();
    });
    const std::optional<bool> answer = co_await shown;
    // A dialog closed without an answer counts as not opened.
    const bool opened = answer.value_or(false);
    // Only the refresh depends on the scope; if it is gone, the caller still learns that the vault
    // was opened.
    if (opened && scope) {
        // What the vault holds shows only now that it is open.
        scope->invalidate(vaultStatusProvider);
        scope->invalidate(pluginsProvider);
        scope->invalidate(providersProvider);
        scope->invalidate(tasksProvider);
    }
    co_return opened;
}

}  // namespace

// Answers whether the caller may go on. Without a board client there is no vault to ask about, so
// it may. The view is needed only if a dialog has to be shown: a null one still gives true for an
// open vault and false for a locked one.
QFuture<bool> Openers::ensureVaultOpen(QWidget* context) {
    auto api = _scope.read(boardApiProvider);
    if (!api) return QtFuture::makeReadyFuture(true);
    return openVaultThroughDialog(std::move(api), QPointer<QWidget>(context), QPointer<Scope>(&_scope));
}

// ---- bots ----

QFuture<void> Openers::openBot(QWidget* context, Bot bot) {
    (void)context;
    (void)bot;
    return QtFuture::makeReadyFuture();
}

QFuture<void> Openers::addBot(QWidget* context) {
    (void)context;
    return QtFuture::makeReadyFuture();
}

// ---- roles, skills, columns and categories ----

QFuture<void> Openers::editRole(QWidget* context, std::optional<Role> role) {
    (void)context;
    (void)role;
    return QtFuture::makeReadyFuture();
}

QFuture<void> Openers::editSkill(QWidget* context, std::optional<Skill> skill) {
    (void)context;
    (void)skill;
    return QtFuture::makeReadyFuture();
}

QFuture<void> Openers::editColumn(QWidget* context, std::optional<Column> column, std::optional<std::string> categoryId) {
    (void)context;
    (void)column;
    (void)categoryId;
    return QtFuture::makeReadyFuture();
}

QFuture<void> Openers::editCategory(QWidget* context, std::optional<Category> category) {
    (void)context;
    (void)category;
    return QtFuture::makeReadyFuture();
}

// ---- scripts ----

QFuture<void> Openers::openScript(QWidget* context, std::string id) {
    (void)context;
    (void)id;
    return QtFuture::makeReadyFuture();
}

// ---- the person's details ----

QFuture<void> Openers::openMe(QWidget* context) {
    (void)context;
    return QtFuture::makeReadyFuture();
}

// ---- the connection ----

QFuture<void> Openers::openConnection(QWidget* context) {
    (void)context;
    return QtFuture::makeReadyFuture();
}


// ---- settings ----

QFuture<void> Openers::openServerSettings(QWidget* context, std::string pluginId) {
    (void)context;
    (void)pluginId;
    return QtFuture::makeReadyFuture();
}

QFuture<void> Openers::pickServer(QWidget* context) {
    (void)context;
    return QtFuture::makeReadyFuture();
}

QFuture<void> Openers::setSecret(QWidget* context, Json entry) {
    (void)context;
    (void)entry;
    return QtFuture::makeReadyFuture();
}

QFuture<void> Openers::openWorkflow(QWidget* context, std::string workflowId) {
    (void)context;
    (void)workflowId;
    return QtFuture::makeReadyFuture();
}

QFuture<bool> Openers::confirmDelete(QWidget* context, std::optional<std::string> extra, std::string what) {
    // With no view to ask in, the answer is no, so a caller that deletes only on yes deletes
    // nothing.
    if (!context) return QtFuture::makeReadyFuture(false);
    std::optional<QString> said;
    // A missing extra text stays missing instead of becoming an empty one, so the dialog can tell
    // the two apart.
    if (extra) said = QString::fromStdString(*extra);
    return showConfirmDialog(context, said, QString::fromStdString(what));
}

// Kept alive once made, so readers of the scope share one instance, which is built on that same
// scope.
const Provider<std::shared_ptr<Openers>> openersProvider(
    "openers", Lifetime::keepAlive, [](Ref& ref) { return std::make_shared<Openers>(ref.scope()); });

}  // namespace velka::app
