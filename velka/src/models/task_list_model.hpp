#pragma once
// The tasks of one column of the board, in the board's order.

#include "model/types.hpp"
#include "models/keyed_list_model.hpp"

namespace velka::app {

class TaskListModel final : public KeyedListModel<Task> {
public:
    enum Role : int {
        NumberRole = FirstOwnRole,
        CategoryRole,
        ColumnRole,
        BotRole,
        ErrorRole,
        CommentCountRole,
    };

    using KeyedListModel<Task>::KeyedListModel;

protected:
    const std::string& keyOf(const Task& task) const override { return task.id; }
    QVariant dataOf(const Task& task, int role) const override;
    std::vector<std::pair<int, QByteArray>> ownRoleNames() const override;
};

}  // namespace velka::app
