#pragma once
// What the task dialog is given, what it holds while open and what it closes with, and the
// rules between them: which choices each drop-down offers, which column the task stands in,
// and the checks and the result of "Save". No widgets here: the dialog's views show this state
// and change it only through these rules.

#include "base/json.hpp"
#include "fields/fields.hpp"
#include "flows/task_draft.hpp"
#include "model/recurrence.hpp"
#include "model/types.hpp"
#include "state/scope.hpp"

#include <QFuture>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velka::app {

// The fields of a new task as the person filled them in.
using TaskInput = TaskDraft;

struct TaskCreated {
    TaskInput input;
    bool operator==(const TaskCreated&) const = default;
};

struct TaskSaved {
    Task task;
    bool operator==(const TaskSaved&) const = default;
};

using TaskDialogResult = std::variant<TaskCreated, TaskSaved>;

// The lists the dialog offers beyond what it is opened with, as the board gives them: the
// command-line tools ("clis:list"), the watchers ("watchers:list") and the machines.
struct TaskDialogLists {
    std::vector<Json> clis;
    std::vector<Json> watchers;
    std::vector<Json> machines;
};

// The board's tasks as an open dialog follows the task it edits.
struct BoardTasks {
    // The board's copy of the task with that id now; none when the board has none.
    std::function<std::optional<Task>(const std::string& taskId)> find;
    // Has `watcher` hear each change of the board's tasks for as long as the watch is kept.
    std::function<Subscription(QObject* watcher, std::function<void()> changed)> follow;
};

// What the dialog is opened with.
struct TaskDialogInputs {
    std::vector<Bot> bots;
    std::vector<Category> categories;
    // Every column of every category's board.
    std::vector<Column> columns;
    std::string defaultCategory;
    std::string defaultColumn;
    // None for a new task.
    std::optional<Task> editing;
    // Comment changes of a stored task, made at once and not awaited.
    std::function<void(std::string taskId, std::string text)> onAddComment;
    std::function<void(std::string taskId, std::string commentId)> onDeleteComment;
    std::function<void(std::string taskId, std::string commentId, std::string text)> onEditComment;
    std::vector<Task> tasks;
    std::string userAvatar;
    std::string userName;
    std::string userPhoto;
    // The board's tasks the dialog follows while editing; none follows nothing.
    std::optional<BoardTasks> boardTasks;
    // Asks the board for the lists once the dialog stands; none (or an answer of none: no board
    // is there) leaves them empty.
    std::function<std::optional<QFuture<TaskDialogLists>>()> lists;
};

// One credential row: a stored row stands for a secret the board keeps.
struct SecretRow {
    std::string name;
    std::string value;
    bool stored = false;
    bool operator==(const SecretRow&) const = default;
};

enum class TaskTab { task, work, when, keys, talk };
inline constexpr TaskTab kTaskTabs[] = {TaskTab::task, TaskTab::work, TaskTab::when, TaskTab::keys, TaskTab::talk};
QString tabLabel(TaskTab tab);

struct TaskDialogState {
    std::string title;
    std::string requirements;
    std::string newComment;
    std::string commentEdit;
    bool testingRequired = true;
    Recurrence recurrence;
    Dependency dependency;
    std::vector<std::string> pendingComments;
    // The comment whose text is being edited, none when none is.
    std::optional<std::string> editingComment;
    std::string botId;
    std::string model;
    std::string machineId;
    std::string watch;
    std::string categoryId;
    std::string columnId;
    std::string error;
    bool failed = false;
    std::vector<SecretRow> secretRows;
    // "clis:list": each command line's id to its models.
    std::map<std::string, std::vector<Json>> modelsByCli;
    std::vector<Json> watchers;
    std::vector<Json> machines;
    TaskTab tab = TaskTab::task;

    // The state a dialog opens with.
    static TaskDialogState start(const TaskDialogInputs& inputs);
};

using Choices = std::vector<PickItem<std::string>>;

// ---- what the dialog shows ----

// The chosen category's board, or every board while none is chosen.
std::vector<Column> boardColumns(const TaskDialogState& state, const TaskDialogInputs& inputs);
// The state with its column moved to the first board column when the board lacks it.
TaskDialogState repairedColumn(TaskDialogState state, const std::vector<Column>& board);

const Bot* assignee(const TaskDialogState& state, const TaskDialogInputs& inputs);
bool canWork(const std::string& botId, const std::string& categoryId, const TaskDialogInputs& inputs);
std::vector<Json> offeredModels(const TaskDialogState& state, const TaskDialogInputs& inputs);
std::string modelName(const std::string& id, const std::vector<Json>& offered);
std::string botsMachine(const TaskDialogState& state, const TaskDialogInputs& inputs);
std::string machineLabel(const Json& machine);
bool archivable(const TaskDialogState& state, const TaskDialogInputs& inputs);

Choices categoryChoices(const TaskDialogState& state, const TaskDialogInputs& inputs);
Choices assigneeChoices(const TaskDialogState& state, const TaskDialogInputs& inputs);
bool assigneeEnabled(const TaskDialogState& state, const TaskDialogInputs& inputs);
Choices modelChoices(const TaskDialogState& state, const TaskDialogInputs& inputs);
bool modelEnabled(const TaskDialogState& state, const TaskDialogInputs& inputs);
Choices machineChoices(const TaskDialogState& state, const TaskDialogInputs& inputs);
Choices statusChoices(const TaskDialogState& state, const TaskDialogInputs& inputs, const std::vector<Column>& board);
Choices watcherChoices(const TaskDialogState& state);

// ---- what the person's choices do ----

// Clears the error, and the bot when it does not work in the new category.
TaskDialogState chooseCategory(TaskDialogState state, const std::string& categoryId, const TaskDialogInputs& inputs);
// Moves the task and clears the failure.
TaskDialogState chooseStatus(TaskDialogState state, const std::string& columnId);
// The state with the three lists' answers: each command line's models, the watchers and the
// machines.
TaskDialogState withLists(TaskDialogState state, const std::vector<Json>& clis, std::vector<Json> watchers,
                          std::vector<Json> machines);

// ---- "Save" ----

// A blank title: the Task tab with the title focused and no message.
struct BlankTitle {};
// A rule refused the save with its sentence.
struct Refused {
    std::string error;
};
using SubmitOutcome = std::variant<BlankTitle, Refused, TaskDialogResult>;

// The checks in order, then the result; `current` is the edited task's current copy.
SubmitOutcome submitTask(const TaskDialogState& state, const TaskDialogInputs& inputs, const std::optional<Task>& current);

inline constexpr std::string_view kChooseCategory = "Choose a category for this task.";
inline constexpr std::string_view kWatcherNotArchived =
    "A watcher cannot be archived. Stop it, or take it off its watcher, first.";
inline constexpr std::string_view kRecurringNotArchived =
    "A recurring task, or one that follows a recurring task, cannot be archived.";

}  // namespace velka::app
