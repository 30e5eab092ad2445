#include "models/task_list_model.hpp"

namespace velka::app {

QVariant TaskListModel::dataOf(const Task& task, int role) const {
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return QString::fromStdString(task.title);
    case NumberRole: return QString::fromStdString(task.number);
    case CategoryRole: return QString::fromStdString(task.categoryId);
    case ColumnRole: return QString::fromStdString(task.columnId);
    case BotRole: return task.botId ? QString::fromStdString(*task.botId) : QString();
    case ErrorRole: return QString::fromStdString(task.error);
    case CommentCountRole: return static_cast<int>(task.comments.size());
    default: return {};
    }
}

std::vector<std::pair<int, QByteArray>> TaskListModel::ownRoleNames() const {
    return {{NumberRole, "number"}, {CategoryRole, "categoryId"}, {ColumnRole, "columnId"},
            {BotRole, "botId"},     {ErrorRole, "error"},         {CommentCountRole, "comments"}};
}

}  // namespace velka::app
