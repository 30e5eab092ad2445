#include "openers/openers.hpp"

#include "api/board_api.hpp"
#include "api/board_ops.hpp"
#include "api/machine_ops.hpp"
#include "api/script_ops.hpp"
#include "api/secure_token_store.hpp"
#include "base/failure.hpp"
#include "base/json.hpp"
#include "base/sentence.hpp"
#include "base/text.hpp"
#include "client/board_client.hpp"
#include "dialogs/add_bot_dialog.hpp"
#include "dialogs/category_dialog.hpp"
#include "dialogs/column_dialog.hpp"
#include "dialogs/confirm_dialog.hpp"
#include "dialogs/connection_dialog.hpp"
#include "dialogs/me_panel.hpp"
#include "dialogs/role_dialog.hpp"
#include "dialogs/script_dialog.hpp"
#include "dialogs/secret_dialog.hpp"
#include "dialogs/server_picker.hpp"
#include "dialogs/skill_dialog.hpp"
#include "dialogs/task_dialog.hpp"
#include "dialogs/update_dialog.hpp"
#include "dialogs/vault_dialog.hpp"
#include "dialogs/workflow_dialog.hpp"
#include "flows/board_flows.hpp"
#include "flows/settings_flows.hpp"
#include "model/categories.hpp"
#include "model/columns.hpp"
#include "model/slugs.hpp"
#include "openers/dialog_operations.hpp"
#include "openers/settings_actions.hpp"
#include "state/board_state.hpp"
#include "state/chat_state.hpp"
#include "state/connection.hpp"
#include "state/future_coroutine.hpp"

#include <QPointer>
#include <QSettings>
#include <QWidget>

#include <algorithm>
#include <cctype>
#include <functional>

namespace velka::app {

namespace {

// What is taken off the front of a failure's message before the person reads it.
constexpr std::string_view kShownFailureKinds[] = {"Exception: ", "StateError: ", "Bad state: ", "BoardException: "};

// A write made after its dialog closed has no view left to show its failure in: it is told as
// a chat system line, as silence would read as success.
void tellFailure(Scope* scope, std::exception_ptr failure) {
    const std::string sentence = capitalFirst(withoutKind(failureText(failure), kShownFailureKinds));
    scope->notifier(chatProvider).system(sentence);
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

QSettings* settingsStoreOf(const QPointer<Scope>& scope) {
    if (!scope) return nullptr;
    const auto services = scope->read(connectionServicesProvider);
    return services && services->tokens ? &services->tokens->preferences() : nullptr;
}

// `opened` is the task as the dialog opened on it: a save sends only what the person changed,
// so what a bot or another window wrote while the dialog was open stays.
QFuture<void> writeTaskResult(Scope* scope, std::shared_ptr<BoardFlows> flows,
                              QFuture<std::optional<TaskDialogResult>> closed, std::optional<Task> opened) {
    const std::optional<TaskDialogResult> result = co_await closed;
    if (!result) co_return;
    if (const auto* created = std::get_if<TaskCreated>(&*result)) {
        // Not waited for: the task shows when the board announces it.
        auto answered = flows->createTaskAnswered(created->input).second;
        answered.then(scope, [scope](QFuture<Task> done) {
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
        auto saved = opened ? flows->saveTaskChanges(*opened, task) : flows->saveTask(task);
        co_await saved;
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
        .boardTasks = boardTasksOf(_scope),
        .lists = taskDialogLists(boardApiOf(_scope)),
    };
    std::optional<Task> opened = inputs.editing;
    return writeTaskResult(&_scope, flows, showTaskDialog(context, std::move(inputs)), std::move(opened));
}

QFuture<void> Openers::openSettings(QWidget* context, std::optional<UpdateKind> startOn) {
    if (!context) return QtFuture::makeReadyFuture();
    auto settings = _scope.read(settingsFlowsProvider);
    auto actions = _scope.read(settingsActionsProvider);
    QPointer<Scope> scope(&_scope);
    // The flows' dialogs open over the view the settings were opened from.
    QPointer<QWidget> view(context);
    UpdateDialogInputs inputs{
        .startOn = startOn,
        .meForm = [scope](QWidget* parent) -> QWidget* {
            return scope ? new MeForm(meOperations(*scope), parent) : nullptr;
        },
        .list = [settings](UpdateKind kind) { return settings->listForUpdate(kind); },
        .open = [actions, view](UpdateKind kind, std::string id) { return actions->openForUpdate(view, kind, std::move(id)); },
        .add = [actions, view](UpdateKind kind) { return actions->addForUpdate(view, kind); },
        .remove = [actions, view](UpdateKind kind, std::string id,
                                  std::string title) { return actions->deleteForUpdate(view, kind, std::move(id), std::move(title)); },
        .reorder = [actions](UpdateKind kind, std::vector<std::string> ids) { actions->reorderForUpdate(kind, std::move(ids)); },
        .savedKind = [scope]() -> std::optional<std::string> {
            // What reads back is what was kept: a store's status also tells of troubles its
            // reading gets past, so it decides nothing here.
            QSettings* preferences = settingsStoreOf(scope);
            if (!preferences) throw std::runtime_error("The preferences cannot be read.");
            const QVariant saved = preferences->value(kUpdateKindKey);
            if (!saved.isValid()) return std::nullopt;
            return saved.toString().toStdString();
        },
        .saveKind = [scope](std::string name) {
            if (QSettings* preferences = settingsStoreOf(scope)) preferences->setValue(kUpdateKindKey, QString::fromStdString(name));
        },
        .boardChanges = [scope](QObject* watcher, std::function<void(std::vector<UpdateKind>)> changed) {
            std::vector<Subscription> watching;
            if (!scope) return watching;
            // A change touches only the sections that show its family: a read of one section
            // never sets off a read of another.
            watching.push_back(scope->watch(boardChangesProvider, watcher, [changed](const AsyncValue<BoardChange>& change) {
                if (change.phase == AsyncValue<BoardChange>::Phase::value && change.value)
                    changed(sectionsShowing(change.value->family));
            }));
            // The lists reload after the change is announced: each reload is read again by the
            // sections made from it, so the dialog ends on what the board holds.
            auto reloaded = [changed](std::string_view family) {
                return [changed, sections = sectionsShowing(family)](const auto&) { changed(sections); };
            };
            watching.push_back(scope->watch(categoriesProvider, watcher, reloaded("categories")));
            watching.push_back(scope->watch(columnsProvider, watcher, reloaded("board")));
            watching.push_back(scope->watch(rolesProvider, watcher, reloaded("roles")));
            watching.push_back(scope->watch(botsProvider, watcher, reloaded("bots")));
            watching.push_back(scope->watch(tasksProvider, watcher, reloaded("tasks")));
            watching.push_back(scope->watch(skillsProvider, watcher, reloaded("skills")));
            watching.push_back(scope->watch(templatesProvider, watcher, reloaded("templates")));
            // The account row says where this app is signed in and how its link stands.
            auto account = [changed](const auto&) { changed({UpdateKind::machines}); };
            watching.push_back(scope->watch(boardAddressProvider, watcher, account));
            watching.push_back(scope->watch(connectionStatusProvider, watcher, account));
            return watching;
        },
    };
    return showUpdateDialog(context, std::move(inputs));
}

namespace {

// A chat link to a template names it "template:" and its id.
constexpr std::string_view kTemplateTarget = "template:";

}  // namespace

QFuture<void> Openers::openTarget(QWidget* context, Opens target) {
    if (!context) return QtFuture::makeReadyFuture();
    auto flows = _scope.read(boardFlowsProvider);
    const auto kind = target.knownKind();
    // A target that is no longer on the board opens nothing.
    if (kind == OpensKind::task) {
        for (auto& task : flows->tasks())
            if (task.id == target.id) return openTask(context, std::move(task));
    } else if (kind == OpensKind::bot) {
        for (auto& bot : flows->bots())
            if (bot.id == target.id) return openBot(context, std::move(bot));
    } else if (kind == OpensKind::role) {
        for (auto& role : flows->roles())
            if (role.id == target.id) return editRole(context, std::move(role));
    } else if (kind == OpensKind::plugin) {
        if (startsWith(target.id, kTemplateTarget))
            return buildFromTemplateId(QPointer<Scope>(&_scope), QPointer<QWidget>(context),
                                   target.id.substr(kTemplateTarget.size()));
        return openServerSettings(context, target.id).then([](bool) {});
    }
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
    QFuture<std::optional<bool>> shown = showVaultDialog(view, VaultStatus::fromJson(status), vaultOperations([scope] {
        return scope ? scope->read(boardApiProvider) : std::shared_ptr<BoardApi>();
    }));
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
                        .installs = installOperations(scope),
                        .lists = botDialogLists(boardApiOf(scope))};
    for (const auto& bot : bots) {
        if (bot.id == kChiefId) inputs.chief = bot;
        inputs.botNames.push_back(bot.name);
    }
    return inputs;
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
            QFuture<Bot> created = flows->createBot(std::move(*made));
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

template <typename T>
bool holds(const std::vector<T>& list, const std::string& id) {
    return std::any_of(list.begin(), list.end(), [&id](const T& item) { return item.id == id; });
}

template <typename T>
std::vector<std::string> idsOf(const std::vector<T>& list) {
    std::vector<std::string> ids;
    for (const auto& item : list) ids.push_back(item.id);
    return ids;
}

// An item edited while another window removed it is not brought back: that removal was
// answered too.
[[noreturn]] void refuseGone(const std::string& name) {
    throw BoardException(inQuotes(name) + " is no longer on the board, so the change to it was not saved.");
}

// The one change a list dialog made, out of the whole list it answered: the edited item put
// in its place on the list as the board holds it, or the items it added appended last, each
// under an id that list does not hold yet (`renamed` gives one for the item among the ids).
template <typename T>
ListChange<T> dialogChange(const std::vector<T>& listed, std::vector<T> answer, std::optional<T> edited,
                           std::function<T(T, const std::vector<std::string>&)> renamed) {
    if (edited) {
        std::optional<T> made;
        for (const auto& item : answer)
            if (item.id == edited->id) made = item;
        if (!made) return [](std::vector<T>) -> std::optional<std::vector<T>> { return std::nullopt; };
        return [made = *made, name = edited->name](std::vector<T> board) {
            if (!holds(board, made.id)) refuseGone(name);
            for (auto& item : board)
                if (item.id == made.id) item = made;
            return board;
        };
    }
    std::erase_if(answer, [&listed](const T& item) { return holds(listed, item.id); });
    return [added = std::move(answer), renamed = std::move(renamed)](std::vector<T> board) {
        for (auto item : added) {
            if (holds(board, item.id)) item = renamed(std::move(item), idsOf(board));
            board.push_back(std::move(item));
        }
        return board;
    };
}

// A new item's id, made again among the ids of the list as the board holds it, for when
// another window took the one the dialog gave it.
Skill skillIdAmong(Skill made, const std::vector<std::string>& ids) {
    return Skill{
        .id = idFrom(made.name, ids), .name = made.name, .description = made.description, .when = made.when, .body = made.body};
}

Column columnIdAmong(Column made, const std::vector<std::string>& ids) {
    made.id = uniqueWithSuffix(made.id, ids);
    return made;
}

Category categoryIdAmong(Category made, const std::vector<std::string>& ids) {
    made.id = categoryId(made.name, ids);
    return made;
}

}  // namespace

// ---- roles, skills, columns and categories ----
// Each writes only the change its dialog made, to the list as the board holds it at the write.

QFuture<void> Openers::editRole(QWidget* context, std::optional<Role> role) {
    if (!context) return QtFuture::makeReadyFuture();
    auto flows = _scope.read(boardFlowsProvider);
    const bool chief = role && role->id == "chief-of-staff";
    std::optional<Role> edited = role;
    const std::vector<Role> listed = flows->roles();
    auto closed = showRoleDialog(context, flows->categories(), flows->columns(), std::move(role), chief, listed);
    return writeListAnswer<Role>(&_scope, std::move(closed), [flows, edited, listed](Role answer) {
        return flows->changeRoles([answer, edited, listed](std::vector<Role> board) mutable {
            if (edited && !holds(board, edited->id)) refuseGone(edited->name);
            // A new role takes the place of a role of its id the dialog listed; one another
            // window added meanwhile stays, and the new role takes the next free id.
            if (!edited && holds(board, answer.id) && !holds(listed, answer.id))
                answer = answer.copyWith(uniqueWithSuffix(answer.id, idsOf(board)));
            return rolesWith(std::move(board), answer);
        });
    });
}

QFuture<void> Openers::editSkill(QWidget* context, std::optional<Skill> skill) {
    if (!context) return QtFuture::makeReadyFuture();
    auto flows = _scope.read(boardFlowsProvider);
    const std::vector<Skill> listed = flows->skills();
    auto closed = showSkillDialog(context, skill, listed);
    return writeListAnswer<std::vector<Skill>>(&_scope, std::move(closed), [flows, listed, skill](std::vector<Skill> answer) {
        return flows->changeSkills(dialogChange<Skill>(listed, std::move(answer), skill, skillIdAmong));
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
    auto closed = showColumnDialog(context, board, column, count);
    return writeListAnswer<std::vector<Column>>(&_scope, std::move(closed),
                                                [flows, category, board, column](std::vector<Column> answer) {
        return flows->changeColumns(category, dialogChange<Column>(board, std::move(answer), column, columnIdAmong));
    });
}

QFuture<void> Openers::editCategory(QWidget* context, std::optional<Category> category) {
    if (!context) return QtFuture::makeReadyFuture();
    auto flows = _scope.read(boardFlowsProvider);
    auto holds = [flows](const std::string& id) { return flows->holdsFor(id); };
    const std::vector<Category> listed = flows->categories();
    auto closed = showCategoryDialog(context, listed, category, holds);
    return writeListAnswer<std::vector<Category>>(&_scope, std::move(closed),
                                                  [flows, listed, category](std::vector<Category> answer) {
        return flows->changeCategories(dialogChange<Category>(listed, std::move(answer), category, categoryIdAmong));
    });
}

namespace {

QFuture<void> openScriptDialog(QPointer<QWidget> view, QPointer<Scope> scope, std::string id,
                               QFuture<std::vector<TemplateDefinition>> loading) {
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
    return openScriptDialog(QPointer<QWidget>(context), QPointer<Scope>(&_scope), std::move(id), freshTemplates());
}

// ---- the person's details ----

QFuture<void> Openers::openMe(QWidget* context) {
    if (!context) return QtFuture::makeReadyFuture();
    // The panel follows the board's record as it loads; what it saved is already on the board.
    return showMePanel(context, meOperations(_scope)).then([](std::optional<Me>) {});
}

// ---- the connection ----

QFuture<void> Openers::openConnection(QWidget* context) {
    if (!context) return QtFuture::makeReadyFuture();
    // The dialog makes its own changes through the board address; its answer is not needed here.
    return showConnectionDialog(context, connectionOperations(_scope)).then([](std::optional<BoardAddress>) {});
}


// ---- plug-ins ----

namespace {

// The secrets a person typed into the form, as typed: a blank one is not a secret.
std::vector<std::string> typedSecrets(const TemplateDefinition& form, const TemplateValues& values) {
    std::vector<std::string> secrets;
    for (const auto& field : form.fields) {
        if (!field.secret) continue;
        const auto it = values.find(field.name);
        if (it != values.end() && !trimJs(it->second).empty()) secrets.push_back(it->second);
    }
    return secrets;
}

// The chief of staff speaks for a built plug-in, else the first bot; none on a board without.
std::optional<Bot> speakerOf(const std::vector<Bot>& bots) {
    for (const auto& bot : bots)
        if (bot.role == "Chief of Staff") return bot;
    if (bots.empty()) return std::nullopt;
    return bots.front();
}

// What the person calls the plug-in: the nickname, else its name less the template's prefix
// and separator when there is more to it.
std::string displayName(const std::string& nickname, const std::string& name, const std::string& prefix) {
    const std::string trimmed = trimJs(nickname);
    if (!trimmed.empty()) return trimmed;
    const std::u16string wide = toUtf16(name);
    const std::size_t cut = utf16Length(prefix) + 1;
    if (wide.size() > cut) return fromUtf16(std::u16string_view(wide).substr(cut));
    return name;
}

Json valuesJson(const TemplateValues& values) {
    Json json = Json::object();
    for (const auto& [name, value] : values) json[name] = value;
    return json;
}

QFuture<std::optional<std::string>> buildThrough(std::shared_ptr<BoardApi> api, QPointer<Scope> scope,
                                                 TemplateRequest request, std::string nickname, TemplateValues values) {
    Json answer;
    try {
        QFuture<Json> building = api->templates().build(request.template_.id, nickname, valuesJson(values));
        answer = co_await building;
    } catch (...) {
        co_return failureText(std::current_exception());
    }
    if (!isTrue(answer, "ok")) {
        const Json& error = valueAt(answer, "error");
        co_return error.is_string() ? error.get<std::string>() : std::string("The server could not be built.");
    }
    const std::string name = textOr(answer, "name");
    const std::size_t stored = listOr(answer, "stored").size();
    if (!scope) co_return std::nullopt;
    auto flows = scope->read(boardFlowsProvider);
    // The typed secrets leave the chat first, and only once the build has succeeded.
    if (const auto secrets = typedSecrets(request.template_, values); !secrets.empty()) {
        QFuture<void> redacted = flows->redact(secrets);
        co_await redacted;
    }
    const auto speaker = speakerOf(flows->bots());
    if (!speaker) {
        flows->postSystem("Added " + name + ".");
        co_return std::nullopt;
    }
    const std::string shown = displayName(nickname, name, request.template_.prefix);
    const std::string message = request.editing ? "Updated " + shown + "."
                                                : "The " + lowerUnicode(request.template_.name) + " is set up \u2014 say \"" +
                                                      shown + "\" and I will use it.";
    std::string action = std::string(request.editing ? "Saved" : "Added") + " " + name;
    if (stored != 0) action += ", " + std::to_string(stored) + " setting" + (stored == 1 ? "" : "s") + " in the vault";
    action += ".";
    flows->postBot(speaker->id, speaker->name, message, action);
    co_return std::nullopt;
}

QFuture<std::vector<TemplateDefinition>> templatesThrough(std::shared_ptr<BoardApi> api, QPointer<Scope> scope) {
    if (api) {
        try {
            QFuture<std::vector<TemplateDefinition>> loading = api->templates().load();
            auto loaded = co_await loading;
            co_return loaded;
        } catch (...) {
            // The templates held already stand in for an answer that did not come.
        }
    }
    if (!scope) co_return std::vector<TemplateDefinition>{};
    co_return scope->read(templatesProvider).valueOr({});
}

QFuture<void> pickThrough(QPointer<Scope> scope, QPointer<QWidget> view) {
    if (!scope) co_return;
    auto openers = scope->read(openersProvider);
    QFuture<std::vector<TemplateDefinition>> loading = openers->freshTemplates();
    const auto templates = co_await loading;
    if (!view) co_return;
    QFuture<std::optional<TemplateDefinition>> picking = showServerPicker(view, templates);
    const auto chosen = co_await picking;
    if (!chosen || !view) co_return;
    QFuture<bool> gate = openers->ensureVaultOpen(view);
    const bool open = co_await gate;
    if (!open || !view) co_return;
    QFuture<void> building = openers->buildTemplate(view, TemplateRequest{.template_ = *chosen});
    co_await building;
}


// Whether a plug-in answers to the query: its id, its name, or its name less its first word
// and dash with dashes read as blanks, all in lower case.
bool answersTo(const Plugin& plugin, const std::string& query) {
    if (lowerUnicode(plugin.id) == query || lowerUnicode(plugin.name) == query) return true;
    std::string name = plugin.name;
    std::size_t word = 0;
    while (word < name.size() && std::isalnum(static_cast<unsigned char>(name[word]))) ++word;
    if (word > 0 && word < name.size() && name[word] == '-') name = name.substr(word + 1);
    std::replace(name.begin(), name.end(), '-', ' ');
    return lowerUnicode(name) == query;
}

QFuture<bool> settingsThrough(std::shared_ptr<BoardApi> api, QPointer<Scope> scope, QPointer<QWidget> view,
                              std::string idOrName) {
    const std::string query = lowerUnicode(trimJs(idOrName));
    // A failure to list the plug-ins is the caller's to hear.
    QFuture<std::vector<Plugin>> listing = api->plugins().load();
    const auto plugins = co_await listing;
    const auto found = std::find_if(plugins.begin(), plugins.end(),
                                    [&](const Plugin& plugin) { return answersTo(plugin, query); });
    if (found == plugins.end()) co_return false;
    const Plugin plugin = *found;
    if (!view || !scope) co_return true;
    auto openers = scope->read(openersProvider);
    QFuture<bool> gate = openers->ensureVaultOpen(view);
    if (const bool open = co_await gate; !open) co_return true;
    std::optional<Json> settings;
    try {
        QFuture<std::optional<Json>> reading = api->templates().settings(plugin.id);
        settings = co_await reading;
    } catch (...) {
        co_return false;
    }
    if (!settings || !settings->is_object()) co_return false;
    QFuture<std::vector<TemplateDefinition>> loading = openers->freshTemplates();
    const auto templates = co_await loading;
    const std::string templateId = textOr(*settings, "templateId");
    const auto form = std::find_if(templates.begin(), templates.end(),
                                   [&](const TemplateDefinition& candidate) { return candidate.id == templateId; });
    if (form == templates.end()) co_return false;
    if (!view) co_return true;
    TemplateRequest request{.template_ = *form};
    if (const Json& values = valueAt(*settings, "values"); values.is_object())
        for (const auto& [name, value] : values.items())
            request.known[name] = value.is_string() ? value.get<std::string>() : value.is_null() ? std::string() : value.dump();
    TemplateEditing editing{.nickname = textOr(*settings, "nickname")};
    for (const Json& held : listOr(*settings, "held"))
        if (held.is_string()) editing.held.push_back(held.get<std::string>());
    request.editing = std::move(editing);
    QFuture<void> building = openers->buildTemplate(view, std::move(request));
    co_await building;
    co_return true;
}

QFuture<void> secretThrough(QPointer<Scope> scope, QPointer<QWidget> view, Json row) {
    if (!view || !scope) co_return;
    const std::string label = textOr(row, "label");
    Json asked{{"name", "value"}, {"label", label}, {"hint", textOr(row, "hint")}, {"secret", true}, {"required", true}};
    if (const Json& help = valueAt(row, "help"); !help.is_null()) asked["help"] = help;
    TemplateField field;
    try {
        field = TemplateField::fromJson(asked);
    } catch (const std::exception&) {
        field = TemplateField{.name = "value", .label = label, .hint = textOr(row, "hint"), .secret = true, .required = true};
    }
    QFuture<std::optional<TemplateValues>> asking = showSecretDialog(view, {field}, QString::fromStdString(label));
    const auto typed = co_await asking;
    if (!typed || !scope) co_return;
    const auto it = typed->find("value");
    const std::string value = trimJs(it == typed->end() ? std::string() : it->second);
    bool saved = false;
    if (auto api = scope->read(boardApiProvider)) {
        try {
            QFuture<bool> storing = api->scripts().setSecret(textOr(row, "ref"), value);
            saved = co_await storing;
        } catch (...) {
            saved = false;
        }
    }
    if (saved || !scope) co_return;
    scope->read(boardFlowsProvider)->postSystem(label + " was not saved \u2014 the vault may have locked. Unlock it and try again.");
}

}  // namespace

QFuture<std::vector<TemplateDefinition>> Openers::freshTemplates() {
    return templatesThrough(_scope.read(boardApiProvider), QPointer<Scope>(&_scope));
}

QFuture<void> Openers::pickServer(QWidget* context) {
    return pickThrough(QPointer<Scope>(&_scope), QPointer<QWidget>(context));
}

QFuture<void> Openers::buildTemplate(QWidget* context, TemplateRequest request) {
    if (!context) return QtFuture::makeReadyFuture();
    QPointer<Scope> scope(&_scope);
    TemplateSubmit submit = [scope, request](std::string nickname, TemplateValues values) {
        if (!scope) return QtFuture::makeReadyFuture(std::optional<std::string>("Nothing to build."));
        return scope->read(openersProvider)->build(request, std::move(nickname), std::move(values));
    };
    auto plugins = _scope.read(boardFlowsProvider)->plugins();
    return showTemplateDialog(context, std::move(submit), std::move(request), std::move(plugins)).then([](std::optional<bool>) {});
}

QFuture<std::optional<std::string>> Openers::build(TemplateRequest request, std::string nickname, TemplateValues values) {
    auto api = _scope.read(boardApiProvider);
    if (!api) return QtFuture::makeReadyFuture(std::optional<std::string>("Nothing to build."));
    return buildThrough(std::move(api), QPointer<Scope>(&_scope), std::move(request), std::move(nickname), std::move(values));
}

QFuture<bool> Openers::openServerSettings(QWidget* context, std::string idOrName) {
    auto api = _scope.read(boardApiProvider);
    if (!api) return QtFuture::makeReadyFuture(false);
    return settingsThrough(std::move(api), QPointer<Scope>(&_scope), QPointer<QWidget>(context), std::move(idOrName));
}

QFuture<void> Openers::setSecret(QWidget* context, Json row) {
    return secretThrough(QPointer<Scope>(&_scope), QPointer<QWidget>(context), std::move(row));
}

// ---- settings ----

QFuture<void> Openers::openWorkflow(QWidget* context, std::string workflowId) {
    if (!context) return QtFuture::makeReadyFuture();
    return showWorkflowDialog(context, std::move(workflowId), _scope);
}

QFuture<bool> Openers::confirmDelete(QWidget* context, std::optional<std::string> extra, std::string what) {
    if (!context) return QtFuture::makeReadyFuture(false);
    std::optional<QString> said;
    if (extra) said = QString::fromStdString(*extra);
    return showConfirmDialog(context, said, QString::fromStdString(what));
}

const Provider<std::shared_ptr<Openers>> openersProvider(
    "openers", Lifetime::keepAlive, [](Ref& ref) { return std::make_shared<Openers>(ref.scope()); });

QFuture<void> buildFromTemplateId(QPointer<Scope> scope, QPointer<QWidget> view, std::string templateId,
                                  TemplateValues known) {
    if (!scope) co_return;
    auto openers = scope->read(openersProvider);
    QFuture<std::vector<TemplateDefinition>> loading = openers->freshTemplates();
    const auto templates = co_await loading;
    const auto found = std::find_if(templates.begin(), templates.end(),
                                    [&](const TemplateDefinition& form) { return form.id == templateId; });
    if (found == templates.end() || !view) co_return;
    const TemplateDefinition chosen = *found;
    QFuture<bool> gate = openers->ensureVaultOpen(view);
    const bool open = co_await gate;
    if (!open || !view) co_return;
    QFuture<void> building = openers->buildTemplate(view, TemplateRequest{.template_ = chosen, .known = std::move(known)});
    co_await building;
}

}  // namespace velka::app
