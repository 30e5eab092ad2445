#include "models/list_feeds.hpp"

#include "state/board_state.hpp"
#include "state/chat_state.hpp"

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

}  // namespace

Subscription feedTasksOfColumn(Scope& scope, TaskListModel& model, std::string columnId) {
    return scope.watch(
        shownTasksProvider, &model,
        [model = QPointer<TaskListModel>(&model), columnId = std::move(columnId)](const std::vector<Task>& tasks) {
            if (model) tellColumn(*model, tasksIn(tasks, columnId));
        },
        Fire::nowAndOnChange);
}

Subscription feedTasksOfColumn(Scope& scope, TaskListModel& model, std::string columnId,
                               std::function<bool(const Task&, const Task&)> before) {
    return scope.watch(
        shownTasksProvider, &model,
        [model = QPointer<TaskListModel>(&model), columnId = std::move(columnId),
         before = std::move(before)](const std::vector<Task>& tasks) {
            if (!model) return;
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
