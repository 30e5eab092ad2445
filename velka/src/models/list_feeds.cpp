#include "models/list_feeds.hpp"

#include "state/board_state.hpp"
#include "state/chat_state.hpp"

#include <QPointer>

#include <algorithm>

namespace velka::app {

Subscription feedTasksOfColumn(Scope& scope, TaskListModel& model, std::string columnId) {
    return scope.watch(
        shownTasksProvider, &model,
        [model = QPointer<TaskListModel>(&model), columnId = std::move(columnId)](const std::vector<Task>& tasks) {
            if (!model) return;
            std::vector<Task> inColumn;
            for (const auto& task : tasks)
                if (task.columnId == columnId) inColumn.push_back(task);
            model->setItems(std::move(inColumn));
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
            std::vector<Task> inColumn;
            for (const auto& task : tasks)
                if (task.columnId == columnId) inColumn.push_back(task);
            std::stable_sort(inColumn.begin(), inColumn.end(), before);
            model->setItems(std::move(inColumn));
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
