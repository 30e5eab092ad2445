/*
 * Turns the tasks of a column into list rows: the title is the row's text, and a table maps each
 * further role to its name and its reading of the task.
 */
#include "models/task_list_model.hpp"

namespace velka::app {

namespace {

// The model keeps only a span over this table, so it must have static storage. A task with three
// comments answers 3 for the last role.
const RecordRole<Task> kTaskRoles[] = {
    {TaskListModel::NumberRole, "number", [](const Task& task) -> QVariant { return QString::fromStdString(task.number); }},
    {TaskListModel::CategoryRole, "categoryId",
     [](const Task& task) -> QVariant { return QString::fromStdString(task.categoryId); }},
    {TaskListModel::ColumnRole, "columnId",
     [](const Task& task) -> QVariant { return QString::fromStdString(task.columnId); }},
    {TaskListModel::BotRole, "botId",
     [](const Task& task) -> QVariant { return task.botId ? QString::fromStdString(*task.botId) : QString(); }},
    {TaskListModel::ErrorRole, "error", [](const Task& task) -> QVariant { return QString::fromStdString(task.error); }},
    {TaskListModel::CommentCountRole, "comments",
     [](const Task& task) -> QVariant { return static_cast<int>(task.comments.size()); }},
};

}  // namespace

TaskListModel::TaskListModel(QObject* parent)
    : RecordListModel([](const Task& task) -> QVariant { return QString::fromStdString(task.title); }, kTaskRoles,
                      parent) {}

}  // namespace velka::app
