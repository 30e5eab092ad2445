#include "models/list_feeds.hpp"

#include "state/board_state.hpp"
#include "state/chat_state.hpp"
#include "state/task_place.hpp"

#include <QPointer>

#include <algorithm>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velka::app {

namespace {

// Tells the model a column's tasks, in order. A change of the board is mostly one task changed
// where it stands: when the same tasks stand in the same order, only the rows that changed are
// told, and a column the change did not touch copies nothing; otherwise the model works out the
// rows that came, went or moved.
void tellColumn(TaskListModel& model, const std::vector<const Task*>& inColumn) {
    const auto& shown = model.items();
    const bool sameRows = shown.size() == inColumn.size() &&
                          std::equal(shown.begin(), shown.end(), inColumn.begin(),
                                     [](const Task& held, const Task* next) { return held.id == next->id; });
    if (sameRows) {
        for (std::size_t row = 0; row < inColumn.size(); ++row)
            if (!(shown[row] == *inColumn[row])) model.replaceAt(static_cast<int>(row), *inColumn[row]);
        return;
    }
    std::vector<Task> next;
    next.reserve(inColumn.size());
    for (const Task* task : inColumn) next.push_back(*task);
    model.setItems(std::move(next));
}

std::vector<const Task*> tasksIn(const std::vector<Task>& tasks, const std::string& columnId) {
    std::vector<const Task*> inColumn;
    for (const auto& task : tasks)
        if (task.columnId == columnId) inColumn.push_back(&task);
    return inColumn;
}

// The column's tasks in the order the model shows them, when that order is still the one a
// stable sort by `before` gives (each stands after the one above it, or ties with it and came
// after it on the board); none otherwise. One pass in place of sorting the column on every
// change.
std::optional<std::vector<const Task*>> stillInOrder(const TaskListModel& model, const std::vector<const Task*>& inColumn,
                                                     const std::function<bool(const Task&, const Task&)>& before) {
    const auto& shown = model.items();
    if (shown.size() != inColumn.size()) return std::nullopt;
    std::unordered_map<std::string_view, std::size_t> boardOrder;
    boardOrder.reserve(inColumn.size());
    for (std::size_t i = 0; i < inColumn.size(); ++i) boardOrder.emplace(inColumn[i]->id, i);
    // Two tasks under one id: the model works that out itself.
    if (boardOrder.size() != inColumn.size()) return std::nullopt;
    std::vector<const Task*> ordered;
    ordered.reserve(shown.size());
    std::size_t previous = 0;
    for (std::size_t row = 0; row < shown.size(); ++row) {
        const auto found = boardOrder.find(shown[row].id);
        if (found == boardOrder.end()) return std::nullopt;
        const Task* task = inColumn[found->second];
        if (row > 0) {
            const Task* above = ordered.back();
            if (before(*task, *above)) return std::nullopt;
            if (!before(*above, *task) && found->second < previous) return std::nullopt;
        }
        ordered.push_back(task);
        previous = found->second;
    }
    return ordered;
}

using Before = std::function<bool(const Task&, const Task&)>;

// The row of the task of that id in the model, -1 when none, -2 when it stands there twice.
int rowOfTask(const TaskListModel& model, const std::string& id) {
    const auto& shown = model.items();
    const TaskPlace place = placeOfTask(shown, id);
    if (place.repeated) return -2;
    return place.task ? static_cast<int>(place.task - shown.data()) : -1;
}

// Follows a change of the named tasks in their rows alone: a task changed where it stands is
// told to its row, one that left the column is taken out, one that came in is put where the
// order places it. False when the column must be worked out whole: a task that changed its
// place within the column, ranks alike with a neighbour (the board's order then decides), or
// came in where only the board's order places it.
bool followColumn(TaskListModel& model, const std::vector<Task>& tasks, const std::vector<std::string>& keys,
                  const std::string& columnId, const Before* before) {
    for (const auto& id : keys) {
        const TaskPlace found = placeOfTask(tasks, id);
        if (found.repeated) return false;
        const Task* now = found.task && found.task->columnId == columnId ? found.task : nullptr;
        const int row = rowOfTask(model, id);
        if (row == -2) return false;
        const auto& shown = model.items();
        const int count = static_cast<int>(shown.size());
        if (row >= 0 && now) {
            if (before) {
                const bool belowAbove = row == 0 || (*before)(shown[std::size_t(row - 1)], *now);
                const bool aboveBelow = row + 1 == count || (*before)(*now, shown[std::size_t(row + 1)]);
                if (!belowAbove || !aboveBelow) return false;
            }
            model.replaceAt(row, *now);
        } else if (row >= 0) {
            model.removeAt(row);
        } else if (now) {
            if (!before) return false;
            // The rows stand in the order `before` gives: the first row the task stands above.
            const auto at = std::partition_point(shown.begin(), shown.end(),
                                                 [&](const Task& held) { return !(*before)(*now, held); });
            if (at != shown.begin() && !(*before)(*std::prev(at), *now)) return false;
            model.insertAt(static_cast<int>(at - shown.begin()), *now);
        }
    }
    return true;
}

// The keys of the tasks that alone changed in the shown list, while such a change is told.
const std::vector<std::string>* touchedShownTasks(Scope& scope) {
    const Node* shown = scope.existing(shownTasksProvider);
    return shown ? shown->touched() : nullptr;
}

}  // namespace

Subscription feedTasksOfColumn(Scope& scope, TaskListModel& model, std::string columnId) {
    return scope.watch(
        shownTasksProvider, &model,
        [&scope, model = QPointer<TaskListModel>(&model), columnId = std::move(columnId)](const std::vector<Task>& tasks) {
            if (!model) return;
            if (const auto* keys = touchedShownTasks(scope); keys && followColumn(*model, tasks, *keys, columnId, nullptr))
                return;
            tellColumn(*model, tasksIn(tasks, columnId));
        },
        Fire::nowAndOnChange);
}

Subscription feedTasksOfColumn(Scope& scope, TaskListModel& model, std::string columnId,
                               std::function<bool(const Task&, const Task&)> before) {
    return scope.watch(
        shownTasksProvider, &model,
        [&scope, model = QPointer<TaskListModel>(&model), columnId = std::move(columnId),
         before = std::move(before)](const std::vector<Task>& tasks) {
            if (!model) return;
            // A change of a few tasks costs what changed, not the length of the board.
            if (const auto* keys = touchedShownTasks(scope); keys && followColumn(*model, tasks, *keys, columnId, &before))
                return;
            auto inColumn = tasksIn(tasks, columnId);
            if (auto kept = stillInOrder(*model, inColumn, before)) return tellColumn(*model, *kept);
            std::stable_sort(inColumn.begin(), inColumn.end(), [&before](const Task* a, const Task* b) { return before(*a, *b); });
            tellColumn(*model, inColumn);
        },
        Fire::nowAndOnChange);
}

Subscription feedBots(Scope& scope, BotListModel& model) {
    return scope.watch(
        shownBotsProvider, &model,
        [model = QPointer<BotListModel>(&model)](const std::vector<Bot>& bots) {
            if (model) model->setItems(bots);
        },
        Fire::nowAndOnChange);
}

Subscription feedMessages(Scope& scope, MessageListModel& model) {
    return scope.watch(
        chatProvider, &model,
        [model = QPointer<MessageListModel>(&model)](const ChatState& chat) {
            if (model) model->setItems(chat.messages);
        },
        Fire::nowAndOnChange);
}

}  // namespace velka::app
