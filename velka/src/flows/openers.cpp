#include "flows/openers.hpp"

#include "api/board_api.hpp"
#include "api/machine_ops.hpp"
#include "base/failure.hpp"
#include "base/json.hpp"
#include "dialogs/me_panel.hpp"
#include "dialogs/connection_dialog.hpp"
#include "dialogs/task_dialog.hpp"
#include "dialogs/category_dialog.hpp"
#include "dialogs/column_dialog.hpp"
#include "dialogs/role_dialog.hpp"
#include "dialogs/skill_dialog.hpp"
#include "model/columns.hpp"
#include "dialogs/script_dialog.hpp"
#include "api/script_ops.hpp"
#include "flows/board_flows.hpp"
#include "dialogs/vault_dialog.hpp"
#include "dialogs/add_bot_dialog.hpp"
#include "flows/settings_flows.hpp"
#include "state/board_state.hpp"
#include "state/chat_state.hpp"
#include "state/connection.hpp"
#include "state/future_coroutine.hpp"

#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <functional>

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

QFuture<void> writeTaskResult(Scope* scope, std::shared_ptr<BoardFlows> flows,
                              QFuture<std::optional<TaskDialogResult>> closed) {
    const std::optional<TaskDialogResult> result = co_await closed;
    if (!result) co_return;
    if (const auto* created = std::get_if<TaskCreated>(&*result)) {
        // Not waited for: the task shows when the board announces it.
        auto answered = flows->createTaskAnswered(draftOf(created->input)).second;
        answered.then(scope, [scope](QFuture<void> done) {
            try {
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
        throw;
    }
}

}  // namespace

QFuture<void> Openers::openTask(QWidget* context, Task task) {
    std::string column = task.columnId;
    return taskDialog(context, std::move(column), std::move(task));
}

QFuture<void> Openers::openTask(QWidget* context, std::string taskId) {
    for (auto& task : _scope.read(boardFlowsProvider)->tasks())
        if (task.id == taskId) return openTask(context, std::move(task));
    return QtFuture::makeReadyFuture();
}

QFuture<void> Openers::newTask(QWidget* context) {
    const auto inView = _scope.read(boardFlowsProvider)->columns();
    return newTask(context, inView.empty() ? std::string("backlog") : inView.front().id);
}

QFuture<void> Openers::newTask(QWidget* context, std::string columnId) {
    return taskDialog(context, std::move(columnId), std::nullopt);
}

QFuture<void> Openers::taskDialog(QWidget* context, std::string columnId, std::optional<Task> editing) {
    if (!context) return QtFuture::makeReadyFuture();
    auto flows = _scope.read(boardFlowsProvider);
    const auto me = _scope.read(meProvider);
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
    return writeTaskResult(&_scope, flows, showTaskDialog(context, std::move(inputs)));
}

QFuture<void> Openers::openSettings(QWidget* context, std::optional<UpdateKind> startOn) {
    (void)context;
    (void)startOn;
    // The settings dialog works through these callbacks once it exists.
    (void)_scope.read(settingsFlowsProvider);
    return QtFuture::makeReadyFuture();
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
    Json status;
    try {
        QFuture<Json> asked = api->vault().status();
        status = co_await asked;
    } catch (...) {
        // A status that cannot be read does not stand in the way.
        co_return true;
    }
    if (isTrue(status, "exists") && !isTrue(status, "locked")) co_return true;
    if (!view) co_return false;
    QFuture<std::optional<bool>> shown = showVaultDialog(view, VaultStatus::fromJson(status), [scope] {
        return scope ? scope->read(boardApiProvider) : std::shared_ptr<BoardApi>();
    });
    const std::optional<bool> answer = co_await shown;
    const bool opened = answer.value_or(false);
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

QFuture<bool> Openers::ensureVaultOpen(QWidget* context) {
    auto api = _scope.read(boardApiProvider);
    if (!api) return QtFuture::makeReadyFuture(true);
    return openVaultThroughDialog(std::move(api), QPointer<QWidget>(context), QPointer<Scope>(&_scope));
}

namespace {

// The bot dialog's inputs as the board stands now.
AddBotInputs botDialogInputs(Scope& scope, const BoardFlows& flows) {
    const auto bots = flows.bots();
    const std::string shown = flows.board();
    AddBotInputs inputs{.categories = flows.categories(),
                        .defaultCategory = shown == "all" ? std::string() : shown,
                        .providers = scope.read(providersProvider).valueOr({}),
                        .roles = flows.roles(),
                        .firstRun = bots.empty(),
                        .scope = &scope};
    for (const auto& bot : bots) {
        if (bot.id == kChiefId) inputs.chief = bot;
        inputs.botNames.push_back(bot.name);
    }
    return inputs;
}

BotFields botFieldsOf(NewBot made) {
    return BotFields{.name = std::move(made.name),
                     .role = std::move(made.role),
                     .categoryId = std::move(made.categoryId),
                     .brief = std::move(made.brief),
                     .avatar = std::move(made.avatar),
                     .provider = std::move(made.provider),
                     .model = std::move(made.model),
                     .runner = made.runner,
                     .cli = std::move(made.cli),
                     .machineId = std::move(made.machineId),
                     .startColumnId = std::move(made.startColumnId),
                     .doneColumnId = std::move(made.doneColumnId)};
}

// The edited bot with the dialog's twelve fields; its id and state are kept.
Bot editedBot(const Bot& bot, NewBot made) {
    return bot.copyWith({.name = std::move(made.name),
                         .role = std::move(made.role),
                         .categoryId = std::move(made.categoryId),
                         .brief = std::move(made.brief),
                         .avatar = std::move(made.avatar),
                         .provider = std::move(made.provider),
                         .model = std::move(made.model),
                         .runner = made.runner,
                         .cli = std::move(made.cli),
                         .machineId = std::move(made.machineId),
                         .startColumnId = std::move(made.startColumnId),
                         .doneColumnId = std::move(made.doneColumnId)});
}

QFuture<void> writeBotResult(Scope* scope, std::shared_ptr<BoardFlows> flows, std::optional<Bot> editing,
                             QFuture<std::optional<NewBot>> closed) {
    std::optional<NewBot> made = co_await closed;
    if (!made) co_return;
    try {
        if (editing) {
            co_await flows->saveBot(editedBot(*editing, std::move(*made)));
        } else {
            QFuture<Bot> created = flows->createBot(botFieldsOf(std::move(*made)));
            (void)co_await created;
        }
    } catch (...) {
        tellFailure(scope, std::current_exception());
        throw;
    }
}

}  // namespace

// ---- bots ----

QFuture<void> Openers::openBot(QWidget* context, Bot bot) {
    if (!context) return QtFuture::makeReadyFuture();
    auto flows = _scope.read(boardFlowsProvider);
    AddBotInputs inputs = botDialogInputs(_scope, *flows);
    inputs.editing = bot;
    inputs.firstRun = false;
    return writeBotResult(&_scope, flows, std::move(bot), showAddBotDialog(context, std::move(inputs)));
}

QFuture<void> Openers::addBot(QWidget* context) {
    if (!context) return QtFuture::makeReadyFuture();
    auto flows = _scope.read(boardFlowsProvider);
    return writeBotResult(&_scope, flows, std::nullopt, showAddBotDialog(context, botDialogInputs(_scope, *flows)));
}

namespace {

// Writes what a list dialog answered; a failed write is told in the chat and ends the
// operation with that failure.
template <typename T>
QFuture<void> writeListAnswer(Scope* scope, QFuture<std::optional<T>> closed, std::function<QFuture<void>(T)> write) {
    std::optional<T> answer = co_await closed;
    if (!answer) co_return;
    try {
        QFuture<void> written = write(std::move(*answer));
        co_await written;
    } catch (...) {
        tellFailure(scope, std::current_exception());
        throw;
    }
}

// The role list with every role of the answer's id taken out and the answer appended last.
std::vector<Role> rolesWith(std::vector<Role> roles, Role answer) {
    std::erase_if(roles, [&answer](const Role& role) { return role.id == answer.id; });
    roles.push_back(std::move(answer));
    return roles;
}

}  // namespace

// ---- roles, skills, columns and categories ----

QFuture<void> Openers::editRole(QWidget* context, std::optional<Role> role) {
    if (!context) return QtFuture::makeReadyFuture();
    auto flows = _scope.read(boardFlowsProvider);
    const bool chief = role && role->id == "chief-of-staff";
    const std::vector<Role> roles = flows->roles();
    auto closed = showRoleDialog(context, flows->categories(), flows->columns(), std::move(role), chief, roles);
    return writeListAnswer<Role>(&_scope, std::move(closed),
                                 [flows, roles](Role answer) { return flows->saveRoles(rolesWith(roles, std::move(answer))); });
}

QFuture<void> Openers::editSkill(QWidget* context, std::optional<Skill> skill) {
    if (!context) return QtFuture::makeReadyFuture();
    auto flows = _scope.read(boardFlowsProvider);
    auto closed = showSkillDialog(context, std::move(skill), flows->skills());
    return writeListAnswer<std::vector<Skill>>(&_scope, std::move(closed), [flows](std::vector<Skill> skills) {
        return flows->saveSkills(std::move(skills));
    });
}

QFuture<void> Openers::editColumn(QWidget* context, std::optional<Column> column, std::optional<std::string> categoryId) {
    if (!context) return QtFuture::makeReadyFuture();
    auto flows = _scope.read(boardFlowsProvider);
    const std::string category = categoryId.value_or(flows->editCategory());
    const std::vector<Column> board = columnsIn(flows->allColumns(), category, flows->categories());
    auto count = [tasks = flows->tasks(), category](const std::string& columnId) {
        return static_cast<std::int64_t>(std::count_if(tasks.begin(), tasks.end(), [&](const Task& task) {
            return task.categoryId == category && task.columnId == columnId;
        }));
    };
    auto closed = showColumnDialog(context, board, std::move(column), count);
    return writeListAnswer<std::vector<Column>>(&_scope, std::move(closed), [flows, category](std::vector<Column> columns) {
        return flows->saveColumns(std::move(columns), category);
    });
}

QFuture<void> Openers::editCategory(QWidget* context, std::optional<Category> category) {
    if (!context) return QtFuture::makeReadyFuture();
    auto flows = _scope.read(boardFlowsProvider);
    auto holds = [flows](const std::string& id) { return flows->holdsFor(id); };
    auto closed = showCategoryDialog(context, flows->categories(), std::move(category), holds);
    return writeListAnswer<std::vector<Category>>(&_scope, std::move(closed), [flows](std::vector<Category> categories) {
        return flows->saveCategories(std::move(categories));
    });
}

namespace {

// The board's plug-in templates as the board answers them now; without a board, or when it
// does not answer, the templates loaded before (none while they have not loaded).
QFuture<std::vector<TemplateDefinition>> templatesForScripts(QPointer<Scope> scope) {
    std::shared_ptr<BoardApi> api = scope ? scope->read(boardApiProvider) : nullptr;
    if (api) {
        try {
            QFuture<std::vector<TemplateDefinition>> asked = api->templates().load();
            co_return co_await asked;
        } catch (...) {
            // Falls back to what was loaded before.
        }
    }
    if (!scope) co_return std::vector<TemplateDefinition>{};
    const auto held = scope->read(templatesProvider);
    co_return held.value ? *held.value : std::vector<TemplateDefinition>{};
}

QFuture<void> openScriptDialog(QPointer<QWidget> view, QPointer<Scope> scope, std::string id) {
    QFuture<std::vector<TemplateDefinition>> loading = templatesForScripts(scope);
    const std::vector<TemplateDefinition> templates = co_await loading;
    // The view it was asked from is gone: nothing opens.
    if (!view || !scope) co_return;
    std::vector<Named> kinds;
    for (const auto& each : templates) kinds.push_back(Named{.id = each.id, .name = each.name});
    QFuture<void> closed = showScriptDialog(view, std::move(kinds), std::move(id), *scope);
    co_await closed;
}

}  // namespace

// ---- scripts ----

QFuture<void> Openers::openScript(QWidget* context, std::string id) {
    if (!context) return QtFuture::makeReadyFuture();
    return openScriptDialog(QPointer<QWidget>(context), QPointer<Scope>(&_scope), std::move(id));
}

// ---- the person's details ----

QFuture<void> Openers::openMe(QWidget* context) {
    if (!context) return QtFuture::makeReadyFuture();
    // The panel follows the board's record as it loads; what it saved is already on the board.
    return showMePanel(context, _scope).then([](std::optional<Me>) {});
}

// ---- the connection ----

QFuture<void> Openers::openConnection(QWidget* context) {
    if (!context) return QtFuture::makeReadyFuture();
    // The dialog makes its own changes through the board address; its answer is not needed here.
    return showConnectionDialog(context, _scope).then([](std::optional<BoardAddress>) {});
}


const Provider<std::shared_ptr<Openers>> openersProvider(
    "openers", Lifetime::keepAlive, [](Ref& ref) { return std::make_shared<Openers>(ref.scope()); });

}  // namespace velka::app
