#include "flows/board_flows.hpp"

#include "api/board_api.hpp"
#include "api/board_ops.hpp"
#include "api/machine_ops.hpp"
#include "base/base36.hpp"
#include "base/text.hpp"
#include "client/board_client.hpp"
#include "host/host.hpp"
#include "model/bot_ids.hpp"
#include "model/categories.hpp"
#include "model/columns.hpp"
#include "model/normalize.hpp"
#include "state/board_state.hpp"
#include "state/chat_state.hpp"
#include "state/connection.hpp"
#include "state/future_coroutine.hpp"

#include <QPointer>

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <set>

namespace velka::app {

namespace {

// The operations below read everything they need before their first wait and afterwards use
// only what they hold themselves: the service is not touched once a request is under way.

QFuture<void> done() { return QtFuture::makeReadyFuture(); }

QFuture<void> sendTask(std::shared_ptr<BoardApi> api, Task task) {
    auto patched = api->tasks().patch(task.id, storedTask(task));
    co_await patched;
}

// A write sends only the fields it changes: the board keeps every field not sent as it stands,
// so what a bot or another window wrote meanwhile stays.
QFuture<void> sendChanges(std::shared_ptr<BoardApi> api, std::string taskId, Json changes) {
    auto patched = api->tasks().patch(std::move(taskId), std::move(changes));
    co_await patched;
}

const Bot* botWithId(const std::vector<Bot>& bots, const std::optional<std::string>& id) {
    if (!id) return nullptr;
    auto found = std::find_if(bots.begin(), bots.end(), [&id](const Bot& bot) { return bot.id == *id; });
    return found == bots.end() ? nullptr : &*found;
}

std::optional<Task> taskWithId(const std::vector<Task>& tasks, const std::string& id) {
    auto found = std::find_if(tasks.begin(), tasks.end(), [&id](const Task& task) { return task.id == id; });
    if (found == tasks.end()) return std::nullopt;
    return *found;
}

std::optional<std::string> noneWhenEmpty(std::string text) {
    if (text.empty()) return std::nullopt;
    return text;
}

Json textOrNull(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

Json commentJson(const Comment& comment) {
    return Json{{"id", comment.id},
                {"author", comment.author},
                {"authorType", std::string(nameOf(comment.authorType))},
                {"text", comment.text},
                {"at", comment.at}};
}

Json commentsJson(const std::vector<Comment>& comments) {
    Json list = Json::array();
    for (const auto& comment : comments) list.push_back(commentJson(comment));
    return list;
}

// ---- filing a new task ----

// Whether the board, as just read, leaves the number to a new task: no task has its id, and
// every number on the board is lower (a new task follows the highest one).
bool stillFree(const std::vector<Json>& board, std::int64_t number) {
    const std::string id = "t" + std::to_string(number);
    for (const auto& task : board) {
        if (textOr(task, "id") == id) return false;
        if (auto digits = taskDigits(textOr(task, "number")); digits && *digits >= number) return false;
    }
    return true;
}

bool holdsId(const std::vector<Json>& board, const std::string& id) {
    return std::any_of(board.begin(), board.end(), [&id](const Json& task) { return textOr(task, "id") == id; });
}

std::vector<std::string> numbersOn(const std::vector<Json>& board) {
    std::vector<std::string> numbers;
    for (const auto& task : board) numbers.push_back(textOr(task, "number"));
    return numbers;
}

// Whether the task the board holds under this task's id is this one: a create whose answer
// was lost on the way back.
bool filedAs(const std::vector<Json>& board, const Task& task) {
    for (const auto& held : board) {
        if (textOr(held, "id") != task.id) continue;
        const Json comments = held.contains("comments") ? held.at("comments") : Json::array();
        std::vector<std::string> ids;
        if (comments.is_array())
            for (const auto& comment : comments)
                if (comment.is_object()) ids.push_back(textOr(comment, "id"));
        std::vector<std::string> ours;
        for (const auto& comment : task.comments) ours.push_back(comment.id);
        return textOr(held, "title") == task.title && textOr(held, "body") == task.body && ids == ours;
    }
    return false;
}

Task numbered(Task task, std::int64_t number) {
    task.id = "t" + std::to_string(number);
    task.number = "TASK-" + std::to_string(number);
    return task;
}

// Numbers tried before a create that keeps meeting a number given meanwhile gives up.
constexpr int kFilingAttempts = 5;

// Files the task under a number the board has not given: the window's list may not have
// loaded or may be stale, so the board is read as it stands first. The board refuses a
// create whose id it holds (another client may file one between that read and the create):
// then the next number is taken and the create sent again. Numbers moved on to join the
// numbers handed out.
QFuture<Task> fileTask(std::shared_ptr<BoardApi> api, std::shared_ptr<std::set<std::int64_t>> issued, Task task,
                       std::int64_t number) {
    auto read = api->tasks().maps();
    std::vector<Json> board = co_await read;
    for (int attempt = 1;; ++attempt) {
        if (!stillFree(board, number)) {
            number = numberAfter(numbersOn(board), *issued);
            issued->insert(number);
            task = numbered(std::move(task), number);
        }
        std::exception_ptr failure;
        try {
            auto created = api->tasks().create(storedTask(task));
            co_await created;
            co_return task;
        } catch (...) {
            failure = std::current_exception();
        }
        // A refusal for a number given meanwhile is told apart by what the board now holds;
        // any other failure is the answer.
        std::optional<std::vector<Json>> now;
        try {
            auto again = api->tasks().maps();
            now = co_await again;
        } catch (...) {
        }
        if (!now) std::rethrow_exception(failure);
        if (filedAs(*now, task)) co_return task;
        if (attempt == kFilingAttempts || !holdsId(*now, task.id)) std::rethrow_exception(failure);
        board = std::move(*now);
    }
}

// ---- comments ----

// One change of a task's comments, sent on its own so that the board applies it to the
// comments it holds when it arrives.
struct CommentChange {
    enum class Kind { add, edit, remove };
    Kind kind;
    std::string taskId;
    // Added: the comment; edited: its id and new text; removed: its id.
    Comment comment;
};

std::vector<Comment> applied(const CommentChange& change, std::vector<Comment> comments) {
    const Comment& given = change.comment;
    switch (change.kind) {
        case CommentChange::Kind::add:
            comments.push_back(given);
            break;
        case CommentChange::Kind::edit:
            for (auto& comment : comments)
                if (comment.id == given.id)
                    comment = Comment{.id = comment.id, .author = comment.author, .authorType = comment.authorType,
                                      .text = given.text, .at = comment.at};
            break;
        case CommentChange::Kind::remove:
            std::erase_if(comments, [&given](const Comment& comment) { return comment.id == given.id; });
            break;
    }
    return comments;
}

// A board that does not know the request (one from before comments were changed one at a
// time) answers "no handler for" and its name.
bool unknownRequest(const std::exception& failure) {
    return std::string_view(failure.what()).starts_with("no handler for tasks:");
}

QFuture<void> sendCommentChange(std::shared_ptr<BoardApi> api, CommentChange change) {
    try {
        const Comment& given = change.comment;
        QFuture<bool> sent = change.kind == CommentChange::Kind::add ? api->tasks().addComment(change.taskId, commentJson(given))
                             : change.kind == CommentChange::Kind::edit
                                 ? api->tasks().editComment(change.taskId, given.id, given.text)
                                 : api->tasks().removeComment(change.taskId, given.id);
        co_await sent;
        co_return;
    } catch (const std::exception& failure) {
        if (!unknownRequest(failure)) throw;
    }
    // Such a board gets the change laid over the comments it holds now, read just before.
    auto loaded = api->tasks().load();
    const std::vector<Task> board = co_await loaded;
    const auto task = taskWithId(board, change.taskId);
    if (!task) co_return;
    auto patched = api->tasks().patch(change.taskId, Json{{"comments", commentsJson(applied(change, task->comments))}});
    co_await patched;
}

// The fields a dialog changed, as "tasks:patch" sends them (see `saveTaskChanges`).
Json changesBetween(const Task& before, const Task& after) {
    const Json was = storedTask(before);
    const Json now = storedTask(after);
    Json changes = Json::object();
    for (const auto& [key, value] : now.items()) {
        if (key == "id" || key == "comments" || key == "secrets") continue;
        const auto old = was.find(key);
        if (old == was.end() || *old != value) changes[key] = value;
    }
    // A move sends the column and the bot that works the task there.
    if (after.columnId != before.columnId) changes["botId"] = textOrNull(after.botId);
    // The secrets go as a whole map (the names it leaves out are dropped), only when a name
    // came or went or a value was typed.
    std::vector<std::string> names;
    bool typed = false;
    for (const auto& [name, value] : after.secrets) {
        names.push_back(name);
        typed = typed || value.has_value();
    }
    if (typed || names != before.secretNames) changes["secrets"] = now.at("secrets");
    return changes;
}

// One request of a bot-list save.
struct BotStep {
    enum class Kind { create, patch, remove };
    Kind kind;
    std::string id;
    Json bot;
};

QFuture<void> sendBotSteps(std::shared_ptr<BoardApi> api, std::vector<BotStep> steps) {
    for (const auto& step : steps) {
        switch (step.kind) {
            case BotStep::Kind::create: {
                auto created = api->call("bots:create", Json::array({step.bot}));
                co_await created;
                break;
            }
            case BotStep::Kind::patch: {
                auto patched = api->call("bots:patch", Json::array({step.id, step.bot}));
                co_await patched;
                break;
            }
            case BotStep::Kind::remove: {
                auto removed = api->bots().remove(step.id);
                co_await removed;
                break;
            }
        }
    }
}

// The fields of a bot that differ between the window's copy and what it saves: a field left
// out goes as null, which the board reads as its default. Only these go, so a field the window
// did not change (a run's "state", a brief another window wrote) stays as the board holds it.
Json botChanges(const Json& was, const Json& now) {
    Json changes = Json::object();
    for (const auto& [key, value] : now.items()) {
        const auto old = was.find(key);
        if (old == was.end() || *old != value) changes[key] = value;
    }
    for (const auto& [key, value] : was.items())
        if (!now.contains(key)) changes[key] = nullptr;
    changes.erase("id");
    return changes;
}

// Creates and patches in the new list's order (nothing for an equal map), then removes in the
// old list's order.
std::vector<BotStep> botStepsFor(const std::vector<Bot>& old, const std::vector<Bot>& next) {
    std::map<std::string, Json> oldById;
    for (const auto& bot : old) oldById.emplace(bot.id, bot.toJson());
    std::vector<BotStep> steps;
    std::set<std::string> kept;
    for (const auto& bot : next) {
        kept.insert(bot.id);
        Json map = bot.toJson();
        auto found = oldById.find(bot.id);
        if (found == oldById.end()) steps.push_back({BotStep::Kind::create, bot.id, std::move(map)});
        else if (found->second != map) steps.push_back({BotStep::Kind::patch, bot.id, botChanges(found->second, map)});
    }
    for (const auto& bot : old)
        if (!kept.count(bot.id)) steps.push_back({BotStep::Kind::remove, bot.id, Json()});
    return steps;
}

[[noreturn]] void refuseUnloaded() { throw BoardException(std::string(kListsNotLoaded)); }

QFuture<void> notLoaded() {
    QPromise<void> promise;
    promise.start();
    try {
        refuseUnloaded();
    } catch (...) {
        promise.setException(std::current_exception());
    }
    promise.finish();
    return promise.future();
}

std::string counted(std::size_t count, const std::string& noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// ---- the board's lists as it holds them now ----

// Asked of the board when there is one; with none, what the containers hold.
template <typename Held, typename Ask>
auto askedOrHeld(std::shared_ptr<BoardApi> board, Held held, Ask ask) -> decltype(ask(std::move(board))) {
    if (!board) return QtFuture::makeReadyFuture(held());
    return ask(std::move(board));
}

QFuture<std::vector<Role>> rolesOn(std::shared_ptr<BoardApi> api) {
    auto loading = api->roles().load();
    std::vector<Role> roles = co_await loading;
    co_return rolesOrBuiltIn(std::move(roles));
}

QFuture<std::vector<Category>> categoriesOn(std::shared_ptr<BoardApi> api) {
    auto loading = api->categories().load();
    std::vector<Category> categories = co_await loading;
    co_return categoriesOrDefault(std::move(categories));
}

QFuture<std::vector<Column>> columnsOn(std::shared_ptr<BoardApi> api) {
    auto loading = api->board().load();
    std::vector<Column> columns = co_await loading;
    // A board that has set no columns works on the default ones, as its container shows them.
    co_return columns.empty() ? defaultColumns() : columns;
}

QFuture<std::string> holdsOn(std::shared_ptr<BoardApi> api, std::string categoryId) {
    auto readingCategories = categoriesOn(api);
    std::vector<Category> categories = co_await readingCategories;
    auto readingRoles = rolesOn(api);
    std::vector<Role> roles = co_await readingRoles;
    // A bot's or a task's missing category is read from these, as the board's own lists.
    const BoardLists lists = BoardLists::of(categories, roles);
    auto readingBots = api->bots().load(lists);
    std::vector<Bot> bots = co_await readingBots;
    auto readingTasks = api->tasks().load(lists, {});
    std::vector<Task> tasks = co_await readingTasks;
    co_return holdsIn(roles, bots, tasks, categoryId);
}

// ---- one change to a list ----

QFuture<void> changeRolesOn(std::shared_ptr<BoardApi> api, QPointer<Scope> scope, std::vector<Category> categories,
                            ListChange<Role> change) {
    auto reading = rolesOn(api);
    std::vector<Role> now = co_await reading;
    const auto next = change(std::move(now));
    if (!next) co_return;
    std::vector<Role> stored;
    for (const auto& role : *next) stored.push_back(asStored(role, categories));
    auto saved = api->roles().save(stored);
    co_await saved;
    if (scope) scope->notifier(boardListsProvider).rolesLoaded(std::move(stored));
}

QFuture<void> changeSkillsOn(std::shared_ptr<BoardApi> api, ListChange<Skill> change) {
    auto reading = api->skills().load();
    std::vector<Skill> now = co_await reading;
    const auto next = change(std::move(now));
    if (!next) co_return;
    auto saved = api->skills().save(*next);
    co_await saved;
}

QFuture<void> changeColumnsOn(std::shared_ptr<BoardApi> api, std::vector<Role> roles, std::string category,
                              ListChange<Column> change) {
    auto readingColumns = columnsOn(api);
    const std::vector<Column> all = co_await readingColumns;
    auto readingCategories = categoriesOn(api);
    const std::vector<Category> categories = co_await readingCategories;
    const std::vector<Column> board = columnsIn(all, category, categories);
    const auto changed = change(board);
    if (!changed) co_return;
    const std::vector<Column>& next = *changed;

    std::set<std::string> kept;
    for (const auto& column : next) kept.insert(column.id);
    const bool tookOne =
        std::any_of(board.begin(), board.end(), [&kept](const Column& column) { return !kept.count(column.id); });
    if (!next.empty() && tookOne) {
        // The tasks as the board holds them now, so one filed into the column meanwhile moves
        // too; each is sent its new column alone, and keeps everything else it has.
        auto readingTasks = api->tasks().load(BoardLists::of(categories, roles), {});
        const std::vector<Task> tasks = co_await readingTasks;
        for (const auto& task : tasks) {
            if (task.categoryId != category || kept.count(task.columnId) || isArchived(task.columnId)) continue;
            auto moved = api->tasks().patch(task.id, Json{{"columnId", next.front().id}});
            co_await moved;
        }
    }
    auto saved = api->board().save(replaceBoard(all, category, next));
    co_await saved;
}

QFuture<void> changeCategoriesOn(std::shared_ptr<BoardApi> api, QPointer<Scope> scope, ListChange<Category> change) {
    auto reading = categoriesOn(api);
    std::vector<Category> now = co_await reading;
    const auto changed = change(std::move(now));
    if (!changed) co_return;
    const std::vector<Category>& next = *changed;
    auto saved = api->categories().save(next);
    co_await saved;
    if (scope) scope->notifier(boardListsProvider).categoriesLoaded(next);
    // The columns read after the categories went out: a new category's board is a copy of
    // the first category's as it is now.
    auto readingColumns = columnsOn(api);
    const std::vector<Column> columns = co_await readingColumns;
    if (auto boards = boardsFor(columns, next)) {
        auto given = api->board().save(*boards);
        co_await given;
    }
}

}  // namespace

template <typename... Providers>
bool BoardFlows::listsLoaded(const Providers&... providers) const {
    return (_scope.read(providers).hasValue() && ...);
}

// ---- what it reads ----

std::shared_ptr<BoardApi> BoardFlows::api() const { return _scope.read(boardApiProvider); }

std::vector<Bot> BoardFlows::bots() const { return _scope.read(botsProvider).valueOr({}); }

std::vector<Task> BoardFlows::tasks() const { return _scope.read(tasksProvider).valueOr({}); }

std::vector<Column> BoardFlows::allColumns() const {
    return _scope.read(columnsProvider).valueOr(defaultColumns());
}

std::vector<Category> BoardFlows::categories() const {
    return _scope.read(categoriesProvider).valueOr(defaultCategories());
}

std::vector<Role> BoardFlows::roles() const { return _scope.read(rolesProvider).valueOr(builtInRoles()); }

std::vector<Skill> BoardFlows::skills() const { return _scope.read(skillsProvider).valueOr({}); }

std::vector<Plugin> BoardFlows::plugins() const { return _scope.read(pluginsProvider).valueOr({}); }

std::vector<Column> BoardFlows::columns() const { return _scope.read(columnsInViewProvider); }

std::string BoardFlows::board() const { return _scope.read(currentBoardProvider); }

std::string BoardFlows::userName() const {
    const auto me = _scope.read(meProvider);
    if (!me.value || me.value->name.empty()) return "You";
    return me.value->name;
}

ChatNotifier& BoardFlows::chat() const { return _scope.notifier(chatProvider); }

std::string BoardFlows::columnName(const std::string& columnId) const {
    if (isArchived(columnId)) return "Archived";
    for (const auto& column : columns())
        if (column.id == columnId) return column.name;
    return columnId;
}

std::string BoardFlows::editCategory() const {
    const std::string shown = board();
    if (shown != "all") return shown;
    const auto list = categories();
    return list.empty() ? std::string() : list.front().id;
}

// ---- tasks ----

QFuture<void> BoardFlows::moveTask(std::string taskId, std::string columnId) {
    const auto task = taskWithId(tasks(), taskId);
    if (!task || task->columnId == columnId) return done();
    auto board = api();
    if (!board) return done();
    // The task keeps the bot the board holds unless one takes it over in the new column.
    Json changes{{"columnId", columnId}};
    if (const auto worker = workerFor(*task, columnId)) changes["botId"] = worker->id;
    return sendChanges(std::move(board), std::move(taskId), std::move(changes));
}

std::optional<Bot> BoardFlows::workerFor(const Task& task, const std::string& columnId) const {
    const auto board = bots();
    auto qualifies = [this, &task](const Bot& bot) {
        const bool fits = task.categoryId.empty() || worksIn(bot.categoryId, task.categoryId);
        return fits && runsHere(bot);
    };
    if (const Bot* own = botWithId(board, task.botId); own && qualifies(*own) && readyFor(*own, columnId)) return *own;
    std::optional<Bot> chief;
    for (const auto& bot : board) {
        if (!readyFor(bot, columnId) || !qualifies(bot)) continue;
        if (bot.id != kChiefId) return bot;
        if (!chief) chief = bot;
    }
    return chief;
}

bool BoardFlows::runsHere(const Bot& bot) const {
    if (bot.machineId.empty()) return true;
    const auto here = _scope.read(machineIdProvider);
    return here.value && *here.value == bot.machineId;
}

bool BoardFlows::readyFor(const Bot& bot, const std::string& columnId) const { return bot.startColumnId == columnId; }

QFuture<void> BoardFlows::saveTask(Task task) {
    auto board = api();
    if (!board) return done();
    return sendTask(std::move(board), std::move(task));
}

QFuture<void> BoardFlows::saveTaskChanges(Task before, Task after) {
    auto board = api();
    if (!board) return done();
    Json changes = changesBetween(before, after);
    if (changes.empty()) return done();
    return sendChanges(std::move(board), std::move(after.id), std::move(changes));
}

Task BoardFlows::createTask(TaskDraft draft) { return createTaskAnswered(std::move(draft)).first; }

std::pair<Task, QFuture<Task>> BoardFlows::createTaskAnswered(TaskDraft draft) {
    const auto board = api();
    const auto team = bots();
    const Bot* bot = botWithId(team, draft.botId);
    const auto onBoard = tasks();

    std::vector<std::string> numbers;
    for (const auto& task : onBoard) {
        numbers.push_back(task.number);
        if (auto shown = taskDigits(task.number)) _issued->erase(*shown);
    }
    const std::int64_t number = numberAfter(numbers, *_issued);
    _issued->insert(number);

    const std::string at = toLocalIso(_clock.now());
    const std::string category = draft.categoryId.empty() ? firstCategory(categories()).id : draft.categoryId;
    std::string body = draft.body;
    if (body.empty())
        body = bot ? "New task assigned to " + bot->name + " and ready to be worked on."
                   : std::string("New task, not yet assigned to a bot.");

    std::vector<Comment> comments;
    const std::string author = userName();
    for (const auto& text : draft.comments) {
        std::string kept = trimJs(text);
        if (kept.empty()) continue;
        const std::string id = "c" + std::to_string(toMillis(_clock.now())) + std::to_string(comments.size());
        comments.push_back(Comment{.id = id, .author = author, .authorType = AuthorType::user, .text = kept, .at = at});
    }

    std::vector<std::string> secretNames;
    for (const auto& [name, value] : draft.secrets) secretNames.push_back(name);

    Task task;
    task.id = "t" + std::to_string(number);
    task.number = "TASK-" + std::to_string(number);
    task.title = draft.title;
    task.categoryId = category;
    task.body = std::move(body);
    task.botId = draft.botId;
    task.columnId = draft.columnId;
    task.secretNames = std::move(secretNames);
    task.secrets = draft.secrets;
    task.comments = std::move(comments);
    task.recurrence = draft.recurrence;
    task.dependency = draft.dependency;
    task.testingRequired = draft.testingRequired;
    task.watch = noneWhenEmpty(draft.watch);
    task.model = noneWhenEmpty(draft.model);
    task.machineId = noneWhenEmpty(draft.machineId);

    // Not waited for: the task shows when the board announces it, and a failure keeps its
    // number among those handed out, so it is never given twice.
    if (!board) return {task, QtFuture::makeReadyFuture(task)};
    QFuture<Task> filed = fileTask(board, _issued, task, number);
    return {std::move(task), std::move(filed)};
}

QFuture<void> BoardFlows::addComment(std::string taskId, std::string text) {
    const auto task = taskWithId(tasks(), taskId);
    if (!task) return done();
    const Instant now = _clock.now();
    const std::string micros = base36(now.time_since_epoch().count());
    Comment comment{.id = "c" + std::to_string(toMillis(now)) + micros.substr(micros.size() > 4 ? micros.size() - 4 : 0),
                    .author = userName(),
                    .authorType = AuthorType::user,
                    .text = std::move(text),
                    .at = toLocalIso(now)};
    auto board = api();
    if (!board) return done();
    return sendCommentChange(std::move(board), CommentChange{CommentChange::Kind::add, std::move(taskId), std::move(comment)});
}

QFuture<void> BoardFlows::editComment(std::string taskId, std::string commentId, std::string text) {
    auto board = api();
    if (!board || !taskWithId(tasks(), taskId)) return done();
    return sendCommentChange(std::move(board), CommentChange{CommentChange::Kind::edit, std::move(taskId),
                                                             Comment{.id = std::move(commentId), .text = std::move(text)}});
}

QFuture<void> BoardFlows::removeComment(std::string taskId, std::string commentId) {
    auto board = api();
    if (!board || !taskWithId(tasks(), taskId)) return done();
    return sendCommentChange(std::move(board),
                             CommentChange{CommentChange::Kind::remove, std::move(taskId), Comment{.id = std::move(commentId)}});
}

bool BoardFlows::canArchiveTask(const Task& task) const {
    std::vector<ArchiveCheck> chain;
    for (const auto& other : tasks()) chain.push_back(archiveCheckOf(other));
    return canArchive(archiveCheckOf(task), chain);
}

std::optional<std::string> BoardFlows::unarchivable(const Task& task) const {
    if (canArchiveTask(task)) return std::nullopt;
    if (task.watch && !task.watch->empty()) return "A watcher cannot be archived; stop it instead";
    return "A recurring task, or one that follows a recurring task, cannot be archived";
}

QFuture<void> BoardFlows::archiveTask(Task task) {
    if (!canArchiveTask(task)) return done();
    return moveTask(task.id, "archive");
}

QFuture<void> BoardFlows::stopTask(Task task) {
    auto board = api();
    if (!board) co_return;
    try {
        auto stopped = board->runs().stop(task.id);
        co_await stopped;
    } catch (...) {
        // A stop that did not reach the board changes nothing the person could act on.
    }
}

QFuture<void> BoardFlows::removeTask(std::string taskId) {
    auto board = api();
    if (!board) co_return;
    auto removed = board->tasks().remove(std::move(taskId));
    co_await removed;
}

// ---- the chat and the link ----

QFuture<void> BoardFlows::postSystem(std::string text) {
    chat().system(std::move(text));
    return done();
}

QFuture<void> BoardFlows::postBot(std::string botId, std::string botName, std::string text, std::string action) {
    chat().append(std::move(botName), ChatAuthor::bot, std::move(botId), std::move(text), AppendExtras{.action = std::move(action)});
    return done();
}

QFuture<void> BoardFlows::redact(std::vector<std::string> secrets) {
    chat().redact(secrets);
    return done();
}

void BoardFlows::retryNow() {
    if (auto board = api()) board->client().retryNow();
}

// ---- the board's lists ----

QFuture<void> BoardFlows::saveBot(Bot bot) {
    auto list = bots();
    for (auto& held : list)
        if (held.id == bot.id) held = bot;
    return saveBots(std::move(list));
}

QFuture<void> BoardFlows::saveBots(std::vector<Bot> list) {
    auto board = api();
    if (!board) return done();
    if (!listsLoaded(botsProvider)) return notLoaded();
    return sendBotSteps(std::move(board), botStepsFor(bots(), protectChief(roles(), list)));
}

QFuture<Bot> BoardFlows::createBot(BotFields fields) {
    auto list = bots();
    std::set<std::string> taken;
    for (const auto& bot : list) taken.insert(bot.id);
    Bot bot;
    bot.id = botIdFor(fields.name, taken);
    bot.name = std::move(fields.name);
    bot.role = std::move(fields.role);
    bot.categoryId = std::move(fields.categoryId);
    bot.brief = std::move(fields.brief);
    bot.state = BotState::idle;
    bot.avatar = std::move(fields.avatar);
    bot.provider = std::move(fields.provider);
    bot.model = std::move(fields.model);
    bot.runner = fields.runner;
    bot.cli = std::move(fields.cli);
    bot.machineId = std::move(fields.machineId);
    bot.startColumnId = std::move(fields.startColumnId);
    bot.doneColumnId = std::move(fields.doneColumnId);
    list.push_back(bot);
    auto saved = saveBots(std::move(list));
    co_await saved;
    co_return bot;
}

QFuture<void> BoardFlows::saveRoles(std::vector<Role> roles) {
    if (!listsLoaded(rolesProvider)) refuseUnloaded();
    std::vector<Role> stored;
    const auto categoriesNow = categories();
    for (const auto& role : roles) stored.push_back(asStored(role, categoriesNow));
    if (auto board = api()) {
        auto saved = board->roles().save(stored);
        co_await saved;
    }
    _scope.notifier(boardListsProvider).rolesLoaded(std::move(stored));
}

QFuture<void> BoardFlows::saveSkills(std::vector<Skill> skills) {
    auto board = api();
    if (!board) co_return;
    if (!listsLoaded(skillsProvider)) refuseUnloaded();
    auto saved = board->skills().save(skills);
    co_await saved;
}

QFuture<void> BoardFlows::saveColumns(std::vector<Column> columns, std::optional<std::string> category) {
    auto board = api();
    if (!board) co_return;
    if (!listsLoaded(columnsProvider, tasksProvider)) refuseUnloaded();
    // The category shown decides only when none is given, and then the categories must be
    // the board's own.
    if (!category && this->board() == "all" && !listsLoaded(categoriesProvider)) refuseUnloaded();
    const std::string target = category ? *category : editCategory();

    std::vector<std::string> stranded;
    if (!columns.empty()) {
        std::set<std::string> kept;
        for (const auto& column : columns) kept.insert(column.id);
        for (const auto& task : tasks())
            if (task.categoryId == target && !kept.count(task.columnId) && !isArchived(task.columnId))
                stranded.push_back(task.id);
    }
    const auto whole = replaceBoard(allColumns(), target, columns);

    // Each moves by its column alone: the rest of the task is the board's as it stands.
    for (auto& taskId : stranded) {
        auto moved = sendChanges(board, std::move(taskId), Json{{"columnId", columns.front().id}});
        co_await moved;
    }
    auto saved = board->board().save(whole);
    co_await saved;
}

QFuture<void> BoardFlows::saveCategories(std::vector<Category> categories) {
    auto board = api();
    if (!board) co_return;
    if (!listsLoaded(categoriesProvider, columnsProvider)) refuseUnloaded();
    const auto columnsNow = allColumns();
    auto saved = board->categories().save(categories);
    co_await saved;
    _scope.notifier(boardListsProvider).categoriesLoaded(categories);
    if (auto boards = boardsFor(columnsNow, categories)) {
        auto given = board->board().save(*boards);
        co_await given;
    }
}

QFuture<void> BoardFlows::changeRoles(ListChange<Role> change) {
    auto board = api();
    if (board) return changeRolesOn(std::move(board), QPointer<Scope>(&_scope), categories(), std::move(change));
    if (!listsLoaded(rolesProvider)) return notLoaded();
    // Without a board the roles held here are the list the change applies to.
    const auto next = change(roles());
    if (!next) return done();
    std::vector<Role> stored;
    const auto categoriesNow = categories();
    for (const auto& role : *next) stored.push_back(asStored(role, categoriesNow));
    _scope.notifier(boardListsProvider).rolesLoaded(std::move(stored));
    return done();
}

QFuture<void> BoardFlows::changeSkills(ListChange<Skill> change) {
    auto board = api();
    if (!board) return done();
    return changeSkillsOn(std::move(board), std::move(change));
}

QFuture<void> BoardFlows::changeColumns(std::string category, ListChange<Column> change) {
    auto board = api();
    if (!board) return done();
    return changeColumnsOn(std::move(board), _scope.read(boardListsProvider).roles, std::move(category), std::move(change));
}

QFuture<void> BoardFlows::changeCategories(ListChange<Category> change) {
    auto board = api();
    if (!board) return done();
    return changeCategoriesOn(std::move(board), QPointer<Scope>(&_scope), std::move(change));
}

QFuture<void> BoardFlows::removeBot(std::string botId) {
    auto board = api();
    if (!board) return done();
    return board->bots().remove(std::move(botId)).then([](bool) {});
}

QFuture<std::vector<Role>> BoardFlows::rolesNow() const {
    return askedOrHeld(api(), [this] { return roles(); }, rolesOn);
}

QFuture<std::vector<Category>> BoardFlows::categoriesNow() const {
    return askedOrHeld(api(), [this] { return categories(); }, categoriesOn);
}

QFuture<std::vector<Column>> BoardFlows::columnsNow() const {
    return askedOrHeld(api(), [this] { return allColumns(); }, columnsOn);
}

QFuture<std::vector<Bot>> BoardFlows::botsNow() const {
    return askedOrHeld(
        api(), [this] { return bots(); },
        [this](std::shared_ptr<BoardApi> board) { return board->bots().load(_scope.read(boardListsProvider)); });
}

QFuture<std::string> BoardFlows::holdsNow(std::string categoryId) const {
    return askedOrHeld(
        api(), [this, &categoryId] { return holdsFor(categoryId); },
        [&categoryId](std::shared_ptr<BoardApi> board) { return holdsOn(std::move(board), std::move(categoryId)); });
}

std::string BoardFlows::holdsFor(const std::string& categoryId) const {
    return holdsIn(roles(), bots(), tasks(), categoryId);
}

std::string holdsIn(const std::vector<Role>& roles, const std::vector<Bot>& bots, const std::vector<Task>& tasks,
                    const std::string& categoryId) {
    auto countIn = [&categoryId](const auto& list) {
        return static_cast<std::size_t>(
            std::count_if(list.begin(), list.end(), [&categoryId](const auto& item) { return item.categoryId == categoryId; }));
    };
    std::vector<std::string> parts;
    if (auto n = countIn(roles)) parts.push_back(counted(n, "role"));
    if (auto n = countIn(bots)) parts.push_back(counted(n, "bot"));
    if (auto n = countIn(tasks)) parts.push_back(counted(n, "task"));
    if (parts.empty()) return "Nothing on this board yet.";
    std::string text = parts.front();
    for (std::size_t i = 1; i < parts.size(); ++i) text += (i + 1 == parts.size() ? " and " : ", ") + parts[i];
    return text;
}

// ---- plain rules ----

Json storedTask(const Task& task) {
    Json secrets = Json::object();
    for (const auto& [name, value] : task.secrets) secrets[name] = textOrNull(value);
    Json comments = commentsJson(task.comments);
    // "error" and an empty "model" are sent as well: a failure cleared in the task dialog and
    // a model set back to the bot's own must reach the board, which reads "" as none.
    return Json{{"id", task.id},
                {"number", task.number},
                {"categoryId", task.categoryId},
                {"title", task.title},
                {"body", task.body},
                {"implementation", task.implementation},
                {"acceptance", task.acceptance},
                {"error", task.error},
                {"testingRequired", task.testingRequired},
                {"botId", textOrNull(task.botId)},
                {"columnId", task.columnId},
                {"secrets", std::move(secrets)},
                {"comments", std::move(comments)},
                {"recurrence", task.recurrence.toJson()},
                {"dependency", task.dependency.toJson()},
                {"lastRunAt", textOrNull(task.lastRunAt)},
                {"watch", task.watch.value_or("")},
                {"model", task.model.value_or("")},
                {"machineId", task.machineId.value_or("")}};
}

std::optional<std::int64_t> taskDigits(std::string_view number) {
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    const auto first = std::find_if(number.begin(), number.end(), isDigit);
    if (first == number.end()) return std::nullopt;
    const auto last = std::find_if_not(first, number.end(), isDigit);
    std::int64_t value = 0;
    const char* begin = &*first;
    const char* end = begin + (last - first);
    const auto read = std::from_chars(begin, end, value);
    if (read.ec != std::errc() || read.ptr != end) return std::nullopt;
    return value;
}

std::int64_t numberAfter(const std::vector<std::string>& numbers, const std::set<std::int64_t>& issued) {
    // A number with no room for one more after it is passed over like one that does not fit.
    constexpr auto kLast = std::numeric_limits<std::int64_t>::max();
    std::int64_t highest = 100;
    for (const auto& number : numbers)
        if (auto digits = taskDigits(number); digits && *digits < kLast) highest = std::max(highest, *digits);
    for (auto number : issued)
        if (number < kLast) highest = std::max(highest, number);
    return highest + 1;
}

Role asStored(const Role& role, const std::vector<Category>& categories) {
    if (!role.categoryId.empty()) return role;
    return role.copyWith(std::nullopt, role.id == kChiefRoleId ? std::string("all") : firstCategory(categories).id);
}

std::pair<std::string, std::string> splitColumnRow(std::string_view text) {
    const auto slash = text.find('/');
    if (slash == std::string_view::npos) return {std::string(), std::string(text)};
    return {std::string(text.substr(0, slash)), std::string(text.substr(slash + 1))};
}

const Provider<std::shared_ptr<BoardFlows>> boardFlowsProvider(
    "boardFlows", Lifetime::keepAlive, [](Ref& ref) { return std::make_shared<BoardFlows>(ref.scope()); });

const FutureProvider<std::string> machineIdProvider("machineId", Lifetime::keepAlive, [](Ref& ref) {
    const auto services = ref.read(connectionServicesProvider);
    const Host& machine = services && services->host ? *services->host : host();
    return QtFuture::makeReadyFuture(machine.machineId());
});

}  // namespace velka::app
