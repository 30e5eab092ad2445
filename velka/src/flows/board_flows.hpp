#pragma once
// The one service through which the views, dialogs and other flows change the board. It reads
// the state containers at the moment of an action, sends what the board needs through the
// typed board API and returns; the new state shows once the board announces the change and
// the containers reload. Besides the containers it keeps only the task numbers it handed out.
// Also this machine's id.

#include "base/clock.hpp"
#include "flows/task_digits.hpp"
#include "flows/task_draft.hpp"
#include "model/recurrence.hpp"
#include "model/roles.hpp"
#include "model/bots.hpp"
#include "model/types.hpp"
#include "state/providers.hpp"

#include <QFuture>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace velka {
class BoardApi;
}

namespace velka::app {

class ChatNotifier;

// The fields of a bot `createBot` makes; its id comes from its name.
struct BotFields {
    std::string name;
    // The role's name.
    std::string role;
    // "all" for the chief.
    std::string categoryId;
    std::string brief;
    std::string avatar;
    std::string provider;
    // "" for the runner's own default.
    std::string model;
    Runner runner = Runner::cli;
    std::string cli;
    // "" where the board is; always "" for the chief.
    std::string machineId;
    std::string startColumnId;
    std::string doneColumnId;
    bool operator==(const BotFields&) const = default;
};

// One change to one of the board's lists: given the list as the board holds it, the list to
// save, or none when there is nothing to save.
template <typename T>
using ListChange = std::function<std::optional<std::vector<T>>(std::vector<T>)>;

class BoardFlows {
public:
    explicit BoardFlows(Scope& scope, const Clock& clock = systemClock()) : _scope(scope), _clock(clock) {}
    virtual ~BoardFlows() = default;

    // ---- what it reads: the containers' values now, never waiting for a load ----

    // None without a board client.
    std::shared_ptr<BoardApi> api() const;
    // The board's bots as loaded; empty while they are not.
    virtual std::vector<Bot> bots() const;
    // The board's tasks as loaded; empty while they are not.
    virtual std::vector<Task> tasks() const;
    // Every column of the board; the five default columns while they are not loaded.
    std::vector<Column> allColumns() const;
    // Work and Personal while they are not loaded.
    std::vector<Category> categories() const;
    // The built-in roles while they are not loaded.
    std::vector<Role> roles() const;
    std::vector<Skill> skills() const;
    std::vector<Plugin> plugins() const;
    // The columns of the category shown.
    std::vector<Column> columns() const;
    // The category shown, or "all".
    std::string board() const;
    // The person's name; "You" while it is not loaded or empty.
    std::string userName() const;
    ChatNotifier& chat() const;
    // "Archived" for the archive, else the name of the shown column with that id, else the id.
    std::string columnName(const std::string& columnId) const;
    // The category a list edit applies to: the one shown, or the first when all are shown.
    std::string editCategory() const;

    // ---- tasks ----

    // Moves the task to the column with the bot that takes it over there; nothing for an
    // unknown task or its own column. Sends the column, and the bot only when one takes the
    // task over there: the rest is the board's as it stands.
    virtual QFuture<void> moveTask(std::string taskId, std::string columnId);
    // The bot that works the task in the column: its own when it starts there, else the first
    // other that does (the chief of staff only when alone); none leaves the task's bot.
    std::optional<Bot> workerFor(const Task& task, const std::string& columnId) const;
    // Whether the bot's work runs on this machine; a bot tied to a machine does not while this
    // machine's id is loading.
    bool runsHere(const Bot& bot) const;
    bool readyFor(const Bot& bot, const std::string& columnId) const;
    // Sends the whole task ("tasks:patch"); nothing without a board client.
    virtual QFuture<void> saveTask(Task task);
    // Sends only the fields that differ between the task as a dialog opened on it and as it
    // saved it ("tasks:patch"), and the bot whenever the column changed; never the comments,
    // which go to the board one change at a time. Nothing when nothing changed.
    virtual QFuture<void> saveTaskChanges(Task before, Task after);
    // The new task with the next number the window knows of; it is filed ("tasks:create")
    // without waiting, under the next number the board has not given when it is sent.
    virtual Task createTask(TaskDraft draft);
    // The same, with the task as the board filed it (its number may be higher than the one
    // first given) for a caller that tells the person when filing fails; the task is filed all
    // the same without anyone waiting.
    virtual std::pair<Task, QFuture<Task>> createTaskAnswered(TaskDraft draft);
    virtual QFuture<void> addComment(std::string taskId, std::string text);
    virtual QFuture<void> editComment(std::string taskId, std::string commentId, std::string text);
    virtual QFuture<void> removeComment(std::string taskId, std::string commentId);
    bool canArchiveTask(const Task& task) const;
    // Why the task cannot be archived, or none when it can.
    std::optional<std::string> unarchivable(const Task& task) const;
    virtual QFuture<void> archiveTask(Task task);
    // Never fails.
    virtual QFuture<void> stopTask(Task task);
    virtual QFuture<void> removeTask(std::string taskId);

    // ---- the chat and the link ----

    QFuture<void> postSystem(std::string text);
    QFuture<void> postBot(std::string botId, std::string botName, std::string text, std::string action);
    QFuture<void> redact(std::vector<std::string> secrets);
    // Has the board client open the link at once; nothing without a board.
    virtual void retryNow();

    // ---- the board's lists ----
    // A whole-list save whose old list has not loaded sends nothing and fails: read as empty,
    // it would create again what exists, or drop what it did not see.

    // Replaces the bots with that id in the list and saves the list.
    virtual QFuture<void> saveBot(Bot bot);
    // Creates and patches in the new list's order, then removes in the old one's, one request
    // at a time; the first failure ends it.
    virtual QFuture<void> saveBots(std::vector<Bot> list);
    virtual QFuture<Bot> createBot(BotFields fields);
    // Also hands the roles to the scope's board lists, without a board client too, never after
    // a failure.
    virtual QFuture<void> saveRoles(std::vector<Role> roles);
    virtual QFuture<void> saveSkills(std::vector<Skill> skills);
    // The category's board; tasks standing in a column it loses move to its first column.
    virtual QFuture<void> saveColumns(std::vector<Column> columns, std::optional<std::string> category = std::nullopt);
    // Also gives a new category a board of its own.
    virtual QFuture<void> saveCategories(std::vector<Category> categories);
    // What a category holds: "2 roles, 1 bot and 5 tasks", or "Nothing on this board yet."
    std::string holdsFor(const std::string& categoryId) const;

    // ---- one change to a list, applied to the list as the board holds it ----
    // A dialog or a settings row changes one item (adds, renames, edits, removes, reorders):
    // each of these reads its list from the board just before it writes, hands it to the
    // change and saves what the change answers, so what another window or a bot wrote while
    // the dialog was open stays. A change refuses by throwing a BoardException with the
    // sentence for the person, and answers none when there is nothing to save.

    // Also hands the roles to the scope's board lists; without a board client the change is
    // made to the roles held here.
    virtual QFuture<void> changeRoles(ListChange<Role> change);
    virtual QFuture<void> changeSkills(ListChange<Skill> change);
    // The change is given the category's board; tasks of the category standing in a column it
    // took away move to its first column, each by its column alone.
    virtual QFuture<void> changeColumns(std::string category, ListChange<Column> change);
    // Also gives a new category a board of its own, from the columns as they are then.
    virtual QFuture<void> changeCategories(ListChange<Category> change);
    // "bots:remove" alone: the bot goes, every other bot stays as the board holds it.
    virtual QFuture<void> removeBot(std::string botId);

    // The board's lists read afresh, each with the default its container takes (the built-in
    // roles, Work and Personal, the five default columns); fail as their request fails.
    QFuture<std::vector<Role>> rolesNow() const;
    QFuture<std::vector<Category>> categoriesNow() const;
    QFuture<std::vector<Column>> columnsNow() const;
    QFuture<std::vector<Bot>> botsNow() const;
    // `holdsFor` over the roles, bots and tasks as the board holds them now.
    QFuture<std::string> holdsNow(std::string categoryId) const;

    // The task numbers handed out that may not be on the board yet.
    const std::set<std::int64_t>& issued() const { return *_issued; }

protected:
    Scope& scope() const { return _scope; }

private:
    // Whether every one of the lists has a value (loaded now, or before a reload).
    template <typename... Providers>
    bool listsLoaded(const Providers&... providers) const;

    Scope& _scope;
    const Clock& _clock;
    // Shared with the creates still under way, which add the numbers they move on to.
    std::shared_ptr<std::set<std::int64_t>> _issued = std::make_shared<std::set<std::int64_t>>();
};

// The one map a task is sent as ("tasks:patch", "tasks:create").
Json storedTask(const Task& task);
// One more than the largest of the numbers' digits and the issued numbers, at least 101.
std::int64_t numberAfter(const std::vector<std::string>& numbers, const std::set<std::int64_t>& issued);
// A role as it is stored: one without a category belongs to every category when it is the
// chief of staff's, else to the first of the categories.
Role asStored(const Role& role, const std::vector<Category>& categories);
// What a category holds, counted over the lists given: "2 roles, 1 bot and 5 tasks", or
// "Nothing on this board yet."
std::string holdsIn(const std::vector<Role>& roles, const std::vector<Bot>& bots, const std::vector<Task>& tasks,
                    const std::string& categoryId);
// A settings row's key split at its first "/": ("work", "todo"); ("", text) without one.
std::pair<std::string, std::string> splitColumnRow(std::string_view text);

// The sentence of a whole-list save refused before its lists loaded.
inline constexpr std::string_view kListsNotLoaded = "The board's lists have not loaded yet, so nothing was saved.";

// The application's one `BoardFlows`.
extern const Provider<std::shared_ptr<BoardFlows>> boardFlowsProvider;

// This machine's id as it says it in its hello; loaded once and kept.
extern const FutureProvider<std::string> machineIdProvider;

}  // namespace velka::app
